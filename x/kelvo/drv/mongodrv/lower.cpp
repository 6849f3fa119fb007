/*
 * Walks UTF-8 text once from left to right, lowering ASCII by arithmetic and other code points
 * through ICU.
 */
#include "x/kelvo/drv/mongodrv/lower.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kelvo::mongodrv {

std::string Lower(std::string_view text) {
  std::string out;
  // A first guess, not a bound: U+023A takes two bytes but its lower case U+2C65 takes three.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    // ASCII needs no table.
    if (bytes[i] < 0x80) {
      const char c = text[static_cast<std::size_t>(i++)];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      continue;
    }
    // Saved because U8_NEXT moves i, and the ill-formed branch needs the whole skipped range.
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // An ill-formed sequence: U8_NEXT stepped over it; keep its bytes as they are.
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    // This macro checks no bounds; U8_MAX_LENGTH leaves room for the longest encoding.
    U8_APPEND_UNSAFE(buffer, n, static_cast<std::uint32_t>(u_tolower(c)));
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace kelvo::mongodrv
