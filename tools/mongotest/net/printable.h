// Client text made safe for the log: a client chooses the bytes of a section name or a
// command, and those must neither move the terminal's cursor, recolour it, nor start a
// log line of their own.
#pragma once

#include <string>
#include <string_view>

namespace mongotest {

// `text` with every control character (C0, DEL, and C1 written as UTF-8), every byte
// that is not part of well-formed UTF-8, and the backslash written as \xNN (the
// backslash as \\). Other text, UTF-8 included, stays as it is.
std::string Printable(std::string_view text);

}  // namespace mongotest
