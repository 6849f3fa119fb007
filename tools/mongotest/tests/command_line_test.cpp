// The server's command line: what a script that starts it relies on.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mongotest/fixture/test_server.h"

extern char** environ;

namespace mongotest::test {
namespace {

// Runs the binary with `args` to its end and returns its exit status.
int ExitStatusOf(std::vector<std::string> args) {
  args.insert(args.begin(), TestServer::BinaryPath());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommandLine, RefusesBadArgumentsWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},          {"--port", "70000"}, {"--port", "12x"}, {"--bind", "not-an-address"},
      {"--user", "admin"},  // a user needs a password
      {"--frobnicate"},    {"--threads", "0"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(ExitStatusOf(args), 2) << args.front() << " " << (args.size() > 1 ? args[1] : "");
  }
}

TEST(CommandLine, PortInUseIsStatus1) {
  TestServer running;
  EXPECT_EQ(ExitStatusOf({"--port", std::to_string(running.port())}), 1);
}

TEST(CommandLine, ReportsTheAddressItListensOn) {
  TestServer server;
  EXPECT_EQ(server.host(), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_NE(server.port(), 0);
}

}  // namespace
}  // namespace mongotest::test
