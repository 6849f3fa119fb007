// The saslStart/saslContinue conversation through the dispatcher, with a client that
// computes its proof independently of the server code.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tools/mongotest/auth/crypto.h"
#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/command/dispatcher.h"

namespace mongotest {
namespace {

using crypto::Hash;

constexpr const char* kPassword = "pencil";

// Goes through RunCommand rather than calling the handlers, so the dispatcher's check for a
// logged-in session is tested as well.
BsonPtr RunJson(ServerContext& context, ClientSession& session, const std::string& json) {
  wire::Request request;
  request.command = Json(json);
  return RunCommand(context, session, request);
}

// Error replies carry a code and successful ones do not, so 0 stands for success.
int32_t Code(const bson_t& reply) {
  bson_iter_t iter;
  return FindKey(reply, "code", iter) ? bson_iter_int32(&iter) : 0;
}

bool Done(const bson_t& reply) {
  bson_iter_t iter;
  return FindKey(reply, "done", iter) && bson_iter_as_bool(&iter);
}

std::string Payload(const bson_t& reply) {
  bson_iter_t iter;
  // The marker differs from an empty string, so a reply without a payload cannot pass for the
  // empty payload expected in the third round.
  if (!FindKey(reply, "payload", iter) || !BSON_ITER_HOLDS_BINARY(&iter)) return "<none>";
  bson_subtype_t subtype;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bson_iter_binary(&iter, &subtype, &length, &data);
  return {reinterpret_cast<const char*>(data), length};
}

// Wraps bytes as a binary value in extended JSON, ready to be pasted into a command. The doubled
// braces are fmt's escape for single ones.
std::string BinaryJson(std::string_view bytes) {
  return fmt::format(R"({{"$binary": {{"base64": "{}", "subType": "00"}}}})",
                     crypto::Base64Encode(bytes));
}

// The client's half of SCRAM-SHA-256 (RFC 5802 section 3).
struct Client {
  // The first message without its "n,," header. It is kept apart because the signed text in Final
  // starts with this part alone.
  std::string bare = "n=admin,r=clientnonce123";
  std::string expected_server_final;

  std::string First() const { return "n,," + bare; }

  // Computes the client's final message and, as a side effect, the answer a correct server must
  // give. A test therefore has to call it before it reads expected_server_final.
  std::string Final(const std::string& server_first, const std::string& password) {
    std::string nonce, salt;
    int iterations = 0;
    for (std::size_t start = 0; start < server_first.size();) {
      // For the last attribute find returns npos, which min turns into the end of the string. In
      // "r=abc,s=AA==,i=4096" the parts start at 0, 6 and 13; then start becomes 20, past the size
      // of 19, and the loop ends. Each part is recognised by its first two characters, so the
      // padding "=" of the salt does no harm.
      const std::size_t comma = std::min(server_first.find(',', start), server_first.size());
      const std::string part = server_first.substr(start, comma - start);
      if (part.starts_with("r=")) nonce = part.substr(2);
      if (part.starts_with("s=")) salt = crypto::Base64Decode(part.substr(2)).value_or("");
      if (part.starts_with("i=")) iterations = std::stoi(part.substr(2));
      start = comma + 1;
    }
    const std::string salted = crypto::Pbkdf2(Hash::kSha256, password, salt, iterations);
    const std::string client_key = crypto::Hmac(Hash::kSha256, salted, "Client Key");
    const std::string stored_key = crypto::Digest(Hash::kSha256, client_key);
    const std::string without_proof = "c=biws,r=" + nonce;
    // Both sides sign this text, so server_first has to go in exactly as received. Rebuilding it
    // from the parsed values could change a byte and spoil both signatures.
    const std::string auth_message = bare + "," + server_first + "," + without_proof;
    std::string proof = crypto::Hmac(Hash::kSha256, stored_key, auth_message);
    // The proof is the signature XORed with the client key, both 32 bytes for SHA-256. The server
    // can undo the XOR with its own signature and check the digest of the result against the
    // stored key, without ever receiving the password.
    for (std::size_t i = 0; i < proof.size(); ++i)
      proof[i] = static_cast<char>(proof[i] ^ client_key[i]);
    // The second key proves the server's side: only one that holds the user's credentials can
    // produce this signature.
    const std::string server_key = crypto::Hmac(Hash::kSha256, salted, "Server Key");
    expected_server_final =
        "v=" + crypto::Base64Encode(crypto::Hmac(Hash::kSha256, server_key, auth_message));
    return without_proof + ",p=" + crypto::Base64Encode(proof);
  }
};

// Each test gets its own context and session, so no login or open conversation carries over.
// Within a test, the commands share session_ as they would on one connection.
class SaslTest : public ::testing::Test {
 protected:
  ServerContext context_{
      ServerOptions{.user = "admin", .password = kPassword, .drop_missing_ok = false}};
  ClientSession session_;
  Client client_;

  // fmt prints the bool as true or false, which is valid JSON as it stands.
  BsonPtr Start(bool skip_empty_exchange) {
    return RunJson(
        context_, session_,
        fmt::format(
            R"({{"saslStart": 1, "mechanism": "SCRAM-SHA-256", "payload": {}, "autoAuthorize": 1,
                               "options": {{"skipEmptyExchange": {}}}, "$db": "admin"}})",
            BinaryJson(client_.First()), skip_empty_exchange));
  }

  // The default id is the one the server gives to every conversation; a test passes another to
  // provoke a mismatch.
  BsonPtr Continue(std::string_view payload, int conversation_id = 1) {
    return RunJson(
        context_, session_,
        fmt::format(R"({{"saslContinue": 1, "conversationId": {}, "payload": {}, "$db": "admin"}})",
                    conversation_id, BinaryJson(payload)));
  }

  // Probes whether the session is logged in: the find is refused with 13 before the login and
  // gives 0 after it.
  int32_t FindCode() {
    return Code(*RunJson(context_, session_, R"({"find": "users", "$db": "mgo-test"})"));
  }
};

TEST_F(SaslTest, TwoRoundsWhenTheClientSkipsTheEmptyExchange) {
  EXPECT_EQ(FindCode(), 13);
  const BsonPtr first = Start(true);
  ASSERT_EQ(Code(*first), 0) << ToJson(*first);
  EXPECT_FALSE(Done(*first));
  const BsonPtr second = Continue(client_.Final(Payload(*first), kPassword));
  ASSERT_EQ(Code(*second), 0) << ToJson(*second);
  EXPECT_TRUE(Done(*second));
  // Checks the server's signature too, so a server that merely accepted the client would not pass.
  EXPECT_EQ(Payload(*second), client_.expected_server_final);
  EXPECT_EQ(FindCode(), 0);
}

TEST_F(SaslTest, ThreeRoundsOtherwise) {
  const BsonPtr first = Start(false);
  const BsonPtr second = Continue(client_.Final(Payload(*first), kPassword));
  ASSERT_EQ(Code(*second), 0) << ToJson(*second);
  EXPECT_FALSE(Done(*second));
  EXPECT_EQ(Payload(*second), client_.expected_server_final);
  // The proof was already accepted, but the server has not yet said done, so commands must still
  // be refused.
  EXPECT_EQ(FindCode(), 13) << "not logged in before the last round";
  const BsonPtr third = Continue("");
  EXPECT_TRUE(Done(*third));
  EXPECT_EQ(Payload(*third), "");
  EXPECT_EQ(FindCode(), 0);
}

TEST_F(SaslTest, WrongPasswordIsError18AndEndsTheConversation) {
  const BsonPtr first = Start(true);
  // The message is well formed and has the right nonce; only the proof is wrong. The 18 therefore
  // comes from checking the password, not from parsing.
  const std::string wrong_final = client_.Final(Payload(*first), "pencil2");
  const BsonPtr second = Continue(wrong_final);
  EXPECT_EQ(Code(*second), 18);
  EXPECT_EQ(FindCode(), 13);
  // The failed proof closed the conversation, so a second try gets 17 instead of another 18.
  EXPECT_EQ(Code(*Continue(wrong_final)), 17) << "no conversation left to continue";
}

TEST_F(SaslTest, ContinueWithoutAConversationIsAProtocolError) {
  EXPECT_EQ(Code(*Continue("c=biws")), 17);
  const BsonPtr first = Start(true);
  // The proof is right and only the id is wrong, which shows that the id alone is enough to refuse
  // the message.
  EXPECT_EQ(Code(*Continue(client_.Final(Payload(*first), kPassword), 2)), 17);
}

// Runs on a session that is not logged in, so it also shows that hello is allowed before
// authentication.
TEST_F(SaslTest, HelloCanStartTheConversationSpeculatively) {
  const BsonPtr hello =
      RunJson(context_, session_,
              fmt::format(R"({{"hello": 1, "$db": "admin", "speculativeAuthenticate":
                                            {{"saslStart": 1, "mechanism": "SCRAM-SHA-256", "payload": {},
                                              "db": "admin", "options": {{"skipEmptyExchange": true}}}}}})",
                          BinaryJson(client_.First())));
  bson_iter_t iter;
  ASSERT_TRUE(FindKey(*hello, "speculativeAuthenticate", iter) && BSON_ITER_HOLDS_DOCUMENT(&iter));
  DocView answer;
  ASSERT_TRUE(answer.Init(*bson_iter_value(&iter)));
  // The conversation begun inside hello lives in the same session, so an ordinary saslContinue
  // finishes it. With the empty exchange skipped, this one round completes the login.
  const BsonPtr second = Continue(client_.Final(Payload(answer.get()), kPassword));
  EXPECT_TRUE(Done(*second));
  EXPECT_EQ(FindCode(), 0);
}

}  // namespace
}  // namespace mongotest
