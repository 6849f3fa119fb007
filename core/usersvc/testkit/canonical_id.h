// The shape every user ID has, for the tests of NewID and of the stored demo users.
// Header only; a pure function, safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace core::usersvc::testkit {

// True for 36 characters of canonical version-4 UUID text in lower case: "-" at offsets
// 8, 13, 18 and 23, "4" at 14, one of 8, 9, a, b at 19, hexadecimal digits elsewhere.
inline bool IsCanonicalV4(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

}  // namespace core::usersvc::testkit
