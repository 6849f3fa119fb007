/*
 * Turns a Range header into spans inside a file of known size, formats a span for the answer, and
 * tells whether spans add up to more than the file. ParseRanges walks the list comma by comma and
 * reads numbers with ParseDecimal; one bad spec discards what was gathered, while a spec beyond
 * the end is merely skipped. The spans it yields are at least 1 byte long, which ContentRange
 * needs for its inclusive last byte.
 */
#include "platform/http/fileserver/ranges.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "platform/http/header_text.h"

namespace platform::http::fileserver {
namespace {

// A non-empty run of decimal digits that fits 63 bits; no sign, no spaces.
std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = INT64_MAX;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value stays within kMax: after 922337203685477580 a digit 7
    // lands exactly on kMax, while an 8 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string ByteRange::ContentRange(std::uint64_t size) const {
  return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
}

ParsedRanges ParseRanges(std::string_view header, std::uint64_t size) {
  ParsedRanges result;
  if (header.empty()) return result;
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {{}, RangeError::kMalformed};
  header.remove_prefix(kUnit.size());

  bool any_spec = false;
  while (true) {
    const std::size_t comma = header.find(',');
    const std::string_view spec = TrimSpace(header.substr(0, comma));
    if (!spec.empty()) {
      any_spec = true;
      const std::size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return {{}, RangeError::kMalformed};
      const std::string_view first = TrimSpace(spec.substr(0, dash));
      const std::string_view last = TrimSpace(spec.substr(dash + 1));

      if (first.empty()) {
        // "-N": the last N bytes.
        const std::optional<std::uint64_t> suffix = ParseDecimal(last);
        if (!suffix) return {{}, RangeError::kMalformed};
        // A suffix of 0, or an empty file, is well formed but adds no range.
        if (*suffix > 0 && size > 0) {
          const std::uint64_t length = std::min(*suffix, size);
          result.ranges.push_back({size - length, length});
        }
      } else {
        const std::optional<std::uint64_t> start = ParseDecimal(first);
        if (!start) return {{}, RangeError::kMalformed};
        std::uint64_t end = size == 0 ? 0 : size - 1;
        if (!last.empty()) {
          const std::optional<std::uint64_t> asked_end = ParseDecimal(last);
          // Checked against the end as asked, not as cut: 100-200 of 100 bytes is well formed,
          // though its cut end would be 99.
          if (!asked_end || *asked_end < *start) return {{}, RangeError::kMalformed};
          end = std::min(end, *asked_end);
        }
        // Here end is at least start, so the length can't wrap: 95-200 of 100 gives 99 - 95 + 1 =
        // 5.
        if (*start < size) result.ranges.push_back({*start, end - *start + 1});
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }

  if (!any_spec) return {{}, RangeError::kMalformed};
  if (result.ranges.empty()) result.error = RangeError::kNoOverlap;
  return result;
}

bool RangesExceedSize(const std::vector<ByteRange>& ranges, std::uint64_t size) {
  std::uint64_t total = 0;
  for (const ByteRange& range : ranges) {
    total += range.length;  // each length is at most size < 2^63, so no overflow here
    // Leaving at once keeps total within size before the next addition.
    if (total > size) return true;
  }
  return false;
}

}  // namespace platform::http::fileserver
