// The one well-formedness rule for UTF-8 that the JSON writer and the test server's log
// text share, so that both agree byte for byte on what counts as valid.
//
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::text {

// The length (2 to 4) of the well-formed UTF-8 sequence at the front of `text`, whose
// first byte is 0x80 or above, or 0 when none starts there. Overlong forms, surrogates
// and code points above U+10FFFF are not well-formed (RFC 3629, section 4). Callers
// that replace or escape ill-formed input do so one byte at a time.
constexpr std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  // The range the second byte must fall in, after the lead byte.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace platform::text
