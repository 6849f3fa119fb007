// The type-erased view of values: one TypeInfo per C++ type, made once, that lets code
// which does not know the type read and write a value of it through a `void*`.
//
//   const TypeInfo& t = TypeOf<User>();          // t.kind == Kind::kRecord
//   for (const FieldInfo& f : t.record->fields) {
//     ConstRef field = f.Get(&user);              // name, tags and typed access
//     if (field.type->kind == Kind::kText) use(field.type->scalar->read_text(field.ptr));
//   }
//
// Kinds and the C++ types behind them:
//   kBool bool; kSigned/kUnsigned integers and enums (with their width); kFloat float,
//   double; kText std::string; kRecord described structs (record.h); kList std::vector,
//   std::optional<std::vector>, std::array (fixed); kMap std::map, std::unordered_map and
//   their std::optional; kPointer T*, std::shared_ptr<T>; kOther everything else (no
//   access but `copy`, `equal` and `is_default`; `cpp_type` tells what it is).
//
// A TypeInfo lives for the whole process and may be read from any thread. A ConstRef or
// MutRef is a view: the value it points to must outlive it.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/reflect/record.h"

namespace platform::reflect {

enum class Kind {
  kBool,
  kSigned,
  kUnsigned,
  kFloat,
  kText,
  kRecord,
  kList,
  kMap,
  kPointer,
  kOther
};

struct TypeInfo;
// Reached through a function so that a record may hold a list of its own type.
using TypeFn = const TypeInfo& (*)();

struct ConstRef {
  const TypeInfo* type = nullptr;
  const void* ptr = nullptr;
};
struct MutRef {
  const TypeInfo* type = nullptr;
  void* ptr = nullptr;
  operator ConstRef() const { return {type, ptr}; }  // NOLINT: a view may always be read
};

// Access to bool, numbers and text; only the members of the value's kind are set.
struct ScalarOps {
  bool (*read_bool)(const void*) = nullptr;
  void (*write_bool)(void*, bool) = nullptr;
  std::int64_t (*read_signed)(const void*) = nullptr;
  bool (*write_signed)(void*, std::int64_t) = nullptr;  // false: out of the type's range
  std::uint64_t (*read_unsigned)(const void*) = nullptr;
  bool (*write_unsigned)(void*, std::uint64_t) = nullptr;  // false: out of range
  double (*read_float)(const void*) = nullptr;
  void (*write_float)(void*, double) = nullptr;
  std::string_view (*read_text)(const void*) = nullptr;  // valid while the value lives
  void (*write_text)(void*, std::string_view) = nullptr;
};

struct FieldInfo {
  std::string_view name;
  Tags tags;
  TypeFn type;
  const void* (*get)(const void* record);
  void* (*get_mut)(void* record);

  [[nodiscard]] ConstRef Get(const void* record) const { return {&type(), get(record)}; }
  [[nodiscard]] MutRef Get(void* record) const { return {&type(), get_mut(record)}; }
};

struct RecordOps {
  std::span<const FieldInfo> fields;  // in declaration order
};

struct ListOps {
  TypeFn element;
  bool optional;  // std::optional<std::vector<T>>: absent is a value of its own
  bool fixed;     // std::array<T, N>: its length never changes, append is null
  bool (*present)(const void*);
  std::size_t (*size)(const void*);             // 0 when absent
  const void* (*at)(const void*, std::size_t);  // a present list, i < size
  void* (*at_mut)(void*, std::size_t);
  // Appends a default element, making an absent list present; returns the element.
  void* (*append)(void*);
  void (*make_present)(void*);  // an absent list becomes present and empty
  void (*reset)(void*);         // back to absent (optional) or empty
  // Drops the elements from position n on; null for a fixed-length array.
  void (*truncate)(void*, std::size_t n);
};

struct MapOps {
  TypeFn key;
  TypeFn mapped;
  bool optional;
  bool (*present)(const void*);
  std::size_t (*size)(const void*);
  // Calls visit(ctx, key, value) for each entry, in the map's own order.
  void (*for_each)(const void* map, void* ctx,
                   void (*visit)(void* ctx, const void* key, const void* value));
  // Only for text keys, else null: the value slot under `key`, set to its default (an
  // earlier value under the same key is dropped); makes an absent map present.
  void* (*emplace)(void* map, std::string_view key);
  void (*make_present)(void*);
  void (*reset)(void*);
};

struct PointerOps {
  TypeFn pointee;
  const void* (*deref)(const void*);  // null for a null pointer
};

struct TypeInfo {
  Kind kind;
  const std::type_info* cpp_type;
  std::size_t width;  // bytes, for numbers; 0 otherwise
  // A heap copy of a value, for carrying it unchanged; null when T cannot be copied.
  std::shared_ptr<const void> (*copy)(const void*);
  // Null when T has no ==.
  bool (*equal)(const void*, const void*);
  // True when the value equals T{}; null when T cannot tell.
  bool (*is_default)(const void*);
  const ScalarOps* scalar;
  const RecordOps* record;
  const ListOps* list;
  const MapOps* map;
  const PointerOps* pointer;

  template <class T>
  [[nodiscard]] bool Is() const {
    return *cpp_type == typeid(T);
  }
};

template <class T>
const TypeInfo& TypeOf();

template <class T>
ConstRef RefOf(const T& value) {
  return {&TypeOf<T>(), &value};
}
template <class T>
MutRef RefOf(T& value) {
  return {&TypeOf<T>(), &value};
}

// Calls f(ConstRef key, ConstRef value) for each entry of the map `map`.
template <class F>
void ForEachEntry(ConstRef map, F&& f) {
  const MapOps& ops = *map.type->map;
  const TypeInfo& key_type = ops.key();
  const TypeInfo& mapped_type = ops.mapped();
  struct Context {
    F* f;
    const TypeInfo* key_type;
    const TypeInfo* mapped_type;
  } ctx{&f, &key_type, &mapped_type};
  ops.for_each(map.ptr, &ctx, [](void* c, const void* key, const void* value) {
    auto* context = static_cast<Context*>(c);
    (*context->f)(ConstRef{context->key_type, key}, ConstRef{context->mapped_type, value});
  });
}

}  // namespace platform::reflect

#include "platform/reflect/detail/type_impl.h"
