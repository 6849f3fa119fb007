// Error: the project's failure value.
//
// An operation that can fail returns an Error; an empty message means success.
//
//   platform::Error err = driver.Insert(user);
//   if (err) log::println("insert failed:", err.message());
//
// Operations named Must... throw Failure instead of returning one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  // A failure with the text a user will see. An empty text is success.
  explicit Error(std::string message) : message_(std::move(message)) {}

  [[nodiscard]] bool ok() const noexcept { return message_.empty(); }
  // True for a failure, so that `if (err)` reads as "if it failed".
  explicit operator bool() const noexcept { return !ok(); }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

// What a Must... operation throws: a failure that its caller did not want to handle.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const Error& error) : std::runtime_error(error.message()) {}
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// Throws Failure when `error` is a failure.
inline void Must(const Error& error) {
  if (error) throw Failure(error);
}

}  // namespace platform
