/*
 * Turns a failure's numeric code into the reply document a client receives. The name lookup goes
 * through the codes in ErrorCode first, then a list of extra codes that occur only as plain
 * numbers, and ends with a generated name, so every code gets one. ErrorReply calls that lookup
 * itself, so callers supply just a code and a message.
 */
#include "tools/mongotest/error/command_error.h"

#include <fmt/format.h>

namespace mongotest {

// The cast is defined for any int32_t because ErrorCode has a fixed underlying type; a value
// without an enumerator matches no case and goes on to the second switch. So 91 becomes
// "ShutdownInProgress" there, and 40571, which the dispatcher uses for a missing $db, becomes
// "Location40571".
std::string CodeName(int32_t code) {
  switch (static_cast<ErrorCode>(code)) {
    case ErrorCode::kOk:
      return "OK";
    case ErrorCode::kBadValue:
      return "BadValue";
    case ErrorCode::kFailedToParse:
      return "FailedToParse";
    case ErrorCode::kUnauthorized:
      return "Unauthorized";
    case ErrorCode::kTypeMismatch:
      return "TypeMismatch";
    case ErrorCode::kOverflow:
      return "Overflow";
    case ErrorCode::kProtocolError:
      return "ProtocolError";
    case ErrorCode::kAuthenticationFailed:
      return "AuthenticationFailed";
    case ErrorCode::kAlreadyInitialized:
      return "AlreadyInitialized";
    case ErrorCode::kNamespaceNotFound:
      return "NamespaceNotFound";
    case ErrorCode::kCursorNotFound:
      return "CursorNotFound";
    case ErrorCode::kCommandNotFound:
      return "CommandNotFound";
    case ErrorCode::kInvalidNamespace:
      return "InvalidNamespace";
    case ErrorCode::kNoReplicationEnabled:
      return "NoReplicationEnabled";
    case ErrorCode::kInvalidReplicaSetConfig:
      return "InvalidReplicaSetConfig";
    case ErrorCode::kExceededTimeLimit:
      return "ExceededTimeLimit";
    case ErrorCode::kMechanismUnavailable:
      return "MechanismUnavailable";
    case ErrorCode::kUnsupportedOpQueryCommand:
      return "UnsupportedOpQueryCommand";
    case ErrorCode::kNotWritablePrimary:
      return "NotWritablePrimary";
    case ErrorCode::kDuplicateKey:
      return "DuplicateKey";
    case ErrorCode::kNotPrimaryNoSecondaryOk:
      return "NotPrimaryNoSecondaryOk";
    case ErrorCode::kNotPrimaryOrSecondary:
      return "NotPrimaryOrSecondary";
  }
  // Codes a fail point may be told to answer with; the ones drivers look at by name.
  switch (code) {
    case 6:
      return "HostUnreachable";
    case 7:
      return "HostNotFound";
    case 50:
      return "MaxTimeMSExpired";
    case 89:
      return "NetworkTimeout";
    case 91:
      return "ShutdownInProgress";
    case 189:
      return "PrimarySteppedDown";
    case 9001:
      return "SocketException";
    case 11600:
      return "InterruptedAtShutdown";
    case 11602:
      return "InterruptedDueToReplStateChange";
    default:
      return fmt::format("Location{}", code);
  }
}

// Expects a real failure: a default CommandError would still produce ok 0, with code 0 and the
// name "OK". Each call builds a new document that the caller owns and may extend, as the
// dispatcher does with errorLabels and topologyVersion.
BsonPtr ErrorReply(const CommandError& error) {
  BsonPtr reply = NewDoc();
  AppendDouble(*reply, "ok", 0.0);
  AppendString(*reply, "errmsg", error.message);
  AppendInt32(*reply, "code", error.code);
  AppendString(*reply, "codeName", CodeName(error.code));
  return reply;
}

}  // namespace mongotest
