// Error: the project's failure value.
//
// An operation that can fail returns an Error; an empty message means success. A
// failure also says what kind it is, so that a caller can tell "name taken" from
// "database down" without reading the text.
//
//   platform::Error err = driver.Insert(user);
//   if (err.kind() == platform::ErrorKind::kDuplicateKey) return ErrNameTaken;
//   if (err) log::println("insert failed:", err.message());
//
// Operations named Must... throw Failure instead of returning one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// What went wrong, as far as a caller may want to act on it.
enum class ErrorKind {
  kNone,            // success
  kOther,           // a failure of no particular kind
  kUnavailable,     // no server to talk to: none selected, network failure, time-out
  kDuplicateKey,    // the server refused a write that would repeat a unique key
  kAuthentication,  // the server refused the login
  kInvalidValue,    // a value that cannot be stored as it is (BSON cannot hold it)
  kDecoding,        // a stored value that does not fit where it is read into
  kServer,          // any other failure the server reported
};

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  // A failure with the text a user will see. An empty text is success.
  explicit Error(std::string message) : Error(ErrorKind::kOther, std::move(message)) {}
  // A failure of a known kind. An empty text is still success.
  Error(ErrorKind kind, std::string message)
      : kind_(message.empty() ? ErrorKind::kNone : kind), message_(std::move(message)) {}

  [[nodiscard]] bool ok() const noexcept { return message_.empty(); }
  // True for a failure, so that `if (err)` reads as "if it failed".
  explicit operator bool() const noexcept { return !ok(); }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  // kNone exactly when ok().
  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_ = ErrorKind::kNone;
  std::string message_;
};

// What a Must... operation throws: a failure that its caller did not want to handle.
// what() is the failure's text; error() keeps its kind.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const Error& error) : std::runtime_error(error.message()), error_(error) {}
  explicit Failure(const std::string& message) : std::runtime_error(message), error_(message) {}

  [[nodiscard]] const Error& error() const noexcept { return error_; }

 private:
  Error error_;
};

// Throws Failure when `error` is a failure.
inline void Must(const Error& error) {
  if (error) throw Failure(error);
}

}  // namespace platform
