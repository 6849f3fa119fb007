/*
 * Builds each decorated line whole in memory, then passes it to the file descriptor in one call.
 * The running number and the end time of the previous line live in the writer, and every Write
 * both reads and advances them, so calls must not overlap.
 */
#include "lib/tintra/tintra.h"

#include <cstdlib>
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
  // strftime returns the length without the closing NUL, so just the 19 characters of the time are
  // appended.
  out.append(text, text + std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
}

// The escape sequences of the decorated line: blue, yellow, grey, back to the default.
struct Palette {
  std::string_view blue, yellow, grey, reset;
};
constexpr Palette kColour{"\33[34m", "\33[33m", "\33[90m", "\33[0m"};
// All four views are empty here, so one format string serves both forms of the line.
constexpr Palette kPlain{};

}  // namespace

TintraWritter::TintraWritter(int fd, Now now, bool colour)
    : fd_(fd), now_(now), colour_(colour), lastTime(now()) {}

platform::log::WriteResult TintraWritter::Write(std::string_view message,
                                                const std::source_location& caller) {
  // Nanoseconds over 1e6 give milliseconds: 1,500,000 ns prints as 1.50.
  const std::chrono::nanoseconds elapsed = now_() - lastTime;
  const double elapsed_ms = static_cast<double>(elapsed.count()) / 1e6;

  const Palette& p = colour_ ? kColour : kPlain;
  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), "[{}:{}", counter, p.blue);
  AppendLocalTime(line, now_());
  fmt::format_to(std::back_inserter(line), "{} ({}{}:{}{}) {}+{:.2f}/ms{}]: ", p.reset, p.yellow,
                 ShortCallerName(caller.function_name()), caller.line(), p.reset, p.grey,
                 elapsed_ms, p.reset);
  line.append(message);

  // Taken after formatting but before the write, so time spent writing counts towards the next
  // line's elapsed time.
  lastTime = now_();
  ++counter;
  return platform::log::WriteAll(fd_, std::string_view(line.data(), line.size()));
}

std::unique_ptr<TintraWritter> New() {
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';
  return std::make_unique<TintraWritter>(STDOUT_FILENO, &TintraWritter::Clock::now, colour);
}

}  // namespace tintra
