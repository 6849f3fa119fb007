// Byte ranges of a "Range" request header (RFC 7233, section 2.1) resolved against
// the size of the file they ask for.
//
//   ParseRanges("bytes=0-99,-10", 1000)  -> {0, 100}, {990, 10}
//   ParseRanges("bytes=2000-", 1000)     -> RangeError::kNoOverlap
//   ParseRanges("lines=1-2", 1000)       -> RangeError::kMalformed
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http::fileserver {

// One satisfiable range: `length` bytes from `start`, both inside the file.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  // The "Content-Range" value of this range of a file of `size` bytes:
  // "bytes 0-99/1000".
  [[nodiscard]] std::string ContentRange(std::uint64_t size) const;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeError {
  kNone,
  kMalformed,  // not a byte-ranges-specifier: 416 without a "Content-Range"
  kNoOverlap,  // well formed, but no range overlaps the file: 416 "bytes */size"
};

struct ParsedRanges {
  std::vector<ByteRange> ranges;  // in the order asked for, empty when none was asked
  RangeError error = RangeError::kNone;
};

// The ranges that `header` asks for in a file of `size` bytes. An empty header asks
// for none. Ranges that start beyond the end are left out; the header counts as not
// overlapping only when no range is left. A suffix or an end beyond the file is cut
// at the end.
ParsedRanges ParseRanges(std::string_view header, std::uint64_t size);

// True when the ranges together are longer than the file itself, so that sending
// the whole file is cheaper (and guards against many overlapping small ranges).
bool RangesExceedSize(const std::vector<ByteRange>& ranges, std::uint64_t size);

}  // namespace platform::http::fileserver
