/*
 * Tests the logging functions through the process-wide logger, with an Output that records each
 * message and its call site, and tests WriteAll on a real pipe. LogTest installs a fresh recorder
 * before each test, so the tests read what was logged from lines_.
 */
#include "platform/log/log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::log {
namespace {

struct Line {
  std::string message;
  std::string function;
  unsigned line;
};

// An output that keeps what it was given.
class RecordingOutput final : public Output {
 public:
  explicit RecordingOutput(std::vector<Line>& lines) : lines_(lines) {}
  WriteResult Write(std::string_view message, const std::source_location& caller) override {
    // Copies the message, because the view points into a buffer that is gone once the logging call
    // returns.
    lines_.push_back({std::string(message), caller.function_name(), caller.line()});
    return {message.size(), {}};
  }

 private:
  std::vector<Line>& lines_;
};

class LogTest : public ::testing::Test {
 protected:
  // The logger is shared by the whole process, so flags and output are set anew for each test. The
  // prefix is not, so a test that sets one has to clear it.
  void SetUp() override {
    Default().SetFlags(kNoFlags);
    Default().SetOutput(std::make_unique<RecordingOutput>(lines_));
  }
  void TearDown() override { Default().SetOutput(std::make_unique<RecordingOutput>(discard_)); }

  std::vector<Line> lines_;
  std::vector<Line> discard_;
};

TEST_F(LogTest, PrintlnJoinsOperandsWithSpacesAndEndsTheLine) {
  const std::string host = "db.local:27017";
  println("MongoHost", host);
  println("Server Starting at :", 8080);
  println(host);
  ASSERT_EQ(lines_.size(), 3U);
  EXPECT_EQ(lines_[0].message, "MongoHost db.local:27017\n");
  EXPECT_EQ(lines_[1].message, "Server Starting at : 8080\n");
  EXPECT_EQ(lines_[2].message, "db.local:27017\n");
}

TEST_F(LogTest, CarriesTheCallersFunctionAndLine) {
  // println must stay on the very next line and printf on the one after it, or the expected
  // numbers no longer match.
  const unsigned expected_line = __LINE__ + 1;
  println("here");
  printf("and {}", "there");
  ASSERT_EQ(lines_.size(), 2U);
  EXPECT_EQ(lines_[0].line, expected_line);
  EXPECT_EQ(lines_[1].line, expected_line + 1);
  // How a compiler spells the function's full name varies, so the test looks for the test's name
  // inside it.
  EXPECT_NE(lines_[0].function.find("CarriesTheCallersFunctionAndLine"), std::string::npos)
      << lines_[0].function;
}

TEST_F(LogTest, PrintfEndsAMessageWithExactlyOneNewline) {
  printf("http: Accept error: {}; retrying in {}", "too many open files", "5ms");
  printf("already ended\n");
  printf("two lines\ntrace\n");
  ASSERT_EQ(lines_.size(), 3U);
  EXPECT_EQ(lines_[0].message, "http: Accept error: too many open files; retrying in 5ms\n");
  EXPECT_EQ(lines_[1].message, "already ended\n");
  EXPECT_EQ(lines_[2].message, "two lines\ntrace\n");
}

TEST_F(LogTest, PrefixAndFlagsComeBeforeTheMessage) {
  Default().SetPrefix("app: ");
  Default().SetFlags(kShortFile);
  println("x");
  Default().SetPrefix("");
  ASSERT_EQ(lines_.size(), 1U);
  // Stops before the line number, so edits higher up do not break the test.
  EXPECT_TRUE(lines_[0].message.starts_with("app: log_test.cpp:")) << lines_[0].message;
  EXPECT_TRUE(lines_[0].message.ends_with(": x\n")) << lines_[0].message;
}

TEST_F(LogTest, ConcurrentCallsReachTheOutputOneAtATime) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 500;
  {
    // The inner scope joins the threads when the vector is destroyed, so lines_ is complete and no
    // longer written to when it is read below. The recorder has no lock and relies on the
    // logger's.
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLinesEach; ++i) println("thread", t, "line", i);
      });
    }
  }
  ASSERT_EQ(lines_.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  // Holds the next number due from each thread. Threads may mix freely, but the lines of one must
  // arrive as 0, 1, 2 and so on.
  std::vector<int> next(kThreads, 0);
  for (const Line& line : lines_) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.message.c_str(), "thread %d line %d\n", &t, &i), 2) << line.message;
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]++) << "lines of one thread out of order";
  }
}

// More than a pipe holds at once, so that the writes come out partial while a reader
// drains it; and a descriptor that takes nothing.
TEST(WriteAll, WritesEveryByteOrStopsAtTheFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string bytes(300 * 1024, '\0');
  // A period of 251 does not divide the 4096-byte chunks: 4096 % 251 is 80, so a lost or repeated
  // chunk would shift the pattern.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  std::string received;
  // Must be reading before WriteAll starts, which would otherwise block for good once the pipe is
  // full.
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
      received.append(chunk, static_cast<std::size_t>(n));
  });
  const WriteResult written = WriteAll(fds[1], bytes);
  ::close(fds[1]);
  // The write end is closed before the join because the reader's loop ends when read returns 0,
  // and that needs the write end closed.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(written.bytes, bytes.size());
  EXPECT_FALSE(written.error);
  // A plain comparison keeps 300 KiB of bytes out of the failure message.
  EXPECT_TRUE(received == bytes) << received.size() << " bytes of " << bytes.size();

  // The descriptor -1 is never open, so the first write fails and nothing is counted.
  const WriteResult failed = WriteAll(-1, "lost");
  EXPECT_EQ(failed.bytes, 0U);
  EXPECT_EQ(failed.error.message(), "Bad file descriptor");
}

}  // namespace
}  // namespace platform::log
