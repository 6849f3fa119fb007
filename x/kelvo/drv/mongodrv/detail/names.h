// What the encoder and the decoder say in their failures: the dotted path of a field,
// and the names of kinds and types. Internal to mongodrv.
#pragma once

#include <string>
#include <string_view>

#include <bson/bson.h>

#include "platform/reflect/type.h"
#include "x/kelvo/value.h"

namespace kelvo::mongodrv::detail {

// One step of the way from a document's top to the value at hand. Steps live on the
// stack of the recursion, so building a path costs nothing until a failure names it.
struct Path {
  const Path* parent = nullptr;  // null for an entry of the top document
  std::string_view key;
};

// "accounts.0.data.email"; bytes that are not printable UTF-8 appear as \xNN.
std::string PathText(const Path* path);

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms), and holds
// no NUL byte unless `allow_nul`.
bool IsUtf8(std::string_view text, bool allow_nul);

// True when `type` is kelvo::Value's. Compares the descriptions, which are one per type,
// rather than std::type_info, whose == may compare the mangled names.
inline bool IsValue(const platform::reflect::TypeInfo& type) {
  return &type == &platform::reflect::TypeOf<Value>();
}

// The name a field is stored under (platform::reflect::StoredName), made without
// allocating for names of up to 32 bytes. A view: it must not outlive the field or itself.
class StoredKey {
 public:
  explicit StoredKey(const platform::reflect::FieldInfo& field);
  StoredKey(const StoredKey&) = delete;
  StoredKey& operator=(const StoredKey&) = delete;
  [[nodiscard]] std::string_view get() const { return key_; }

 private:
  char buffer_[32];
  std::string long_;
  std::string_view key_;
};

// "int32", "uint64", "text", "record kelvo::testkit::User", "list", ...
std::string TypeName(const platform::reflect::TypeInfo& type);
// The kind a Value holds: "null", "bool", "int8", ..., "sample", "list of samples".
std::string KindName(const Value& value);
// "string", "int32", "document", "objectId", ...
std::string_view BsonTypeName(bson_type_t type);

}  // namespace kelvo::mongodrv::detail
