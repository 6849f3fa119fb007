#include "platform/mongo/error.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace platform::mongo {
namespace {

// Server codes that mean the server, or the path to it, is not there to answer now:
// the codes MongoDB marks as retryable, plus the network ones.
bool IsUnavailableServerCode(uint32_t code) {
  switch (code) {
    case 6:      // HostUnreachable
    case 7:      // HostNotFound
    case 89:     // NetworkTimeout
    case 91:     // ShutdownInProgress
    case 189:    // PrimarySteppedDown
    case 262:    // ExceededTimeLimit
    case 9001:   // SocketException
    case 10107:  // NotWritablePrimary
    case 11600:  // InterruptedAtShutdown
    case 11602:  // InterruptedDueToReplStateChange
    case 13435:  // NotPrimaryNoSecondaryOk
    case 13436:  // NotPrimaryOrSecondary
      return true;
    default:
      return false;
  }
}

ErrorKind KindOfServerCode(uint32_t code) {
  switch (code) {
    case 11000:  // DuplicateKey
    case 11001:  // the same, from servers before 2.6
    case 12582:  // the same, in legacy inserts
      return ErrorKind::kDuplicateKey;
    case 18:  // AuthenticationFailed
      return ErrorKind::kAuthentication;
    default:
      return IsUnavailableServerCode(code) ? ErrorKind::kUnavailable : ErrorKind::kServer;
  }
}

}  // namespace

ErrorKind KindOf(const bson_error_t& error) {
  switch (error.domain) {
    case MONGOC_ERROR_SERVER_SELECTION:
    case MONGOC_ERROR_STREAM:
      return ErrorKind::kUnavailable;
    case MONGOC_ERROR_CLIENT:
      if (error.code == MONGOC_ERROR_CLIENT_AUTHENTICATE) return ErrorKind::kAuthentication;
      // A document larger than the server takes.
      if (error.code == MONGOC_ERROR_CLIENT_TOO_BIG) return ErrorKind::kInvalidValue;
      return ErrorKind::kOther;
    case MONGOC_ERROR_SASL:
    case MONGOC_ERROR_SCRAM:
      return ErrorKind::kAuthentication;
    case MONGOC_ERROR_BSON:
      return ErrorKind::kInvalidValue;
    case MONGOC_ERROR_COMMAND:
      // Arguments libmongoc refuses before sending: invalid keys in a document to
      // insert, a malformed connection string, bad options.
      if (error.code == MONGOC_ERROR_COMMAND_INVALID_ARG) return ErrorKind::kInvalidValue;
      return ErrorKind::kOther;
    case MONGOC_ERROR_SERVER:
    case MONGOC_ERROR_WRITE_CONCERN:
    case MONGOC_ERROR_QUERY:
    case MONGOC_ERROR_INSERT:
      return KindOfServerCode(error.code);
    default:
      return ErrorKind::kOther;
  }
}

Error ToError(const bson_error_t& error) {
  std::string message = error.message;
  if (message.empty()) {
    message = fmt::format("libmongoc error (domain {}, code {})", error.domain, error.code);
  }
  return Error(KindOf(error), std::move(message));
}

Error CursorError(mongoc_cursor_t& cursor) {
  bson_error_t error;
  if (!mongoc_cursor_error(&cursor, &error)) return Error();
  return ToError(error);
}

}  // namespace platform::mongo
