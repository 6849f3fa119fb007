/*
 * Runs the writer against a pipe and a scripted clock, so that whole lines can be compared byte
 * for byte. The clock's readings are a queue shared by all tests: building a writer takes one, and
 * each Write takes three, for the elapsed time, the printed time and the start of the next
 * interval. The fixture fixes the time zone to UTC and resets the queue before each test.
 */
#include "lib/tintra/tintra.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <regex>
#include <string>

namespace {

using Clock = tintra::TintraWritter::Clock;
using std::chrono::microseconds;

// A clock that hands out the readings a test scripted, then keeps the last one.
std::deque<Clock::time_point> readings;
// Needs at least one reading in the queue. The last one is never popped, so any number of further
// calls get the same time.
Clock::time_point ScriptedNow() {
  const Clock::time_point t = readings.front();
  if (readings.size() > 1) readings.pop_front();
  return t;
}

// 2024-05-01 09:30:00 UTC.
const Clock::time_point kStart = Clock::from_time_t(1714555800);

// The read and write ends of a pipe, closed on destruction.
struct Pipe {
  Pipe() {
    EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    // A test that closes an end itself sets its entry to -1, which keeps the descriptor from being
    // closed a second time here.
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  std::string Drain() const {
    std::string out;
    std::array<char, 4096> buf{};
    ssize_t n = 0;
    // The read end is non-blocking, so an empty pipe gives -1 and ends the loop even while the
    // write end is open. A blocking read would hang here.
    while ((n = ::read(fds[0], buf.data(), buf.size())) > 0)
      out.append(buf.data(), static_cast<std::size_t>(n));
    return out;
  }
  std::array<int, 2> fds{-1, -1};
};

class TintraWritterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    readings = {kStart};
  }
  Pipe pipe_;
};

}  // namespace

// A caller in a module of its own, as the program's lines come from "server.Start".
namespace server {
// Returns the line of the current() call below, which is the number the writer prints, so that
// tests need not hard-code it.
unsigned Start(tintra::TintraWritter& writer, std::string_view message,
               platform::log::WriteResult* result = nullptr) {
  const auto here = std::source_location::current();
  const platform::log::WriteResult r = writer.Write(message, here);
  if (result != nullptr) *result = r;
  return here.line();
}
}  // namespace server

namespace {

TEST_F(TintraWritterTest, DecoratesTheFirstLineWithNumberTimeCallerAndElapsed) {
  tintra::TintraWritter writer(pipe_.fds[1], &ScriptedNow);
  // The constructor has already taken kStart. The first reading here gives the elapsed 1.50 ms;
  // the second stays in the queue and serves both the printed time and the start of the next
  // interval.
  readings = {kStart + microseconds(1500), kStart + microseconds(1500)};
  platform::log::WriteResult result;
  const unsigned line = server::Start(writer, "Production\n", &result);

  const std::string expected =
      "[0:\33[34m2024-05-01 09:30:00\33[0m (\33[33mserver.Start:" + std::to_string(line) +
      "\33[0m) \33[90m+1.50/ms\33[0m]: Production\n";
  EXPECT_EQ(pipe_.Drain(), expected);
  EXPECT_TRUE(result.error.ok());
  EXPECT_EQ(result.bytes, expected.size());
}

TEST_F(TintraWritterTest, NumbersLinesWithoutPaddingAndTimesFromThePreviousLine) {
  tintra::TintraWritter writer(pipe_.fds[1], &ScriptedNow);
  for (int i = 0; i < 12; ++i) server::Start(writer, "x\n");
  // The eleventh line ended at kStart; the twelfth comes 250 ms later.
  readings = {kStart + std::chrono::milliseconds(250)};
  // The loop used the numbers 0 to 11, so this line gets 12. The clock stood still until now, so
  // the elapsed time is the full 250 ms.
  server::Start(writer, "late\n");
  const std::string out = pipe_.Drain();
  EXPECT_NE(out.find("[0:"), std::string::npos);
  EXPECT_NE(out.find("\n[9:"), std::string::npos);
  EXPECT_NE(out.find("\n[10:"), std::string::npos);
  // Padding would turn 0 into something like "[00".
  EXPECT_EQ(out.find("[00"), std::string::npos);
  EXPECT_NE(out.find("[12:\33[34m2024-05-01 09:30:00\33[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("+250.00/ms\33[0m]: late\n"), std::string::npos) << out;
}

TEST_F(TintraWritterTest, ClockSetBackGivesANegativeElapsedTime) {
  tintra::TintraWritter writer(pipe_.fds[1], &ScriptedNow);
  // The elapsed time is -520,000 ns, or -0.52 ms. The "+" is fixed text in the format, hence
  // "+-0.52".
  readings = {kStart - microseconds(520)};
  server::Start(writer, "back\n");
  EXPECT_NE(pipe_.Drain().find("\33[90m+-0.52/ms\33[0m]: back\n"), std::string::npos);
}

TEST_F(TintraWritterTest, AMultiLineMessageIsDecoratedOnceAtItsStart) {
  tintra::TintraWritter writer(pipe_.fds[1], &ScriptedNow);
  server::Start(writer, "http: panic serving 127.0.0.1:5000: boom\n#0 frame\n#1 frame\n");
  const std::string out = pipe_.Drain();
  EXPECT_TRUE(out.ends_with("]: http: panic serving 127.0.0.1:5000: boom\n#0 frame\n#1 frame\n"))
      << out;
  // The message's own newlines must not be followed by a new "[" prefix.
  EXPECT_EQ(out.find("\n["), std::string::npos) << "decorated more than once: " << out;
}

TEST_F(TintraWritterTest, AFailedWriteLosesTheLineButTheCounterMovesOn) {
  // With the default action, writing to a pipe without a reader would kill the test process
  // instead of returning an error.
  std::signal(SIGPIPE, SIG_IGN);
  // The writer gets a duplicate, so that dup2 can swap the file behind its descriptor number while
  // the fixture's write end stays open to be put back later.
  const int fd = ::dup(pipe_.fds[1]);
  tintra::TintraWritter writer(fd, &ScriptedNow);
  server::Start(writer, "first\n");
  EXPECT_TRUE(pipe_.Drain().starts_with("[0:"));

  // Point the writer's file at a pipe that nobody reads any more.
  Pipe closed;
  ::close(closed.fds[0]);
  closed.fds[0] = -1;
  ::dup2(closed.fds[1], fd);
  platform::log::WriteResult result;
  server::Start(writer, "lost\n", &result);
  EXPECT_FALSE(result.error.ok());
  EXPECT_EQ(result.bytes, 0U);

  ::dup2(pipe_.fds[1], fd);
  server::Start(writer, "second\n");
  EXPECT_TRUE(pipe_.Drain().starts_with("[2:")) << "the lost line still took number 1";
  ::close(fd);
}

}  // namespace

namespace {

// The same line with and without colour, from the same clock readings: the plain one is
// the coloured one less its escape sequences, byte for byte.
TEST_F(TintraWritterTest, WithoutColourTheLineLacksOnlyTheEscapeSequences) {
  struct Case {
    const char* message;
    Clock::duration elapsed;
  };
  const Case cases[] = {
      {"Production\n", microseconds(40)},
      {"two\nlines\n", std::chrono::milliseconds(1250)},
      {"clock set back\n", -microseconds(520)},
      {"escape \33[31m in the message stays\n", microseconds(0)},
  };
  for (const Case& c : cases) {
    std::string lines[2];
    for (const bool colour : {true, false}) {
      // The constructor takes kStart and all three readings of Write get the second value, so both
      // runs see the same elapsed time and print the same clock time.
      readings = {kStart, kStart + c.elapsed};
      Pipe out;
      tintra::TintraWritter writer(out.fds[1], &ScriptedNow, colour);
      server::Start(writer, c.message);
      lines[colour ? 0 : 1] = out.Drain();
    }
    const std::string& coloured = lines[0];
    const std::string& plain = lines[1];
    // The message's own bytes are not the writer's to touch.
    const std::size_t decoration = coloured.find("]: ") + 3;
    // Only the part up to the first "]: " is stripped, because one message carries an escape
    // sequence of its own that must come through in both forms.
    const std::string stripped =
        std::regex_replace(coloured.substr(0, decoration), std::regex("\33\\[[0-9]+m"), "") +
        coloured.substr(decoration);
    EXPECT_EQ(plain, stripped) << c.message;
    EXPECT_EQ(plain.substr(0, plain.find("]: ")).find('\33'), std::string::npos) << plain;
  }
}

// A line without colour has the documented plain form.
TEST_F(TintraWritterTest, PlainLineForm) {
  // Set before the writer is built, so that its constructor takes kStart and Write then measures
  // 1.50 ms.
  readings = {kStart, kStart + microseconds(1500)};
  tintra::TintraWritter writer(pipe_.fds[1], &ScriptedNow, false);
  const unsigned line = server::Start(writer, "Production\n");
  EXPECT_EQ(pipe_.Drain(), "[0:2024-05-01 09:30:00 (server.Start:" + std::to_string(line) +
                               ") +1.50/ms]: Production\n");
}

}  // namespace
