#include "lib/tintra/tintra.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "lib/tintra/caller_name.h"

namespace tintra {
namespace {

// "2024-05-01 09:30:00" in the process's local time zone.
void AppendLocalTime(fmt::memory_buffer& out, TintraWritter::Clock::time_point when) {
  const std::time_t seconds = TintraWritter::Clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  out.append(text, text + std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

platform::log::WriteResult WriteAll(int fd, std::string_view bytes) {
  platform::log::WriteResult result;
  while (result.bytes < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + result.bytes, bytes.size() - result.bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = platform::Error(std::strerror(errno));
      break;
    }
    result.bytes += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace

TintraWritter::TintraWritter(int fd, Now now) : fd_(fd), now_(now), lastTime(now()) {}

platform::log::WriteResult TintraWritter::Write(std::string_view message,
                                                const std::source_location& caller) {
  const std::chrono::nanoseconds elapsed = now_() - lastTime;
  const double elapsed_ms = static_cast<double>(elapsed.count()) / 1e6;

  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), "[{}:\33[34m", counter);
  AppendLocalTime(line, now_());
  fmt::format_to(std::back_inserter(line), "\33[0m (\33[33m{}:{}\33[0m) \33[90m+{:.2f}/ms\33[0m]: ",
                 ShortCallerName(caller.function_name()), caller.line(), elapsed_ms);
  line.append(message);

  lastTime = now_();
  ++counter;
  return WriteAll(fd_, std::string_view(line.data(), line.size()));
}

std::unique_ptr<TintraWritter> New() { return std::make_unique<TintraWritter>(); }

}  // namespace tintra
