#include "platform/json/quote.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/text/utf8.h"

namespace platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The ASCII bytes that are copied as they are; false for every byte from 0x80, so that
// one lookup per byte tells plain text from all the rest.
constexpr std::array<bool, 256> MakeSafeTable() {
  std::array<bool, 256> safe{};
  for (std::size_t c = 0x20; c < 0x80; ++c) safe[c] = true;
  safe['"'] = safe['\\'] = safe['<'] = safe['>'] = safe['&'] = false;
  return safe;
}
constexpr std::array<bool, 256> kSafe = MakeSafeTable();

bool IsSafeAscii(char c) { return kSafe[static_cast<unsigned char>(c)]; }

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

// The length of the leading run of `text` that is copied as it is and ASCII.
std::size_t SafeAsciiPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSafeAscii(text[i])) ++i;
  return i;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  const std::size_t safe = SafeAsciiPrefix(text);
  if (safe == text.size()) {
    // The usual text needs no escape: quotes and text go in with one growth of `out`.
    const std::size_t at = out.size();
    out.resize(at + text.size() + 2);
    char* const quoted = out.data() + at;
    quoted[0] = '"';
    if (!text.empty()) std::memcpy(quoted + 1, text.data(), text.size());
    quoted[text.size() + 1] = '"';
    return;
  }
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = safe;
  while (i < text.size()) {
    if (IsSafeAscii(text[i])) {
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.append(text.data() + run, i - run);
      AppendAsciiEscape(out, c);
      run = ++i;
      continue;
    }
    const std::size_t length = platform::text::Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out.append(text.data() + run, i - run);
      out += "\\ufffd";
      run = ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out.append(text.data() + run, i - run);
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      run = i += 3;
      continue;
    }
    i += length;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

}  // namespace platform::json
