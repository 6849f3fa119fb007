/*
 * Builds each log line under the logger's mutex and hands it to the current Output in one call.
 * Emit joins the prefix, the header chosen by flags, the message and a missing newline in one
 * buffer, or passes the message on as it is when there is nothing to add. Default makes the
 * process's Logger on first use; it writes to standard error through WriteAll until SetOutput
 * replaces its output.
 */
#include "platform/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

namespace platform::log {
namespace {

// The output of a logger that nobody has configured yet: plain lines on stderr.
class StandardErrorOutput final : public Output {
 public:
  WriteResult Write(std::string_view message, const std::source_location& /*caller*/) override {
    return WriteAll(STDERR_FILENO, message);
  }
};

void AppendHeader(fmt::memory_buffer& out, int flags, const std::source_location& caller) {
  if ((flags & (kDate | kTime)) != 0) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    if ((flags & kDate) != 0) {
      out.append(text, text + std::strftime(text, sizeof text, "%Y/%m/%d ", &local));
    }
    if ((flags & kTime) != 0) {
      out.append(text, text + std::strftime(text, sizeof text, "%H:%M:%S ", &local));
    }
  }
  if ((flags & kShortFile) != 0) {
    std::string_view file = caller.file_name();
    if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
      // Keeps what follows the last slash: "a/b/file.cpp" becomes "file.cpp".
      file.remove_prefix(slash + 1);
    }
    fmt::format_to(std::back_inserter(out), "{}:{}: ", file, caller.line());
  }
}

}  // namespace

WriteResult WriteAll(int fd, std::string_view bytes) {
  WriteResult result;
  while (result.bytes < bytes.size()) {
    // Resumes where the last write stopped: after 100 of 300 bytes, it offers the 200 from offset
    // 100. On failure the count still tells how much went out.
    const ssize_t n = ::write(fd, bytes.data() + result.bytes, bytes.size() - result.bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = Error(std::strerror(errno));
      break;
    }
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

Logger::Logger() : flags_(kDate | kTime), output_(std::make_unique<StandardErrorOutput>()) {}

void Logger::SetFlags(int flags) {
  const std::lock_guard lock(mutex_);
  flags_ = flags;
}

void Logger::SetPrefix(std::string prefix) {
  const std::lock_guard lock(mutex_);
  prefix_ = std::move(prefix);
}

void Logger::SetOutput(std::unique_ptr<Output> output) {
  const std::lock_guard lock(mutex_);
  // The old output is destroyed here with the lock held, so its destructor must not log through
  // this logger.
  output_ = std::move(output);
}

int Logger::flags() const {
  const std::lock_guard lock(mutex_);
  return flags_;
}

WriteResult Logger::Emit(std::string_view message, const std::source_location& caller) {
  const std::lock_guard lock(mutex_);
  if (flags_ == kNoFlags && prefix_.empty() && message.ends_with('\n')) {
    return output_->Write(message, caller);  // the common case: nothing to add
  }
  fmt::memory_buffer line;
  line.append(prefix_);
  AppendHeader(line, flags_, caller);
  line.append(message);
  if (!message.ends_with('\n')) line.push_back('\n');
  return output_->Write(std::string_view(line.data(), line.size()), caller);
}

Logger& Default() {
  // Never destroyed: threads that are still running at exit may still log.
  alignas(Logger) static unsigned char storage[sizeof(Logger)];
  // The language runs this initialization once, even when several threads make the first call
  // together.
  static Logger* const logger = ::new (storage) Logger();
  return *logger;
}

}  // namespace platform::log
