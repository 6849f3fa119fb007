// saslStart and saslContinue: MongoDB's SCRAM conversation, with the optional third
// (empty) round that clients skip with options.skipEmptyExchange.
#include <fmt/format.h>

#include "tools/mongotest/command/handlers.h"

namespace mongotest {
namespace {

// The single conversation a connection may have open at a time.
constexpr int32_t kConversationId = 1;
// Where the user is defined: MongoDB's default authentication database.
constexpr std::string_view kUserDatabase = "admin";

// Accepts the payload as binary or as a string. Both are copied by their stored length, so zero
// bytes inside survive. `out` is left alone when the result is false.
bool ReadPayload(const bson_t& doc, std::string& out) {
  bson_iter_t iter;
  if (!FindKey(doc, "payload", iter)) return false;
  if (BSON_ITER_HOLDS_BINARY(&iter)) {
    bson_subtype_t subtype;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_binary(&iter, &subtype, &length, &data);
    out.assign(reinterpret_cast<const char*>(data), length);
    return true;
  }
  if (BSON_ITER_HOLDS_UTF8(&iter)) {
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&iter, &length);
    out.assign(text, length);
    return true;
  }
  return false;
}

BsonPtr SaslReply(bool done, std::string_view payload) {
  BsonPtr reply = NewDoc();
  AppendInt32(*reply, "conversationId", kConversationId);
  AppendBool(*reply, "done", done);
  AppendBinary(*reply, "payload", payload);
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

// Opens the conversation; `db` is where the client looks the user up.
CommandError Start(ServerContext& context, ClientSession& session, const bson_t& request,
                   std::string_view db, std::string& server_first) {
  // A new start drops any conversation still open, even if this one then fails. With one fixed
  // conversation id there can be no second one beside it.
  session.sasl.reset();
  bson_iter_t iter;
  if (!FindKey(request, "mechanism", iter) || !BSON_ITER_HOLDS_UTF8(&iter)) {
    return CommandError(ErrorCode::kBadValue, "Auth mechanism not specified");
  }
  const std::string_view mechanism = bson_iter_utf8(&iter, nullptr);
  crypto::Hash hash = crypto::Hash::kSha256;
  if (mechanism == "SCRAM-SHA-1") {
    hash = crypto::Hash::kSha1;
  } else if (mechanism != "SCRAM-SHA-256") {
    return CommandError(
        ErrorCode::kMechanismUnavailable,
        fmt::format("Received authentication for mechanism {} which is not enabled", mechanism));
  }
  std::string client_first;
  if (!ReadPayload(request, client_first)) return AuthenticationFailed();
  // A server without a user and a lookup in another database get the same error as an unreadable
  // payload.
  if (!context.user() || db != kUserDatabase) return AuthenticationFailed();
  const User& user = *context.user();

  bson_iter_t skip;
  bson_iter_t options;
  // Missing options, or options without the flag, make the chain false, which selects the
  // three-round form. The choice is kept in the session because SaslContinue needs it one command
  // later.
  session.sasl_skip_empty_exchange =
      FindKey(request, "options", options) && bson_iter_recurse(&options, &skip) &&
      bson_iter_find(&skip, "skipEmptyExchange") && bson_iter_as_bool(&skip);
  // The credentials depend on the mechanism's hash, and each conversation gets a new server nonce.
  ScramConversation conversation(user.ForHash(hash), user.name, NewServerNonce());
  if (CommandError err = conversation.Start(client_first, server_first)) return err;
  // Stored only after the client's first message was accepted, so session.sasl is never left
  // holding a conversation that failed to start.
  session.sasl = std::move(conversation);
  return {};
}

// A speculative request is nested inside the hello and names its database in a "db" field, while a
// plain saslStart uses the command's "$db".
std::string DbOf(const bson_t& request, std::string_view fallback) {
  bson_iter_t iter;
  if (FindKey(request, "db", iter) && BSON_ITER_HOLDS_UTF8(&iter))
    return bson_iter_utf8(&iter, nullptr);
  return std::string(fallback);
}

}  // namespace

BsonPtr SaslStart(ServerContext& context, ClientSession& session, const Command& command) {
  std::string server_first;
  if (CommandError err = Start(context, session, command.doc, command.db, server_first)) {
    return ErrorReply(err);
  }
  return SaslReply(false, server_first);
}

BsonPtr SpeculativeSaslStart(ServerContext& context, ClientSession& session,
                             const bson_t& request) {
  std::string server_first;
  // The error itself is dropped, since the handshake goes on without it. The reply built below has
  // no ok field because it is embedded in the hello's reply, which carries its own.
  if (Start(context, session, request, DbOf(request, "admin"), server_first)) return nullptr;
  BsonPtr reply = NewDoc();
  AppendInt32(*reply, "conversationId", kConversationId);
  AppendBool(*reply, "done", false);
  AppendBinary(*reply, "payload", server_first);
  return reply;
}

BsonPtr SaslContinue(ServerContext&, ClientSession& session, const Command& command) {
  bson_iter_t iter;
  // A wrong conversationId also ends the open conversation, so the client has to begin again with
  // saslStart.
  if (!session.sasl || !FindKey(command.doc, "conversationId", iter) ||
      !BSON_ITER_HOLDS_NUMBER(&iter) || bson_iter_as_int64(&iter) != kConversationId) {
    session.sasl.reset();
    return ErrorReply(CommandError(ErrorCode::kProtocolError, "No SASL session state found"));
  }
  std::string payload;
  if (!ReadPayload(command.doc, payload)) {
    session.sasl.reset();
    return ErrorReply(AuthenticationFailed());
  }
  // A reference into the optional held by the session: it dangles once session.sasl is reset, so
  // each branch below resets only after its last use of it.
  ScramConversation& conversation = *session.sasl;
  if (conversation.authenticated()) {
    // The empty third round of clients that did not ask to skip it.
    session.sasl.reset();
    session.authenticated = true;
    return SaslReply(true, "");
  }
  std::string server_final;
  // Checks the client's proof. A failure closes the conversation, so one saslStart allows one
  // attempt at the password.
  if (CommandError err = conversation.Finish(payload, server_final)) {
    session.sasl.reset();
    return ErrorReply(err);
  }
  // The proof is accepted in both forms, but the session counts as logged in only with the reply
  // that says done: true. Without the skip option the conversation stays open, and the next
  // saslContinue completes the login.
  if (session.sasl_skip_empty_exchange) {
    session.sasl.reset();
    session.authenticated = true;
    return SaslReply(true, server_final);
  }
  return SaslReply(false, server_final);
}

}  // namespace mongotest
