/*
 * Copies text in one left-to-right pass, taking a whole UTF-8 sequence at a time and replacing
 * bytes unfit for a log with visible escapes.
 */
#include "tools/mongotest/net/printable.h"

#include <cstdint>

#include <fmt/format.h>

#include "platform/text/utf8.h"

namespace mongotest {
namespace {

void AppendEscaped(std::string& out, uint8_t byte) { out += fmt::format("\\x{:02x}", byte); }

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<uint8_t>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : platform::text::Utf8SequenceLength(text.substr(i));
    // Doubled so that a literal \x1b typed by the client cannot be mistaken for an escape written
    // here.
    if (byte == '\\') {
      out += "\\\\";
      ++i;
    } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
      AppendEscaped(out, byte);
      // Skips one byte only, so the scan tries again right after it: a cut E2 82 comes out as
      // \xe2\x82.
      ++i;
    } else if (length == 2 && byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: the C1 controls, among them the one-byte CSI.
      AppendEscaped(out, byte);
      AppendEscaped(out, static_cast<uint8_t>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace mongotest
