// Field tags: what a record says about each of its fields besides name and type.
//
// A record type lists its tags once, next to its BOOST_DESCRIBE_STRUCT, by field name:
//
//   struct User { std::string ID; std::string Name; };
//   BOOST_DESCRIBE_STRUCT(User, (), (ID, Name))
//   PLATFORM_REFLECT_TAGS(User, {"ID", {.kelvo = ",omitempty", .stored = "_id"}},
//                               {"Name", {.kelvo = ",omitempty"}})
//
// A field the table leaves out has no tags. A name in the table that is not a described
// field of the record is a compile error (see record.h), so a typo cannot go unnoticed.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::reflect {

// The tags of one field; an empty text means the tag is absent. New consumers add a
// member here.
struct Tags {
  // The query library's option text: "key,omitempty".
  std::string_view kelvo{};
  // The field's name in a stored document; when empty, the lower-cased field name.
  std::string_view stored{};
};

// One entry of a record's tag table.
struct FieldTag {
  std::string_view field{};
  Tags tags{};
};

// The name a field is stored under: its `stored` tag, else its own name in lower case.
[[nodiscard]] std::string StoredName(std::string_view field_name, const Tags& tags);

}  // namespace platform::reflect

// Declares the tag table of `Type`; put it in the namespace of `Type`, after its
// BOOST_DESCRIBE_STRUCT. Found by argument-dependent lookup on `Type**`.
#define PLATFORM_REFLECT_TAGS(Type, ...)                                \
  [[maybe_unused]] constexpr auto platform_reflect_tags(Type**) {       \
    return std::to_array<::platform::reflect::FieldTag>({__VA_ARGS__}); \
  }
