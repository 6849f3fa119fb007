/*
 * Turns positions and types into the words used in failure messages, and checks and builds the
 * keys that go into a document. PathText follows a chain of Path steps up to the top and prints it
 * from the top down, escaping what cannot be shown. IsUtf8 accepts or rejects text and keys, while
 * StoredKey works out the name a field is stored under. TypeName, KindName and BsonTypeName give
 * short names for described types, held values and BSON types; KindName falls back on TypeName for
 * what it cannot name itself.
 */
#include "x/kelvo/drv/mongodrv/detail/names.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <boost/core/demangle.hpp>
#include "platform/reflect/tags.h"

namespace kelvo::mongodrv::detail {

namespace {

// Copies well-formed characters unchanged and writes the bytes of anything else as \xNN, so the
// three bytes a, NUL, b come out as a\x00b.
void AppendPrintable(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Moves i past one character, or past an ill-formed sequence with c negative, so the loop
    // advances on bad input too. The test below therefore catches ill-formed bytes together with
    // control characters.
    U8_NEXT(bytes, i, length, c);
    if (c >= 0x20 && c != 0x7f) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    for (std::int32_t j = start; j < i; ++j) out += fmt::format("\\x{:02x}", bytes[j]);
  }
}

}  // namespace

// The chain runs from the innermost step outwards, so the keys are gathered first and then read
// backwards. A null path gives an empty string.
std::string PathText(const Path* path) {
  std::vector<std::string_view> keys;
  for (; path; path = path->parent) keys.push_back(path->key);
  std::string out;
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    if (!out.empty()) out += '.';
    AppendPrintable(out, *key);
  }
  return out;
}

// NUL is itself well-formed UTF-8, so it is looked for separately and up front, and the loop need
// not care about it. Empty text passes.
bool IsUtf8(std::string_view text, bool allow_nul) {
  if (!allow_nul && text.find('\0') != std::string_view::npos) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    // Most text is ASCII: eight bytes at a time while none has its high bit set.
    if (length - i >= 8) {
      // memcpy reads the word at any alignment, and byte order does not matter because the mask is
      // the same in all eight bytes. A word with a high bit set falls through to the
      // single-character steps, after which a whole word is tried again.
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Picks one of three sources for key_: the stored tag exactly as written, long_ for names that do
// not fit, or buffer_. In the last two cases key_ points into this object, so a copy would view
// the original's storage.
StoredKey::StoredKey(const platform::reflect::FieldInfo& field) {
  if (!field.tags.stored.empty()) {
    key_ = field.tags.stored;
    return;
  }
  // A name of exactly 32 bytes still fits: buffer_ needs no closing NUL, as key_ carries the
  // length.
  if (field.name.size() > sizeof buffer_) {
    long_ = platform::reflect::StoredName(field.name, field.tags);
    key_ = long_;
    return;
  }
  // The rule of platform::reflect::StoredName: the field's name, ASCII lower-cased.
  for (std::size_t i = 0; i < field.name.size(); ++i) {
    const char c = field.name[i];
    buffer_[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  key_ = std::string_view(buffer_, field.name.size());
}

// Widths are in bytes, so a signed type of width 4 is "int32". Records, and kinds without a name
// of their own, show the demangled C++ type.
std::string TypeName(const platform::reflect::TypeInfo& type) {
  using platform::reflect::Kind;
  if (type.Is<Value>()) return "Value";
  switch (type.kind) {
    case Kind::kBool:
      return "bool";
    case Kind::kSigned:
      return fmt::format("int{}", type.width * 8);
    case Kind::kUnsigned:
      return fmt::format("uint{}", type.width * 8);
    case Kind::kFloat:
      return type.width == sizeof(float) ? "float" : "double";
    case Kind::kText:
      return "text";
    case Kind::kRecord:
      return "record " + boost::core::demangle(type.cpp_type->name());
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "map";
    case Kind::kPointer:
      return "reference";
    case Kind::kOther:
      break;
  }
  return boost::core::demangle(type.cpp_type->name());
}

// bool is tested ahead of the integral branch, which would otherwise take it and report an
// unsigned integer.
std::string KindName(const Value& value) {
  return value.Visit([](const auto& v) -> std::string {
    using V = std::remove_cvref_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::nullptr_t>) {
      return "null";
    } else if constexpr (std::is_same_v<V, bool>) {
      return "bool";
    } else if constexpr (std::is_integral_v<V>) {
      return fmt::format("{}int{}", std::is_signed_v<V> ? "" : "u", sizeof(V) * 8);
    } else if constexpr (std::is_same_v<V, float>) {
      return "float";
    } else if constexpr (std::is_same_v<V, double>) {
      return "double";
    } else if constexpr (std::is_same_v<V, std::string>) {
      return "text";
    } else if constexpr (std::is_same_v<V, M>) {
      return "sample";
    } else if constexpr (std::is_same_v<V, SampleList>) {
      return "list of samples";
    } else if constexpr (std::is_same_v<V, ValueList>) {
      return "list of values";
    } else {
      return TypeName(v.type());
    }
  });
}

// The names are string literals, so the returned view stays valid for the whole program. The end
// marker and numbers outside the enum give "unknown".
std::string_view BsonTypeName(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_DOUBLE:
      return "double";
    case BSON_TYPE_UTF8:
      return "string";
    case BSON_TYPE_DOCUMENT:
      return "document";
    case BSON_TYPE_ARRAY:
      return "array";
    case BSON_TYPE_BINARY:
      return "binary";
    case BSON_TYPE_UNDEFINED:
      return "undefined";
    case BSON_TYPE_OID:
      return "objectId";
    case BSON_TYPE_BOOL:
      return "bool";
    case BSON_TYPE_DATE_TIME:
      return "date";
    case BSON_TYPE_NULL:
      return "null";
    case BSON_TYPE_REGEX:
      return "regex";
    case BSON_TYPE_DBPOINTER:
      return "dbPointer";
    case BSON_TYPE_CODE:
      return "javascript";
    case BSON_TYPE_SYMBOL:
      return "symbol";
    case BSON_TYPE_CODEWSCOPE:
      return "javascriptWithScope";
    case BSON_TYPE_INT32:
      return "int32";
    case BSON_TYPE_TIMESTAMP:
      return "timestamp";
    case BSON_TYPE_INT64:
      return "int64";
    case BSON_TYPE_DECIMAL128:
      return "decimal128";
    case BSON_TYPE_MAXKEY:
      return "maxKey";
    case BSON_TYPE_MINKEY:
      return "minKey";
    case BSON_TYPE_EOD:
      break;
  }
  return "unknown";
}

}  // namespace kelvo::mongodrv::detail
