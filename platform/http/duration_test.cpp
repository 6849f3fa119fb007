/*
 * Pins the exact text FormatDuration gives just under, at and past its changes of unit, then along
 * a run of doubling milliseconds.
 */
#include "platform/http/duration.h"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, WritesTheLargestFittingUnitWithoutTrailingZeros) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5µs"},
      {5ms, "5ms"},
      {10ms, "10ms"},
      {320ms, "320ms"},
      {1250us, "1.25ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {59s + 1ns, "59.000000001s"},
      {60s, "1m0s"},
      {150s, "2m30s"},
      {3600s, "1h0m0s"},
      {3661s, "1h1m1s"},
      {-5ms, "-5ms"},
      {-90s, "-1m30s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatDuration(d), want) << d.count() << "ns";
}

TEST(FormatDuration, DoublingPausesOfTheAcceptLoop) {
  std::vector<std::string> texts;
  // `pause` starts at 5ms and doubles, so the last value inside the loop is 640ms; the next,
  // 1280ms, ends it. One second is not in that series and is added by hand below.
  for (auto pause = std::chrono::milliseconds(5); pause < 1s; pause *= 2) {
    texts.push_back(FormatDuration(pause));
  }
  texts.push_back(FormatDuration(1s));
  EXPECT_EQ(texts, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms",
                                             "320ms", "640ms", "1s"}));
}

}  // namespace
}  // namespace platform::http
