// Indented JSON text of any value that platform/reflect describes.
//
//   const std::string_view omit[] = {"pwd"};
//   const json::Layout layout{.prefix = " ", .indent = " ", .omit_keys = omit};
//   std::string body;
//   if (platform::Error err = json::AppendIndented(body, users, layout)) { ... }
//
// Values:
//   - a record: an object of its fields in declaration order, under the fields' names;
//   - a list (std::vector, std::array, std::optional<std::vector>): an array;
//   - a map with text or integer keys: an object, keys in ascending byte order of
//     their text;
//   - text: quoted and escaped as quote.h says; bool: true or false; integers in
//     decimal; floating point in the shortest form that reads back as the same value,
//     in exponent form below 1e-6 and from 1e21 on;
//   - an absent optional list or map, a null pointer: null; a pointer: its target.
// A member whose key is one of `omit_keys`, a map entry or a record field, is left out
// at every level; an object that is left with no member is written {}.
//
// Layout: the text begins with the value itself. Every element of an array and every
// member of an object begins a new line made of `prefix` and one `indent` per level of
// nesting (the top-level value is at level 0, its elements at level 1). A member is its
// quoted key, ": " and its value; a comma ends each element or member that another
// follows. A closing bracket stands on a line of its own at the level of what it
// closes. An empty array or object is written [] or {} in place. No newline follows
// the value.
//
// The text is written in one pass into the caller's buffer. A pure function, safe on
// any thread while the value is not changed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/reflect/type.h"

namespace platform::json {

struct Layout {
  std::string_view prefix{};
  std::string_view indent{};
  // Keys left out of every object, at every level. The caller keeps them alive.
  std::span<const std::string_view> omit_keys{};
};

// Appends the JSON text of `value` to `out`. Fails for a value that JSON cannot carry
// (NaN or an infinity, a map whose keys are neither text nor integers, a type that
// platform/reflect gives no access to), and then leaves `out` as it was.
[[nodiscard]] Error AppendIndented(std::string& out, reflect::ConstRef value, const Layout& layout);

template <class T>
[[nodiscard]] Error AppendIndented(std::string& out, const T& value, const Layout& layout) {
  return AppendIndented(out, reflect::RefOf(value), layout);
}

}  // namespace platform::json
