// TintraWritter: the process log output. It decorates each message with a running
// number, the local time, the calling function and line, and the milliseconds since
// the previous line, in ANSI colours, and writes the line to standard output:
//
//   [0:\33[34m2024-05-01 09:30:00\33[0m (\33[33mserver.Start:66\33[0m) \33[90m+0.04/ms\33[0m]:
//   Production
//
// Without colour (NO_COLOR set and not empty, for logs that go to files) the same line
// lacks only the escape sequences:
//
//   [0:2024-05-01 09:30:00 (server.Start:66) +0.04/ms]: Production
//
// Thread-safety: Write is not synchronised. The process logger calls it with its own
// lock held, and nothing else may call it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string_view>

#include "platform/log/log.h"

namespace tintra {

class TintraWritter final : public platform::log::Output {
 public:
  using Clock = std::chrono::system_clock;
  using Now = Clock::time_point (*)();

  // Writes to `fd` (standard output unless a test says otherwise), reading the time
  // from `now`; `colour` false leaves out the ANSI escape sequences.
  explicit TintraWritter(int fd = STDOUT_FILENO, Now now = &Clock::now, bool colour = true);

  // Decorates `message` (which ends with a newline) and writes the line in one
  // unbuffered write. Returns the bytes of the whole line that reached the file and the
  // write's failure; on a failure the line is lost but the counter has moved on.
  platform::log::WriteResult Write(std::string_view message,
                                   const std::source_location& caller) override;

 private:
  int fd_;
  Now now_;
  bool colour_;
  Clock::time_point lastTime;  // when the previous line was finished
  std::int64_t counter = 0;    // lines written so far
};

// A new writer on standard output, counting from 0 and timing from now; in colour
// unless the environment variable NO_COLOR is set to a non-empty value.
std::unique_ptr<TintraWritter> New();

}  // namespace tintra
