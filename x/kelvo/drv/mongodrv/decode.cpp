/*
 * Reads a stored BSON document into a type-erased target by walking libbson iterators and writing
 * through the reflection operations of the target's type. DecodeDocument picks the top-level
 * shape; GetFields, GetMapEntries and GetListElements walk a container and call Get for its
 * entries, and Get returns to them for nested data. A slot of type Value goes through GetValue
 * instead, where the stored type decides what is built. Path nodes sit on the call stack, linked
 * to their parents, and become text when a failure is reported. The first failure ends the walk,
 * and what was written into a record, list or map by then stays there.
 */
#include "x/kelvo/drv/mongodrv/decode.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "x/kelvo/drv/mongodrv/detail/names.h"
#include "x/kelvo/value.h"

namespace kelvo::mongodrv {

namespace {

using detail::Path;
using platform::reflect::FieldInfo;
using platform::reflect::Kind;
using platform::reflect::MutRef;
using platform::reflect::TypeInfo;

// Takes the held type as text because GetValue has no TypeInfo at hand and passes "Value".
Error Mismatch(const Path& at, bson_type_t stored, std::string_view held) {
  return Error(platform::ErrorKind::kDecoding,
               fmt::format("cannot decode field \"{}\": stored {}, the record holds {}",
                           detail::PathText(&at), detail::BsonTypeName(stored), held));
}
Error Mismatch(const Path& at, bson_type_t stored, const TypeInfo& held) {
  return Mismatch(at, stored, detail::TypeName(held));
}
// For a number whose stored type is acceptable but whose value is not, so the message carries the
// value too, as in "stored int32 200 does not fit in int8".
template <class Number>
Error OutOfRange(const Path& at, bson_type_t stored, Number value, const TypeInfo& held) {
  return Error(platform::ErrorKind::kDecoding,
               fmt::format("cannot decode field \"{}\": stored {} {} does not fit in {}",
                           detail::PathText(&at), detail::BsonTypeName(stored), value,
                           detail::TypeName(held)));
}

// Views the key inside the document's own bytes without copying it, so it must not outlive them.
std::string_view Key(const bson_iter_t* it) { return {bson_iter_key(it), bson_iter_key_len(it)}; }

// The walk of the document or array that `it` went through stopped at bytes that are
// not well-formed BSON rather than at its end: what was read is only a part.
Error CutShort(const bson_iter_t& it, const Path* container) {
  // bson_iter_next returns false both at the end and at malformed bytes, and err_off tells the two
  // apart. Each loop over an iterator therefore has to finish with this check, or a damaged
  // document would pass as a shorter one.
  if (it.err_off == 0) return {};
  // A null container stands for the top-level document, which has no path to name.
  if (!container) return NotWellFormedDocument();
  return Error(platform::ErrorKind::kDecoding,
               fmt::format("cannot decode field \"{}\": the stored value is not well-formed",
                           detail::PathText(container)));
}

// The field's stored name equals `key`, compared without building the name.
bool StoredNameIs(const FieldInfo& field, std::string_view key) {
  // An explicit stored name must match exactly and replaces the field's own name, which then no
  // longer matches.
  if (!field.tags.stored.empty()) return field.tags.stored == key;
  if (field.name.size() != key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // The field's letters are lowered but the key's are not: a field Name without a tag matches
    // "name" and refuses "Name". Letters outside A to Z are compared as they are.
    char c = field.name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != key[i]) return false;
  }
  return true;
}

// A double that is a whole number in [low, high), so that it converts exactly.
bool Whole(double d, double low, double high) { return std::trunc(d) == d && d >= low && d < high; }
// 2^63 and 2^64 are exact as doubles and serve as exclusive upper bounds. The largest int64, 2^63
// - 1, has no double of its own and would round up to 2^63, so an inclusive bound would let
// through a number whose cast is undefined.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Declared ahead because Get and the container readers call each other.
Error Get(bson_iter_t* it, const Path& at, MutRef slot);
Error GetValue(bson_iter_t* it, const Path& at, Value& out);

// A null parent marks the top-level document. Fields that the walk doesn't meet are not touched,
// so the caller decides what they hold beforehand.
Error GetFields(bson_iter_t* it, MutRef record, const Path* parent) {
  const auto fields = record.type->record->fields;
  const std::size_t n = fields.size();
  // Documents written from a record hold its fields in order, so the search starts
  // right after the last field found.
  std::size_t next = 0;
  while (bson_iter_next(it)) {
    const std::string_view key = Key(it);
    const FieldInfo* field = nullptr;
    for (std::size_t k = 0; k < n; ++k) {
      // The search wraps round: with three fields and next at 3, the first one tried is (3 + 0) %
      // 3 = 0. A repeated or out-of-order key is therefore still found, in at most n steps. With
      // no fields the loop body doesn't run, so there is no division by zero.
      const std::size_t j = (next + k) % n;
      if (StoredNameIs(fields[j], key)) {
        field = &fields[j];
        next = j + 1;
        break;
      }
    }
    if (!field) continue;
    if (Error err = Get(it, Path{parent, key}, field->Get(record.ptr))) return err;
  }
  return CutShort(*it, parent);
}

Error GetMapEntries(bson_iter_t* it, MutRef map, const Path* parent) {
  const platform::reflect::MapOps& ops = *map.type->map;
  const TypeInfo& mapped = ops.mapped();
  // Old entries are dropped first, and the map is made present before the loop, so a stored {}
  // gives an empty map and not an absent one.
  ops.reset(map.ptr);
  ops.make_present(map.ptr);
  while (bson_iter_next(it)) {
    const std::string_view key = Key(it);
    if (Error err = Get(it, Path{parent, key}, MutRef{&mapped, ops.emplace(map.ptr, key)})) {
      return err;
    }
  }
  return CutShort(*it, parent);
}

// A list of fixed size is overwritten in place, and elements beyond a shorter stored array keep
// what they held. Other lists are emptied, made present and then grown element by element.
Error GetListElements(bson_iter_t* it, const Path& at, MutRef list) {
  const platform::reflect::ListOps& ops = *list.type->list;
  const TypeInfo& element = ops.element();
  if (!ops.fixed) {
    ops.reset(list.ptr);
    ops.make_present(list.ptr);
  }
  std::size_t i = 0;
  while (bson_iter_next(it)) {
    void* slot = nullptr;
    if (ops.fixed) {
      // Checked before the slot is taken: with a size of 2, the third stored element arrives with
      // i at 2 and is refused after the first two have been written.
      if (i >= ops.size(list.ptr)) {
        return Error(
            platform::ErrorKind::kDecoding,
            fmt::format(
                "cannot decode field \"{}\": the stored array is longer than the record's {}",
                detail::PathText(&at), ops.size(list.ptr)));
      }
      slot = ops.at_mut(list.ptr, i);
    } else {
      // The slot is filled before the next append, which may move the elements and leave this
      // pointer dangling.
      slot = ops.append(list.ptr);
    }
    ++i;
    // The path takes the array's stored key, which for BSON arrays is the index as text, and so
    // yields names such as "places.1.city".
    if (Error err = Get(it, Path{&at, Key(it)}, MutRef{&element, slot})) return err;
  }
  return CutShort(*it, &at);
}

// Works in two steps: the stored number is first brought to int64, then write_signed reports
// whether it fits the field's own width. An int32 of 200 passes the first step and fails the
// second for an int8 field.
Error GetSigned(bson_iter_t* it, const Path& at, MutRef slot) {
  const platform::reflect::ScalarOps& ops = *slot.type->scalar;
  const bson_type_t stored = bson_iter_type(it);
  std::int64_t v = 0;
  switch (stored) {
    case BSON_TYPE_INT32:
      v = bson_iter_int32(it);
      break;
    case BSON_TYPE_INT64:
      v = bson_iter_int64(it);
      break;
    case BSON_TYPE_DOUBLE: {
      const double d = bson_iter_double(it);
      // Must come before the cast, which is undefined for a double outside the int64 range. NaN
      // fails because it doesn't equal itself, infinities fail the bounds, and -2^63 itself is
      // accepted.
      if (!Whole(d, -kTwo63, kTwo63)) return OutOfRange(at, stored, d, *slot.type);
      v = static_cast<std::int64_t>(d);
      break;
    }
    default:
      return Mismatch(at, stored, *slot.type);
  }
  if (!ops.write_signed(slot.ptr, v)) return OutOfRange(at, stored, v, *slot.type);
  return {};
}

Error GetUnsigned(bson_iter_t* it, const Path& at, MutRef slot) {
  const platform::reflect::ScalarOps& ops = *slot.type->scalar;
  const bson_type_t stored = bson_iter_type(it);
  std::uint64_t v = 0;
  switch (stored) {
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64: {
      const std::int64_t s = stored == BSON_TYPE_INT32 ? bson_iter_int32(it) : bson_iter_int64(it);
      // A negative number has to be caught before the cast: -1 would turn into
      // 18446744073709551615, which a 64-bit unsigned field could hold.
      if (s < 0) return OutOfRange(at, stored, s, *slot.type);
      v = static_cast<std::uint64_t>(s);
      break;
    }
    case BSON_TYPE_DOUBLE: {
      const double d = bson_iter_double(it);
      if (!Whole(d, 0, kTwo64)) return OutOfRange(at, stored, d, *slot.type);
      v = static_cast<std::uint64_t>(d);
      break;
    }
    default:
      return Mismatch(at, stored, *slot.type);
  }
  if (!ops.write_unsigned(slot.ptr, v)) return OutOfRange(at, stored, v, *slot.type);
  return {};
}

Error GetFloat(bson_iter_t* it, const Path& at, MutRef slot) {
  const platform::reflect::ScalarOps& ops = *slot.type->scalar;
  switch (bson_iter_type(it)) {
    case BSON_TYPE_DOUBLE:
      ops.write_float(slot.ptr, bson_iter_double(it));
      return {};
    // No check is needed here, since a double represents every int32 exactly.
    case BSON_TYPE_INT32:
      ops.write_float(slot.ptr, bson_iter_int32(it));
      return {};
    case BSON_TYPE_INT64: {
      const std::int64_t v = bson_iter_int64(it);
      // 9007199254740993 becomes 9007199254740992 here; casting back gives a different number, so
      // it is refused. The comparison with 2^63 has to come first, because the largest int64
      // rounds up to that value and casting it back would be undefined.
      const auto d = static_cast<double>(v);
      // Beyond 2^53 not every int64 has a double of the same value.
      if (d >= kTwo63 || static_cast<std::int64_t>(d) != v) {
        return OutOfRange(at, BSON_TYPE_INT64, v, *slot.type);
      }
      ops.write_float(slot.ptr, d);
      return {};
    }
    default:
      return Mismatch(at, bson_iter_type(it), *slot.type);
  }
}

Error Get(bson_iter_t* it, const Path& at, MutRef slot) {
  const TypeInfo& type = *slot.type;
  const bson_type_t stored = bson_iter_type(it);
  if (detail::IsValue(type)) {
    // Decoded aside and moved in at the end, so a failure leaves the slot's previous value alone.
    Value v;
    if (Error err = GetValue(it, at, v)) return err;
    *static_cast<Value*>(slot.ptr) = std::move(v);
    return {};
  }
  bson_iter_t child;
  // From here on a stored null is accepted for lists and for maps with text keys, which become
  // absent. For the other kinds it is a failure like any unsuitable type.
  switch (type.kind) {
    case Kind::kBool:
      if (stored != BSON_TYPE_BOOL) return Mismatch(at, stored, type);
      type.scalar->write_bool(slot.ptr, bson_iter_bool(it));
      return {};
    case Kind::kSigned:
      return GetSigned(it, at, slot);
    case Kind::kUnsigned:
      return GetUnsigned(it, at, slot);
    case Kind::kFloat:
      return GetFloat(it, at, slot);
    case Kind::kText: {
      if (stored != BSON_TYPE_UTF8) return Mismatch(at, stored, type);
      std::uint32_t length = 0;
      // The length is passed on explicitly, so a text with zero bytes inside is kept whole.
      const char* text = bson_iter_utf8(it, &length);
      type.scalar->write_text(slot.ptr, std::string_view(text, length));
      return {};
    }
    case Kind::kRecord:
      if (stored != BSON_TYPE_DOCUMENT) return Mismatch(at, stored, type);
      if (!bson_iter_recurse(it, &child)) return Mismatch(at, stored, type);
      return GetFields(&child, slot, &at);
    case Kind::kList:
      if (stored == BSON_TYPE_NULL) {
        type.list->reset(slot.ptr);
        return {};
      }
      if (stored != BSON_TYPE_ARRAY) return Mismatch(at, stored, type);
      if (!bson_iter_recurse(it, &child)) return Mismatch(at, stored, type);
      return GetListElements(&child, at, slot);
    case Kind::kMap:
      if (!type.map->emplace) break;  // keys other than text
      if (stored == BSON_TYPE_NULL) {
        type.map->reset(slot.ptr);
        return {};
      }
      if (stored != BSON_TYPE_DOCUMENT) return Mismatch(at, stored, type);
      if (!bson_iter_recurse(it, &child)) return Mismatch(at, stored, type);
      return GetMapEntries(&child, slot, &at);
    case Kind::kPointer:
    case Kind::kOther:
      break;
  }
  // Reached for field types that can't be read whatever is stored, which is why the message leaves
  // out the stored type.
  return Error(platform::ErrorKind::kDecoding,
               fmt::format("cannot decode field \"{}\": a record field of type {} cannot be read",
                           detail::PathText(&at), detail::TypeName(type)));
}

// Numbers keep their stored type, so an int32 doesn't become an int64 or a double. A nested
// container is built in a local and moved to out after its walk has ended cleanly, so out is
// unchanged on failure.
Error GetValue(bson_iter_t* it, const Path& at, Value& out) {
  const bson_type_t stored = bson_iter_type(it);
  bson_iter_t child;
  switch (stored) {
    case BSON_TYPE_NULL:
      out = nullptr;
      return {};
    case BSON_TYPE_BOOL:
      out = bson_iter_bool(it);
      return {};
    case BSON_TYPE_INT32:
      out = bson_iter_int32(it);
      return {};
    case BSON_TYPE_INT64:
      out = bson_iter_int64(it);
      return {};
    case BSON_TYPE_DOUBLE:
      out = bson_iter_double(it);
      return {};
    case BSON_TYPE_UTF8: {
      std::uint32_t length = 0;
      const char* text = bson_iter_utf8(it, &length);
      out = std::string_view(text, length);
      return {};
    }
    case BSON_TYPE_DOCUMENT: {
      if (!bson_iter_recurse(it, &child)) break;
      M sample;
      while (bson_iter_next(&child)) {
        const std::string_view key = Key(&child);
        Value v;
        if (Error err = GetValue(&child, Path{&at, key}, v)) return err;
        // Of two entries with one key the later wins.
        sample.insert_or_assign(std::string(key), std::move(v));
      }
      if (Error err = CutShort(child, &at)) return err;
      out = std::move(sample);
      return {};
    }
    case BSON_TYPE_ARRAY: {
      if (!bson_iter_recurse(it, &child)) break;
      ValueList list;
      while (bson_iter_next(&child)) {
        Value v;
        if (Error err = GetValue(&child, Path{&at, Key(&child)}, v)) return err;
        list.push_back(std::move(v));
      }
      if (Error err = CutShort(child, &at)) return err;
      out = std::move(list);
      return {};
    }
    // Types without a counterpart in Value, such as dates and object ids, end here, and so does a
    // container that could not be entered.
    default:
      break;
  }
  return Mismatch(at, stored, "Value");
}

}  // namespace

Error NotWellFormedDocument() {
  return Error(platform::ErrorKind::kDecoding, "cannot decode a document that is not well-formed");
}

Error DecodeDocument(const bson_t* doc, MutRef target) {
  const TypeInfo& type = *target.type;
  bson_iter_t it;
  // Doesn't walk the entries, so damage further in comes to light during the loops, through
  // CutShort.
  if (!bson_iter_init(&it, doc)) return NotWellFormedDocument();
  if (type.kind == Kind::kRecord) return GetFields(&it, target, nullptr);
  if (type.kind == Kind::kMap && type.map->emplace) return GetMapEntries(&it, target, nullptr);
  if (detail::IsValue(type)) {
    // Same walk as the document case of GetValue, but with no parent path and with a failure that
    // names no field. The target keeps its old value unless the whole document is read.
    M sample;
    while (bson_iter_next(&it)) {
      const std::string_view key = Key(&it);
      Value v;
      if (Error err = GetValue(&it, Path{nullptr, key}, v)) return err;
      sample.insert_or_assign(std::string(key), std::move(v));
    }
    if (Error err = CutShort(it, nullptr)) return err;
    *static_cast<Value*>(target.ptr) = std::move(sample);
    return {};
  }
  return Error(platform::ErrorKind::kDecoding,
               fmt::format("a document cannot be decoded into {}", detail::TypeName(type)));
}

}  // namespace kelvo::mongodrv
