// Owning handles and small builders over libbson, so that no bson_t is ever freed by
// hand.
//
//   BsonPtr reply = NewDoc();
//   AppendInt32(*reply, "n", 3);
//
// A SharedDoc is an immutable document shared between the store and the cursors that
// still have to return it; it is freed with the last reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <bson/bson.h>

namespace mongotest {

struct BsonDeleter {
  void operator()(bson_t* doc) const noexcept { bson_destroy(doc); }
};
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;
using SharedDoc = std::shared_ptr<const bson_t>;

inline BsonPtr NewDoc() { return BsonPtr(bson_new()); }
inline BsonPtr CopyDoc(const bson_t& doc) { return BsonPtr(bson_copy(&doc)); }
inline SharedDoc ShareDoc(BsonPtr doc) { return SharedDoc(std::move(doc)); }

// A read-only view of a document held elsewhere (a message buffer, a value inside
// another document). It must not outlive the bytes it points at. A static bson_t
// points into itself, so a view can be neither copied nor moved: keep views in place
// or in a std::deque.
class DocView {
 public:
  DocView() = default;
  DocView(const DocView&) = delete;
  DocView& operator=(const DocView&) = delete;

  // False when the bytes are no well-formed document.
  bool Init(const uint8_t* data, std::size_t length) {
    valid_ = bson_init_static(&doc_, data, length);
    return valid_;
  }
  // A document or array value as found by an iterator.
  bool Init(const bson_value_t& value) {
    if (value.value_type != BSON_TYPE_DOCUMENT && value.value_type != BSON_TYPE_ARRAY) {
      return false;
    }
    return Init(value.value.v_doc.data, value.value.v_doc.data_len);
  }
  const bson_t& get() const { return doc_; }
  bool valid() const { return valid_; }

 private:
  bson_t doc_{};
  bool valid_ = false;
};

inline int KeyLength(std::string_view key) { return static_cast<int>(key.size()); }

inline void AppendString(bson_t& doc, std::string_view key, std::string_view value) {
  bson_append_utf8(&doc, key.data(), KeyLength(key), value.data(), KeyLength(value));
}
inline void AppendInt32(bson_t& doc, std::string_view key, int32_t value) {
  bson_append_int32(&doc, key.data(), KeyLength(key), value);
}
inline void AppendInt64(bson_t& doc, std::string_view key, int64_t value) {
  bson_append_int64(&doc, key.data(), KeyLength(key), value);
}
inline void AppendDouble(bson_t& doc, std::string_view key, double value) {
  bson_append_double(&doc, key.data(), KeyLength(key), value);
}
inline void AppendBool(bson_t& doc, std::string_view key, bool value) {
  bson_append_bool(&doc, key.data(), KeyLength(key), value);
}
inline void AppendDocument(bson_t& doc, std::string_view key, const bson_t& value) {
  bson_append_document(&doc, key.data(), KeyLength(key), &value);
}
inline void AppendArray(bson_t& doc, std::string_view key, const bson_t& value) {
  bson_append_array(&doc, key.data(), KeyLength(key), &value);
}
inline void AppendValue(bson_t& doc, std::string_view key, const bson_value_t& value) {
  bson_append_value(&doc, key.data(), KeyLength(key), &value);
}
inline void AppendBinary(bson_t& doc, std::string_view key, std::string_view bytes) {
  bson_append_binary(&doc, key.data(), KeyLength(key), BSON_SUBTYPE_BINARY,
                     reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()));
}

// The key an array element at `index` carries ("0", "1", ...).
inline std::string ArrayKey(std::size_t index) { return std::to_string(index); }

// The key of the element an iterator stands on.
inline std::string_view IterKey(const bson_iter_t& iter) {
  return {bson_iter_key(&iter), bson_iter_key_len(&iter)};
}

// The first key of a document: the command name of a command document.
inline std::string_view FirstKey(const bson_t& doc) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &doc) || !bson_iter_next(&iter)) return {};
  return IterKey(iter);
}

// The element `key` of `doc`, or nullptr-equivalent false.
inline bool FindKey(const bson_t& doc, std::string_view key, bson_iter_t& out) {
  return bson_iter_init(&out, &doc) && bson_iter_find_w_len(&out, key.data(), KeyLength(key));
}

// Extended JSON text of a document, for messages.
inline std::string ToJson(const bson_t& doc) {
  std::size_t length = 0;
  char* text = bson_as_relaxed_extended_json(&doc, &length);
  std::string result(text ? text : "", length);
  bson_free(text);
  return result;
}

}  // namespace mongotest
