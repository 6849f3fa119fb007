// Identifiers of new users: random version-4 UUIDs.
#pragma once

#include <string>

namespace core::usersvc {

// A new random version-4 UUID in canonical text form: 36 characters, lower-case
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by "-". The random bits come
// from the system's random source. A failing source cannot be worked around: throws
// platform::Failure with its text. Safe on any thread.
[[nodiscard]] std::string NewID();

}  // namespace core::usersvc
