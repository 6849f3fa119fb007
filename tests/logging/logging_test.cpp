// The log output of a real process: the decorated lines on standard output, from
// many threads at once, and a process that outlives a closed standard output.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>

#include "tests/support/process.h"

namespace {

using testing_support::Process;

// Capture groups: 1 is the line's number, without leading zeros, 2 the caller, 3 its source line,
// 4 the message. The tests below read them by index.
const std::regex kDecorated(
    R"(^\[(0|[1-9][0-9]*):\x1b\[34m\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\x1b\[0m )"
    R"(\(\x1b\[33m([A-Za-z_.]+):(\d+)\x1b\[0m\) \x1b\[90m\+-?\d+\.\d\d/ms\x1b\[0m\]: (.*)$)");

TEST(LogOutput, LinesFromManyThreadsAreWholeAndNumberedOnce) {
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  // NO_COLOR is left unset here, since kDecorated demands the escape sequences.
  Process burst({.program = LOG_BURST_BINARY,
                 .args = {std::to_string(kThreads), std::to_string(kLines)},
                 .env = {{"NO_COLOR", std::nullopt}}});
  ASSERT_EQ(burst.WaitForExit(), 0) << burst.Stderr();
  // The burst logs this line after its threads have joined, so their lines were all logged before
  // it.
  burst.WaitForLine("done without a newline");

  const std::vector<std::string> lines = burst.StdoutLines();
  // 8 * 250 thread lines plus the closing one make 2001.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines + 1));
  std::set<long> numbers;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kDecorated)) << "not a whole decorated line: " << line;
    numbers.insert(std::stol(m[1]));
    const std::string message = m[4];
    if (message.starts_with("thread")) {
      EXPECT_EQ(m[2], "burst.Run") << line;
    }
  }
  // The set drops duplicates, so equal sizes, a smallest number of 0 and a largest of 2000
  // together prove that 0 to 2000 each occur once, without gaps.
  EXPECT_EQ(numbers.size(), lines.size()) << "a number was used twice";
  EXPECT_EQ(*numbers.begin(), 0);
  EXPECT_EQ(*numbers.rbegin(), static_cast<long>(lines.size()) - 1);
  // 22 is the length of the message; the prefix before it varies from run to run.
  EXPECT_EQ(lines.back().substr(lines.back().size() - 22), "done without a newline");
  EXPECT_TRUE(burst.Stderr().empty()) << burst.Stderr();
}

// NO_COLOR set to anything but the empty text drops the escape sequences; the rest of
// the line keeps its form.
TEST(LogOutput, NoColorDropsTheColourSequences) {
  // The groups match those of kDecorated, so m[2] is the caller under either pattern.
  const std::regex plain(
      R"(^\[(0|[1-9][0-9]*):\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(([A-Za-z_.]+):(\d+)\) )"
      R"(\+-?\d+\.\d\d/ms\]: (.*)$)");
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  };
  // "0" and "no" show that the value is not read as a yes or no.
  const Case cases[] = {
      {std::nullopt, true}, {"", true}, {"1", false}, {"0", false}, {"no", false}};
  for (const Case& c : cases) {
    const std::string label = c.no_color ? "NO_COLOR=\"" + *c.no_color + "\"" : "unset";
    Process burst(
        {.program = LOG_BURST_BINARY, .args = {"2", "3"}, .env = {{"NO_COLOR", c.no_color}}});
    ASSERT_EQ(burst.WaitForExit(), 0) << label << burst.Stderr();
    burst.WaitForLine("done without a newline");
    const std::vector<std::string> lines = burst.StdoutLines();
    // 2 threads * 3 lines + 1 closing line.
    ASSERT_EQ(lines.size(), 7U) << label;
    for (const std::string& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, c.coloured ? kDecorated : plain))
          << label << ": " << line;
      EXPECT_TRUE(m[2] == "burst.Run" || m[2] == "burst.Finish") << label << ": " << line;
    }
  }
}

TEST(LogOutput, ClosedStandardOutputLosesLinesButNotTheProcess) {
  // Exit status 0 comes only after all 101 log calls have returned.
  Process burst({.program = LOG_BURST_BINARY, .args = {"2", "50"}, .close_stdout = true});
  EXPECT_EQ(burst.WaitForExit(), 0) << "the process died writing to a closed output";
}

}  // namespace
