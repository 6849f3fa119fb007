// The process logger: one process-wide Logger with flags, a prefix, a replaceable
// Output and a lock of its own.
//
//   log::println("MongoHost", host);                  // "MongoHost db.local\n"
//   log::printf("http: Accept error: {}; retrying in {}", err, pause);
//
// A logging call carries its caller's std::source_location to the Output, so that
// the Output can show which function logged and from which line.
//
// Thread-safety: every member of Logger may be called from any thread. The lock is
// held for the whole of one output, the Output's Write included, so an Output needs
// no lock of its own and lines never interleave.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/error/error.h"

namespace platform::log {

// What an Output reports for one message: the bytes it wrote, and its failure.
struct WriteResult {
  std::size_t bytes = 0;
  Error error;
};

// Writes every byte of `bytes` to the descriptor `fd`, going on after a partial or an
// interrupted write; stops at the first failure. The loop of every Output that writes
// to a descriptor.
WriteResult WriteAll(int fd, std::string_view bytes);

// Where the logger's finished messages go.
class Output {
 public:
  virtual ~Output() = default;
  // Called with the logger's lock held, once per message. `message` ends with exactly
  // the newline the logger made sure of; `caller` is the logging call's location.
  virtual WriteResult Write(std::string_view message, const std::source_location& caller) = 0;
};

// Flags that put a header of the logger's own in front of each message.
enum Flags : int {
  kNoFlags = 0,
  kDate = 1 << 0,       // 2024/05/01
  kTime = 1 << 1,       // 09:30:00
  kShortFile = 1 << 2,  // file.cpp:23
};

class Logger {
 public:
  // Writes to standard error with the date and time, until SetOutput replaces it.
  Logger();

  void SetFlags(int flags);
  void SetPrefix(std::string prefix);
  // Replaces the output; the logger owns it from now on.
  void SetOutput(std::unique_ptr<Output> output);
  [[nodiscard]] int flags() const;

  // Hands one message to the output: prefix, header by flags, the message, and a
  // newline unless the message ends with one.
  WriteResult Emit(std::string_view message, const std::source_location& caller);

 private:
  mutable std::mutex mutex_;
  int flags_;
  std::string prefix_;
  std::unique_ptr<Output> output_;
};

// The process-wide logger.
Logger& Default();

// The first operand of println, which also carries the logging call's location: a
// default argument of a converting constructor is evaluated at the caller's site.
class FirstOperand {
 public:
  template <typename T>
  // NOLINTNEXTLINE(google-explicit-constructor): converts println's first argument
  FirstOperand(const T& value, std::source_location caller = std::source_location::current())
      : value_(&value), append_(&Append<T>), caller_(caller) {}

  void AppendTo(fmt::memory_buffer& out) const { append_(out, value_); }
  [[nodiscard]] const std::source_location& caller() const { return caller_; }

 private:
  template <typename T>
  static void Append(fmt::memory_buffer& out, const void* value) {
    fmt::format_to(std::back_inserter(out), "{}", *static_cast<const T*>(value));
  }

  const void* value_;
  void (*append_)(fmt::memory_buffer&, const void*);
  std::source_location caller_;
};

// Logs its operands' plain text forms joined by single spaces, ending in a newline.
template <typename... Rest>
void println(FirstOperand first, const Rest&... rest) {
  fmt::memory_buffer line;
  first.AppendTo(line);
  ((line.push_back(' '), fmt::format_to(std::back_inserter(line), "{}", rest)), ...);
  line.push_back('\n');
  (void)Default().Emit(std::string_view(line.data(), line.size()), first.caller());
}

// A format text that remembers where the logging call stands.
struct Format {
  template <typename Text>
  // NOLINTNEXTLINE(google-explicit-constructor): stands for a string literal at the call
  Format(const Text& format_text, std::source_location at = std::source_location::current())
      : text(format_text), caller(at) {}
  std::string_view text;
  std::source_location caller;
};

// Logs a message made by fmt's format syntax ("{}" for each value's plain text form).
template <typename... Values>
void printf(Format format, const Values&... values) {
  const std::string message = fmt::vformat(format.text, fmt::make_format_args(values...));
  (void)Default().Emit(message, format.caller);
}

}  // namespace platform::log
