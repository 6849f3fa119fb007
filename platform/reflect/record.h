// Records: structs that describe their fields, in declaration order, to generic code.
//
// A record is a struct with BOOST_DESCRIBE_STRUCT and, optionally, PLATFORM_REFLECT_TAGS
// (tags.h). Only the record's own public data members take part; bases do not.
//
//   ForEachField(user, [](const FieldMeta& meta, const auto& value) { ... });
//
// This is the compile-time form. type.h builds the type-erased view from it.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include "platform/reflect/tags.h"

namespace platform::reflect {

// A struct that describes its members with BOOST_DESCRIBE_STRUCT.
template <class T>
concept Record = std::is_class_v<T> && boost::describe::has_describe_members<T>::value;

template <Record T>
using FieldDescriptors = boost::describe::describe_members<T, boost::describe::mod_public>;

// What ForEachField tells about a field besides its value.
struct FieldMeta {
  std::string_view name;
  Tags tags;
};

namespace detail {

template <class T>
concept HasTagTable = requires(T** p) {
  platform_reflect_tags(p);
};

// True when every name in T's tag table is a described field of T.
template <Record T>
constexpr bool TagTableNamesFields() {
  if constexpr (HasTagTable<T>) {
    constexpr auto table = platform_reflect_tags(static_cast<T**>(nullptr));
    for (const FieldTag& entry : table) {
      bool found = false;
      boost::mp11::mp_for_each<FieldDescriptors<T>>(
          [&](auto d) { found = found || std::string_view(d.name) == entry.field; });
      if (!found) return false;
    }
  }
  return true;
}

}  // namespace detail

// The tags of T's field `name`; no tags when T has no table or the table leaves it out.
template <Record T>
constexpr Tags TagsOf(std::string_view name) {
  static_assert(detail::TagTableNamesFields<T>(),
                "PLATFORM_REFLECT_TAGS names a field that the record does not describe");
  if constexpr (detail::HasTagTable<T>) {
    for (const FieldTag& entry : platform_reflect_tags(static_cast<T**>(nullptr))) {
      if (entry.field == name) return entry.tags;
    }
  }
  return {};
}

template <Record T>
constexpr std::size_t kFieldCount = boost::mp11::mp_size<FieldDescriptors<T>>::value;

// Calls f(meta, value) for each field of `record`, in declaration order; `value` is a
// reference to the field, const when `record` is.
template <class R, class F>
requires Record<std::remove_const_t<R>>
void ForEachField(R& record, F&& f) {
  using T = std::remove_const_t<R>;
  boost::mp11::mp_for_each<FieldDescriptors<T>>([&](auto d) {
    f(FieldMeta{d.name, TagsOf<T>(d.name)}, record.*d.pointer);
  });
}

}  // namespace platform::reflect
