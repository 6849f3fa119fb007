// "Range" request headers against files of any size. Every range handed back lies
// inside the file and is not empty; a header that yields no range is refused with a
// reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/require.h"
#include "platform/http/fileserver/ranges.h"

namespace {

namespace files = platform::http::fileserver;

using fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Mostly small files, where ranges overlap the end; sometimes any size a file
  // system can report.
  const std::uint64_t file_size = input.ConsumeBool()
                                      ? input.ConsumeIntegralInRange<std::uint64_t>(0, 4096)
                                      : input.ConsumeIntegralInRange<std::uint64_t>(0, INT64_MAX);
  const std::string header = input.ConsumeRemainingBytesAsString();

  const files::ParsedRanges parsed = files::ParseRanges(header, file_size);
  switch (parsed.error) {
    case files::RangeError::kNone:
      Require(header.empty() != !parsed.ranges.empty());
      break;
    case files::RangeError::kMalformed:
    case files::RangeError::kNoOverlap:
      Require(!header.empty() && parsed.ranges.empty());
      break;
  }
  std::uint64_t total = 0;
  bool exceeds = false;
  for (const files::ByteRange& range : parsed.ranges) {
    Require(range.length > 0 && range.start < file_size);
    Require(range.length <= file_size - range.start);
    const std::string content_range = range.ContentRange(file_size);
    Require(content_range == "bytes " + std::to_string(range.start) + "-" +
                                 std::to_string(range.start + range.length - 1) + "/" +
                                 std::to_string(file_size));
    total += range.length;
    exceeds = exceeds || total > file_size;
  }
  Require(files::RangesExceedSize(parsed.ranges, file_size) == exceeds);
  return 0;
}
