#include "x/kelvo/query.h"

#include <string>

#include <fmt/format.h>

namespace kelvo {

namespace {

using platform::reflect::ConstRef;
using platform::reflect::FieldInfo;
using platform::reflect::Kind;
using platform::reflect::TypeInfo;

std::string TypeName(const TypeInfo& type) { return type.cpp_type->name(); }

// The key and the optional mark of a field, from its `kelvo` tag, read by position.
struct FieldKey {
  std::string key;
  bool optional = false;
};

FieldKey ParseTag(std::string_view name, std::string_view tag) {
  FieldKey result{std::string(name)};
  const std::size_t comma = tag.find(',');
  const std::string_view first = tag.substr(0, comma);
  if (!first.empty()) result.key = std::string(first);
  if (comma != std::string_view::npos) {
    std::string_view rest = tag.substr(comma + 1);
    result.optional = rest.substr(0, rest.find(',')) == "omitempty";
  }
  return result;
}

// `nested`: the value is part of a larger one being compared with its zero value, where
// a Value counts as zero only when it holds nothing.
bool IsZeroRef(ConstRef x, bool nested) {
  const TypeInfo& t = *x.type;
  if (t.Is<Value>()) {
    const auto& v = *static_cast<const Value*>(x.ptr);
    return nested ? v.IsNull() : isZero(v);
  }
  switch (t.kind) {
    case Kind::kBool:
      return !t.scalar->read_bool(x.ptr);
    case Kind::kSigned:
      return t.scalar->read_signed(x.ptr) == 0;
    case Kind::kUnsigned:
      return t.scalar->read_unsigned(x.ptr) == 0;
    // -0.0 == 0.0 and NaN != 0.0, as wanted.
    case Kind::kFloat:
      return t.scalar->read_float(x.ptr) == 0.0;
    case Kind::kText:
      return t.scalar->read_text(x.ptr).empty();
    case Kind::kList:
      if (t.list->optional) return !t.list->present(x.ptr);
      if (t.list->fixed) {
        for (std::size_t i = 0; i < t.list->size(x.ptr); ++i) {
          if (!IsZeroRef({&t.list->element(), t.list->at(x.ptr, i)}, true)) return false;
        }
        return true;
      }
      return false;  // a plain std::vector is always present
    case Kind::kMap:
      return t.map->optional && !t.map->present(x.ptr);
    case Kind::kPointer:
      return t.pointer->deref(x.ptr) == nullptr;
    case Kind::kRecord:
      for (const FieldInfo& field : t.record->fields) {
        if (!IsZeroRef(field.Get(x.ptr), true)) return false;
      }
      return true;
    case Kind::kOther:
      return t.is_default && t.is_default(x.ptr);
  }
  return false;
}

// A value copied as it is: the kinds Value has directly, else carried in an Opaque.
Value ValueOf(ConstRef x) {
  const TypeInfo& t = *x.type;
  if (t.Is<Value>()) return *static_cast<const Value*>(x.ptr);
  if (t.Is<M>()) return *static_cast<const M*>(x.ptr);
  if (t.Is<SampleList>()) return *static_cast<const SampleList*>(x.ptr);
  if (t.Is<ValueList>()) return *static_cast<const ValueList*>(x.ptr);
  const platform::reflect::ScalarOps* s = t.scalar;
  switch (t.kind) {
    case Kind::kBool:
      return s->read_bool(x.ptr);
    case Kind::kSigned:
      switch (t.width) {
        case 1:
          return static_cast<std::int8_t>(s->read_signed(x.ptr));
        case 2:
          return static_cast<std::int16_t>(s->read_signed(x.ptr));
        case 4:
          return static_cast<std::int32_t>(s->read_signed(x.ptr));
        default:
          return s->read_signed(x.ptr);
      }
    case Kind::kUnsigned:
      switch (t.width) {
        case 1:
          return static_cast<std::uint8_t>(s->read_unsigned(x.ptr));
        case 2:
          return static_cast<std::uint16_t>(s->read_unsigned(x.ptr));
        case 4:
          return static_cast<std::uint32_t>(s->read_unsigned(x.ptr));
        default:
          return s->read_unsigned(x.ptr);
      }
    case Kind::kFloat:
      if (t.width == sizeof(float)) return static_cast<float>(s->read_float(x.ptr));
      return s->read_float(x.ptr);
    case Kind::kText:
      return std::string(s->read_text(x.ptr));
    default:
      break;
  }
  try {
    return Opaque::Copy(x);
  } catch (const std::invalid_argument& e) {
    throw UnconvertibleValue(e.what());
  }
}

// The text key of a map entry whose key is not text.
std::string KeyText(ConstRef key) {
  const TypeInfo& t = *key.type;
  switch (t.kind) {
    case Kind::kText:
      return std::string(t.scalar->read_text(key.ptr));
    case Kind::kSigned:
      return std::to_string(t.scalar->read_signed(key.ptr));
    case Kind::kUnsigned:
      return std::to_string(t.scalar->read_unsigned(key.ptr));
    case Kind::kBool:
      return t.scalar->read_bool(key.ptr) ? "true" : "false";
    case Kind::kFloat:
      return fmt::format("{}", t.scalar->read_float(key.ptr));
    default:
      throw UnconvertibleValue(fmt::format("a map key of type {} has no text form", TypeName(t)));
  }
}

// s2m of one list element, which must be a record or a Value holding one.
M ElementSample(ConstRef element) {
  if (element.type->Is<Value>()) {
    const auto& v = *static_cast<const Value*>(element.ptr);
    if (const auto* o = v.If<Opaque>(); o && o->type().kind == Kind::kRecord) {
      return s2m(o->ref());
    }
    throw UnconvertibleValue("a list element is not a record: " + DebugString(v));
  }
  if (element.type->kind != Kind::kRecord) {
    throw UnconvertibleValue("a list element is not a record: " + TypeName(*element.type));
  }
  return s2m(element);
}

template <class List>
SampleList ListSamples(const List& items) {
  SampleList samples;
  samples.reserve(items.size());
  for (const auto& item : items) samples.push_back(ElementSample(platform::reflect::RefOf(item)));
  return samples;
}

Value FieldEntry(ConstRef x);

// A field declared as a Value, by the kind of what it holds.
Value HeldEntry(const Value& v) {
  if (const auto* samples = v.If<SampleList>()) return ListSamples(*samples);
  if (const auto* values = v.If<ValueList>()) return ListSamples(*values);
  if (const auto* o = v.If<Opaque>()) return FieldEntry(o->ref());
  return v;  // an M gives a sample with the same entries: itself
}

// The entry of a field that is not left out, by the kind of its value.
Value FieldEntry(ConstRef x) {
  const TypeInfo& t = *x.type;
  if (t.Is<Value>()) return HeldEntry(*static_cast<const Value*>(x.ptr));
  switch (t.kind) {
    case Kind::kList: {
      // A fixed-length array is not a list here: it is carried as it is.
      if (t.list->fixed) return ValueOf(x);
      SampleList samples;
      const std::size_t n = t.list->size(x.ptr);
      samples.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        samples.push_back(ElementSample({&t.list->element(), t.list->at(x.ptr, i)}));
      }
      return samples;
    }
    case Kind::kMap: {
      M sample;
      platform::reflect::ForEachEntry(
          x, [&](ConstRef key, ConstRef value) { sample[KeyText(key)] = ValueOf(value); });
      return sample;
    }
    case Kind::kRecord:
      return s2m(x);
    default:
      return ValueOf(x);
  }
}

}  // namespace

M s2m(ConstRef record) {
  if (record.type->kind != Kind::kRecord) {
    throw UnconvertibleValue("not a record: " + TypeName(*record.type));
  }
  M sample;
  for (const FieldInfo& field : record.type->record->fields) {
    const ConstRef value = field.Get(record.ptr);
    const FieldKey key = ParseTag(field.name, field.tags.kelvo);
    if (value.type->Is<Value>() && static_cast<const Value*>(value.ptr)->IsNull()) continue;
    if (key.optional && IsZeroRef(value, false)) continue;
    sample.insert_or_assign(key.key, FieldEntry(value));
  }
  return sample;
}

bool isZero(const Value& x) {
  return x.Visit([](const auto& v) -> bool {
    using V = std::remove_cvref_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::nullptr_t>) {
      return true;
    } else if constexpr (std::is_same_v<V, bool>) {
      return !v;
    } else if constexpr (std::is_arithmetic_v<V>) {
      return v == 0;
    } else if constexpr (std::is_same_v<V, std::string>) {
      return v.empty();
    } else if constexpr (std::is_same_v<V, Opaque>) {
      return IsZeroRef(v.ref(), false);
    } else {
      return false;  // a sample or a list is present, so never zero
    }
  });
}

bool isZero(ConstRef x) { return IsZeroRef(x, false); }

namespace detail {

M SampleOf(const Value& value, Error& failure) {
  if (const M* m = value.If<M>()) return *m;
  if (const auto* text = value.If<std::string>()) return DecodeSample(*text, failure);
  if (const auto* o = value.If<Opaque>()) return s2m(o->ref());
  throw UnconvertibleValue("not a sample, a text or a record: " + DebugString(value));
}

}  // namespace detail

}  // namespace kelvo
