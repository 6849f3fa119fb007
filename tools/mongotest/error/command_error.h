// CommandError: a command's failure as MongoDB reports it (a numeric code with its
// code name and a message), and the reply document that carries it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/mongotest/bson/doc.h"

namespace mongotest {

// MongoDB's error codes that this server answers with.
enum class ErrorCode : int32_t {
  kOk = 0,
  kBadValue = 2,
  kFailedToParse = 9,
  kUnauthorized = 13,
  kTypeMismatch = 14,
  kOverflow = 15,
  kAuthenticationFailed = 18,
  kAlreadyInitialized = 23,
  kNamespaceNotFound = 26,
  kProtocolError = 17,
  kCursorNotFound = 43,
  kCommandNotFound = 59,
  kInvalidNamespace = 73,
  kNoReplicationEnabled = 76,
  kInvalidReplicaSetConfig = 93,
  kExceededTimeLimit = 262,
  kMechanismUnavailable = 334,
  kUnsupportedOpQueryCommand = 352,
  kNotWritablePrimary = 10107,
  kDuplicateKey = 11000,
  kNotPrimaryNoSecondaryOk = 13435,
  kNotPrimaryOrSecondary = 13436,
};

// The code name MongoDB gives a code ("Location<n>" for codes without a name).
std::string CodeName(int32_t code);

struct [[nodiscard]] CommandError {
  int32_t code = 0;
  std::string message;

  CommandError() = default;
  CommandError(ErrorCode error_code, std::string text)
      : code(static_cast<int32_t>(error_code)), message(std::move(text)) {}
  CommandError(int32_t raw_code, std::string text) : code(raw_code), message(std::move(text)) {}

  // True for a failure.
  explicit operator bool() const noexcept { return code != 0; }
};

// {ok: 0, errmsg, code, codeName}.
BsonPtr ErrorReply(const CommandError& error);

}  // namespace mongotest
