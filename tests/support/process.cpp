/*
 * Starts a child with fork and execve and collects its output through two pipes, each drained by
 * its own thread so that a full pipe does not block the child. The readers fill lines_ and stderr_
 * under mutex_, and WaitForLine() sleeps on changed_ until new output comes. status_ is set once,
 * by whichever of Running() and WaitForExit() reaps the child; no lock guards it, so those calls
 * belong on one thread. FreePort() stands apart and picks a port for a server to be started later.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace testing_support {
namespace {

extern "C" char** environ;  // NOLINT: the C library's own

// The map keeps each name once and lets options.env win over the inherited value. Entries split at
// the first "=", so "A=b=c" gives A the value "b=c".
std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(std::string(name).append("=").append(value));
  return out;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged until execve. The
// closing null tells execve where the list ends.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Process::Process(const ProcessOptions& options) {
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  // O_CLOEXEC keeps these descriptors out of other programs the test starts; a stray write end
  // there would keep a reader from seeing the end of output. dup2 clears the flag on the child's
  // copies.
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // All strings and arrays are built before the fork: with other threads in the test, the child
  // may call only async-signal-safe functions, and allocating could wait for a lock that nobody
  // there will release.
  std::vector<std::string> argv_texts{options.program};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = ChildEnvironment(options);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (options.close_stdout) {
      ::close(STDOUT_FILENO);
    } else {
      ::dup2(out[1], STDOUT_FILENO);
    }
    ::dup2(err[1], STDERR_FILENO);
    // The directory changes before execve, so a relative program path is looked up in the new one.
    // Exit codes 125, 126 and 127 stand for a failed limit, directory and start.
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
      ::_exit(126);
    }
    if (options.open_files_limit) {
      const rlimit limit{*options.open_files_limit, *options.open_files_limit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now; while they were open, the readers would never reach
  // end of file and joining them would hang.
  stdout_reader_ = std::thread([this, fd = out[0]] { ReadLoop(fd, true); });
  stderr_reader_ = std::thread([this, fd = err[0]] { ReadLoop(fd, false); });
}

Process::~Process() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }
  // Running() may have reaped the child without joining the readers, and destroying a joinable
  // thread ends the program.
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
}

void Process::ReadLoop(int fd, bool is_stdout) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::lock_guard lock(mutex_);
    if (!is_stdout) {
      stderr_.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    partial_.append(buffer.data(), static_cast<std::size_t>(n));
    // A read can stop in mid-line: after "ab\ncd", "ab" goes to lines_ and "cd" waits in partial_
    // for its newline.
    for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    changed_.notify_all();
  }
  ::close(fd);
}

std::optional<std::string> Process::WaitForLine(const std::string& text,
                                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // The condition is tested before the first wait and looks through all lines from the start, so a
  // line that came before the call is found at once.
  changed_.wait_for(lock, timeout, [&] {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<int> Process::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child can be reaped only once, so its status is kept for later calls.
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is gone, so its pipes end: read them to the end before the caller looks.
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

void Process::Signal(int signal) const { ::kill(pid_, signal); }

bool Process::Running() {
  if (status_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

std::vector<std::string> Process::StdoutLines() {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::string Process::Stderr() {
  const std::lock_guard lock(mutex_);
  return stderr_;
}

namespace {

// The lowest port the kernel hands out for port 0 and for outgoing connections.
int EphemeralLow() {
  // The file holds two numbers, such as "32768 60999"; only the first is read.
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low ? low : 32768;
}

// True when nothing holds `port` on any IPv4 address now.
bool Unbound(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Binding without listening is enough to learn whether the port is taken.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

int FreePort() {
  // The port is free only until the server binds it. A port the kernel hands out could
  // meanwhile go to another test's mongotest on port 0, or to an outgoing connection,
  // and the test would then talk to that; below the kernel's range only another pick
  // like this one can take it.
  constexpr int kLowest = 10000;
  constexpr int kMongo = 27017;
  const int ceiling = EphemeralLow();
  // A low end of 32768 leaves 10000 to 32767 to pick from. With 1000 ports or fewer below it, the
  // kernel chooses instead.
  if (ceiling > kLowest + 1000) {
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(kLowest, ceiling - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int port = pick(random);
      // MongoDB's default port is passed over even when nothing holds it at the moment.
      if (port != kMongo && Unbound(port)) return port;
    }
  }
  // A kernel whose range leaves nothing below it: any port it hands out.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind lets the kernel choose, and getsockname tells which one it took.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace testing_support
