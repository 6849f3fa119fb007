// Child processes for end-to-end tests: start a program with its own environment and
// working directory, read its standard output line by line, and stop it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct ProcessOptions {
  std::string program{};
  std::vector<std::string> args{};
  // Variables set for the child on top of the test's own environment; a variable
  // mapped to nullopt is removed.
  std::map<std::string, std::optional<std::string>> env{};
  std::string working_directory{};  // empty: the test's own
  bool close_stdout = false;        // start the child with its standard output closed
  // The child's limit of open file descriptors (RLIMIT_NOFILE), set before it starts;
  // nullopt keeps the test's own.
  std::optional<unsigned long> open_files_limit{};
};

// A running child. Its standard output and error are collected; the destructor kills
// it (SIGKILL) unless it has exited, and reaps it.
class Process {
 public:
  explicit Process(const ProcessOptions& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until a line of standard output contains `text`; returns that line.
  std::optional<std::string> WaitForLine(
      const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the child to exit; returns its exit status, or nullopt on time-out or
  // when it was ended by a signal. Once the child has exited, everything it wrote has
  // been read.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends a signal.
  void Signal(int signal) const;
  [[nodiscard]] bool Running();

  // Everything read so far.
  std::vector<std::string> StdoutLines();
  std::string Stderr();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  void ReadLoop(int fd, bool is_stdout);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::string stderr_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

// A TCP port that was free on every IPv4 address a moment ago, below the range the
// kernel hands out for port 0 and outgoing connections where it can be.
int FreePort();

}  // namespace testing_support
