// Lower-casing of keys and field names, by the Unicode simple case mapping.
//
//   Lower("Accounts.Data") == "accounts.data"
//   Lower("ÄÖ") == "äö"          // one code point for one code point, never longer texts
//
// Bytes that are not well-formed UTF-8 are copied unchanged, so a key of any bytes has a
// lower-case form. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::mongodrv {

[[nodiscard]] std::string Lower(std::string_view text);

}  // namespace kelvo::mongodrv
