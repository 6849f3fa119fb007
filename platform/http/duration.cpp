#include "platform/http/duration.h"

#include <cstdint>

namespace platform::http {
namespace {

// "<whole>" or "<whole>.<fraction>" with the fraction's trailing zeros dropped;
// `digits` is the width of the fraction.
std::string Decimal(std::uint64_t whole, std::uint64_t fraction, int digits) {
  std::string out = std::to_string(whole);
  if (fraction == 0) return out;
  std::string frac = std::to_string(fraction);
  frac.insert(0, static_cast<std::size_t>(digits) - frac.size(), '0');
  while (frac.back() == '0') frac.pop_back();
  return out + "." + frac;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  const std::string sign = count < 0 ? "-" : "";
  // The magnitude as unsigned, so that the most negative value has one too.
  const std::uint64_t u =
      count < 0 ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);

  constexpr std::uint64_t kMicro = 1'000;
  constexpr std::uint64_t kMilli = 1'000'000;
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (u < kMicro) return sign + std::to_string(u) + "ns";
  if (u < kMilli) return sign + Decimal(u / kMicro, u % kMicro, 3) + "µs";
  if (u < kSecond) return sign + Decimal(u / kMilli, u % kMilli, 6) + "ms";

  const std::uint64_t seconds = u / kSecond;
  const std::uint64_t hours = seconds / 3600;
  const std::uint64_t minutes = seconds / 60 % 60;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + Decimal(seconds % 60, u % kSecond, 9) + "s";
}

}  // namespace platform::http
