/*
 * Writes values into a BSON document by recursion over two overloads of Put: one visits the
 * alternatives of a Value, the other follows a type description to data in memory, and they hand
 * over to each other where one kind holds the other. Containers open a child document through
 * PutChild and call Put again for their entries. A Path on the stack grows by one step per entry,
 * so a refusal deep down can name the whole way. The first failure stops the work and is passed up
 * unchanged, leaving in the document what was already written. AppendValue adds one keyed value;
 * EncodeDocument writes the entries straight into the caller's document.
 */
#include "x/kelvo/drv/mongodrv/encode.h"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "platform/reflect/tags.h"
#include "x/kelvo/drv/mongodrv/detail/names.h"

namespace kelvo::mongodrv {

namespace {

using detail::Path;
using platform::reflect::ConstRef;
using platform::reflect::FieldInfo;
using platform::reflect::Kind;
using platform::reflect::TypeInfo;

// The path text is built only here, once a failure is certain, by walking from `at` up through its
// parents.
Error Refuse(const Path& at, std::string_view reason) {
  return Error(platform::ErrorKind::kInvalidValue,
               fmt::format("BSON cannot hold field \"{}\": {}", detail::PathText(&at), reason));
}

// libbson's append functions answer false only when the document would outgrow its
// size limit.
Error Appended(bool ok, const Path& at) {
  return ok ? Error() : Refuse(at, "the document would exceed the largest BSON size");
}

// libbson takes lengths as int. Passing one explicitly matters because the keys are views, which
// need not end in a NUL.
int KeyLength(std::string_view key) { return static_cast<int>(key.size()); }

// Keys come from callers' samples and maps; field names come from the program's own
// records and are not checked again.
Error CheckKey(const Path& at) {
  // IsUtf8 with allow_nul false would refuse a NUL as well; testing for it first gives that case
  // its own reason in the message.
  if (at.key.find('\0') != std::string_view::npos) return Refuse(at, "its key holds a NUL byte");
  if (!detail::IsUtf8(at.key, false)) return Refuse(at, "its key is not valid UTF-8");
  return {};
}

Error PutInt32(bson_t* doc, const Path& at, std::int32_t v) {
  return Appended(bson_append_int32(doc, at.key.data(), KeyLength(at.key), v), at);
}
Error PutInt64(bson_t* doc, const Path& at, std::int64_t v) {
  return Appended(bson_append_int64(doc, at.key.data(), KeyLength(at.key), v), at);
}
Error PutNull(bson_t* doc, const Path& at) {
  return Appended(bson_append_null(doc, at.key.data(), KeyLength(at.key)), at);
}
// `width` is the size of the source type in bytes. A uint32 of 7 becomes an int32 and one of
// 4000000000 an int64, while a uint64 of 3 fails the width test and becomes an int64, so a uint64
// has the same BSON type at any value that is accepted.
Error PutUnsigned(bson_t* doc, const Path& at, std::uint64_t v, std::size_t width) {
  constexpr auto kInt32Max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A 32-bit unsigned number above the int32 range keeps its value in an int64.
  if (width <= 4 && v <= kInt32Max) return PutInt32(doc, at, static_cast<std::int32_t>(v));
  if (v <= kInt64Max) return PutInt64(doc, at, static_cast<std::int64_t>(v));
  return Refuse(at, fmt::format("uint64 {} is above the int64 range", v));
}
Error PutText(bson_t* doc, const Path& at, std::string_view text) {
  // BSON strings carry their length, so a NUL inside the text is kept.
  if (!detail::IsUtf8(text, true)) return Refuse(at, "its text is not valid UTF-8");
  return Appended(
      bson_append_utf8(doc, at.key.data(), KeyLength(at.key), text.data(), KeyLength(text)), at);
}

// Appends a document (or an array) under `at` and lets `fill` write its entries. The
// child is closed even after a failure, so the parent stays well-formed.
// Kept out of line: bson_t is over-aligned, and a caller that held one would realign
// its stack on every call.
template <class Fill>
[[gnu::noinline]] Error PutChild(bson_t* doc, const Path& at, bool array, Fill&& fill) {
  // The begin call sets up `child`; until the matching end call, entries go to the child and the
  // parent must not be appended to.
  bson_t child;
  const bool begun =
      array ? bson_append_array_begin(doc, at.key.data(), KeyLength(at.key), &child)
            : bson_append_document_begin(doc, at.key.data(), KeyLength(at.key), &child);
  // No child was opened, so there is nothing to close.
  if (!begun) return Appended(false, at);
  Error err = fill(&child);
  const bool ended =
      array ? bson_append_array_end(doc, &child) : bson_append_document_end(doc, &child);
  // The error from `fill` goes first, since it names the entry that failed, while a failed close
  // can only name the container.
  if (err) return err;
  return Appended(ended, at);
}

// Array keys "0", "1", ... as libbson writes them, without allocating.
class IndexKey {
 public:
  // libbson may point `key` at a constant of its own or at buffer_, so the view is good only while
  // this object lives. Sixteen bytes hold the ten digits of the largest uint32 and a NUL.
  explicit IndexKey(std::size_t i) {
    const char* key = nullptr;
    const std::size_t n =
        bson_uint32_to_string(static_cast<std::uint32_t>(i), &key, buffer_, sizeof buffer_);
    key_ = std::string_view(key, n);
  }
  [[nodiscard]] std::string_view get() const { return key_; }

 private:
  char buffer_[16];
  std::string_view key_;
};

// Declared ahead because the container helpers below call Put and Put calls them.
Error Put(bson_t* doc, const Path& at, const Value& value);
Error Put(bson_t* doc, const Path& at, ConstRef value);

// `parent` is null when the entries belong to the top document. Each key is checked before its
// value is written, and `at` stays on the stack while Put descends, so deeper steps can point to
// it.
Error PutEntries(bson_t* doc, const M& sample, const Path* parent) {
  for (const auto& [key, value] : sample) {
    const Path at{parent, key};
    if (Error err = CheckKey(at)) return err;
    if (Error err = Put(doc, at, value)) return err;
  }
  return {};
}

// Serves both SampleList and ValueList. A sample in a SampleList is an M and not a Value, so its
// document is opened here; the elements of a ValueList go through Put.
template <class List>
Error PutElements(bson_t* array, const List& list, const Path* parent) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // `key` must outlive the call that writes the element, as `at` only views its characters.
    const IndexKey key(i);
    const Path at{parent, key.get()};
    if constexpr (std::is_same_v<typename List::value_type, M>) {
      Error err = PutChild(array, at, false,
                           [&](bson_t* child) { return PutEntries(child, list[i], &at); });
      if (err) return err;
    } else {
      if (Error err = Put(array, at, list[i])) return err;
    }
  }
  return {};
}

// The StoredKey and the temporary Path both last until Put has returned, which covers the whole
// descent into the field.
Error PutFields(bson_t* doc, ConstRef record, const Path* parent) {
  for (const FieldInfo& field : record.type->record->fields) {
    const detail::StoredKey name(field);
    if (Error err = Put(doc, Path{parent, name.get()}, field.Get(record.ptr))) return err;
  }
  return {};
}

// The element description is shared by the entire list, so it is fetched once and paired with the
// address of each element in turn.
Error PutListElements(bson_t* array, ConstRef list, const Path* parent) {
  const platform::reflect::ListOps& ops = *list.type->list;
  const TypeInfo& element = ops.element();
  const std::size_t n = ops.size(list.ptr);
  for (std::size_t i = 0; i < n; ++i) {
    const IndexKey key(i);
    if (Error err = Put(array, Path{parent, key.get()}, ConstRef{&element, ops.at(list.ptr, i)})) {
      return err;
    }
  }
  return {};
}

// Needs a map with text keys, because read_text is called on the key; callers test HasTextKeys
// first.
Error PutMapEntries(bson_t* doc, ConstRef map, const Path* parent) {
  Error failure;
  platform::reflect::ForEachEntry(map, [&](ConstRef key, ConstRef value) {
    // The callback has no way to end the iteration, so after a failure the remaining entries are
    // passed over and the first error is kept.
    if (failure) return;
    const Path at{parent, key.type->scalar->read_text(key.ptr)};
    failure = CheckKey(at);
    if (!failure) failure = Put(doc, at, value);
  });
  return failure;
}

bool HasTextKeys(const TypeInfo& map) { return map.map->key().kind == Kind::kText; }

// The order of the branches matters: bool is also an integral type and has to be taken before the
// integer branches.
Error Put(bson_t* doc, const Path& at, const Value& value) {
  return value.Visit([&](const auto& v) -> Error {
    using V = std::remove_cvref_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::nullptr_t>) {
      return PutNull(doc, at);
    } else if constexpr (std::is_same_v<V, bool>) {
      return Appended(bson_append_bool(doc, at.key.data(), KeyLength(at.key), v), at);
    } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
      if constexpr (sizeof(V) <= 4) {
        return PutInt32(doc, at, v);
      } else {
        return PutInt64(doc, at, v);
      }
    } else if constexpr (std::is_integral_v<V>) {
      return PutUnsigned(doc, at, v, sizeof(V));
    } else if constexpr (std::is_floating_point_v<V>) {
      return Appended(
          bson_append_double(doc, at.key.data(), KeyLength(at.key), static_cast<double>(v)), at);
    } else if constexpr (std::is_same_v<V, std::string>) {
      return PutText(doc, at, v);
    } else if constexpr (std::is_same_v<V, M>) {
      return PutChild(doc, at, false, [&](bson_t* child) { return PutEntries(child, v, &at); });
    } else if constexpr (std::is_same_v<V, SampleList> || std::is_same_v<V, ValueList>) {
      return PutChild(doc, at, true, [&](bson_t* child) { return PutElements(child, v, &at); });
    } else {
      // What remains wraps a value of a described type, and its reference goes to the other
      // overload under the same path.
      return Put(doc, at, v.ref());
    }
  });
}

Error Put(bson_t* doc, const Path& at, ConstRef value) {
  const TypeInfo& type = *value.type;
  // A Value inside a record, list or map goes back to the visiting overload, ahead of any look at
  // its kind.
  if (detail::IsValue(type)) return Put(doc, at, *static_cast<const Value*>(value.ptr));
  const platform::reflect::ScalarOps* scalar = type.scalar;
  switch (type.kind) {
    case Kind::kBool:
      return Appended(
          bson_append_bool(doc, at.key.data(), KeyLength(at.key), scalar->read_bool(value.ptr)),
          at);
    case Kind::kSigned: {
      const std::int64_t v = scalar->read_signed(value.ptr);
      return type.width <= 4 ? PutInt32(doc, at, static_cast<std::int32_t>(v))
                             : PutInt64(doc, at, v);
    }
    case Kind::kUnsigned:
      return PutUnsigned(doc, at, scalar->read_unsigned(value.ptr), type.width);
    case Kind::kFloat:
      return Appended(
          bson_append_double(doc, at.key.data(), KeyLength(at.key), scalar->read_float(value.ptr)),
          at);
    case Kind::kText:
      return PutText(doc, at, scalar->read_text(value.ptr));
    case Kind::kRecord:
      return PutChild(doc, at, false, [&](bson_t* child) { return PutFields(child, value, &at); });
    case Kind::kList:
      // An absent list is stored as null, whereas a present one with no elements opens and closes
      // an empty array.
      if (!type.list->present(value.ptr)) return PutNull(doc, at);
      return PutChild(doc, at, true,
                      [&](bson_t* child) { return PutListElements(child, value, &at); });
    case Kind::kMap:
      // The key type is tested before presence, so a map keyed by numbers is refused even when it
      // is absent.
      if (!HasTextKeys(type)) {
        return Refuse(at, fmt::format("a map keyed by {} has no BSON form",
                                      detail::TypeName(type.map->key())));
      }
      if (!type.map->present(value.ptr)) return PutNull(doc, at);
      return PutChild(doc, at, false,
                      [&](bson_t* child) { return PutMapEntries(child, value, &at); });
    case Kind::kPointer: {
      const void* target = type.pointer->deref(value.ptr);
      if (!target) return PutNull(doc, at);
      // The target is written under the same `at`, so a reference adds no step to the path.
      // References to references unwind through the same recursion.
      return Put(doc, at, ConstRef{&type.pointer->pointee(), target});
    }
    case Kind::kOther:
      break;
  }
  return Refuse(at, fmt::format("a value of type {} has no BSON form", detail::TypeName(type)));
}

Error NotADocument(std::string_view what) {
  return Error(platform::ErrorKind::kInvalidValue,
               fmt::format("BSON cannot hold {} as a document", what));
}

}  // namespace

// The key is checked before anything is appended, so a bad key leaves `doc` as it was.
Error AppendValue(bson_t* doc, std::string_view key, const Value& value) {
  const Path at{nullptr, key};
  if (Error err = CheckKey(at)) return err;
  return Put(doc, at, value);
}

// No child is opened: entries land in `doc` itself, and the null parent makes paths start at the
// entry's own key. Lists come out as keys "0", "1" and so on.
Error EncodeDocument(const Value& document, bson_t* doc) {
  if (const M* sample = document.If<M>()) return PutEntries(doc, *sample, nullptr);
  if (const auto* samples = document.If<SampleList>()) return PutElements(doc, *samples, nullptr);
  if (const auto* values = document.If<ValueList>()) return PutElements(doc, *values, nullptr);
  if (const auto* other = document.If<Opaque>()) return EncodeDocument(other->ref(), doc);
  return NotADocument(detail::KindName(document));
}

// Unlike Put, this accepts only what has entries of its own. Scalars and maps without text keys
// reach the refusal at the end, which names the type.
Error EncodeDocument(ConstRef document, bson_t* doc) {
  const TypeInfo& type = *document.type;
  if (detail::IsValue(type)) return EncodeDocument(*static_cast<const Value*>(document.ptr), doc);
  switch (type.kind) {
    case Kind::kRecord:
      return PutFields(doc, document, nullptr);
    case Kind::kMap:
      if (!HasTextKeys(type)) break;
      return PutMapEntries(doc, document, nullptr);
    case Kind::kList:
      return PutListElements(doc, document, nullptr);
    case Kind::kPointer: {
      const void* target = type.pointer->deref(document.ptr);
      // There is no key to store a null under at this level, so a null reference is refused here,
      // though Put would write it as null.
      if (!target) return NotADocument("a null reference");
      return EncodeDocument(ConstRef{&type.pointer->pointee(), target}, doc);
    }
    default:
      break;
  }
  return NotADocument(detail::TypeName(type));
}

}  // namespace kelvo::mongodrv
