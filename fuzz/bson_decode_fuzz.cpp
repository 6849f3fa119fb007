// Documents as a MongoDB server sends them in a reply, decoded into the records the
// product lists (core::usersvc::User), into a kelvo::Value and into a map of values.
// The bytes are taken as libmongoc takes a reply's document: its length and
// terminator checked, nothing else validated. Besides the sanitizers: a document
// whose every element, at every depth, is of a kind a Value takes must decode into
// a Value holding only names the document has; one holding any other kind must fail.
#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <source_location>
#include <string>

#include "core/usersvc/user.h"
#include "fuzz/require.h"
#include "x/kelvo/drv/mongodrv/decode.h"
#include "x/kelvo/value.h"

namespace {

using platform::reflect::RefOf;

using fuzz::Require;

// True when every element below `iter` is of a kind that kelvo::Value takes, and every
// nested document or array can be entered; false at the first that is not. Like the
// decoder, a walk that libbson stops at bytes that are not well-formed fails, and
// texts are taken as stored, valid UTF-8 or not.
bool OnlyValueKinds(bson_iter_t* iter) {
  while (bson_iter_next(iter)) {
    switch (bson_iter_type(iter)) {
      case BSON_TYPE_NULL:
      case BSON_TYPE_BOOL:
      case BSON_TYPE_INT32:
      case BSON_TYPE_INT64:
      case BSON_TYPE_DOUBLE:
      case BSON_TYPE_UTF8:
        break;
      case BSON_TYPE_DOCUMENT:
      case BSON_TYPE_ARRAY: {
        bson_iter_t child;
        if (!bson_iter_recurse(iter, &child) || !OnlyValueKinds(&child)) return false;
        break;
      }
      default:
        return false;
    }
  }
  return iter->err_off == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bson_t doc;
  if (!bson_init_static(&doc, data, size)) return 0;

  core::usersvc::User user;
  (void)kelvo::mongodrv::DecodeDocument(&doc, RefOf(user));
  std::map<std::string, kelvo::Value> map;
  (void)kelvo::mongodrv::DecodeDocument(&doc, RefOf(map));

  kelvo::Value value;
  const kelvo::Error failure = kelvo::mongodrv::DecodeDocument(&doc, RefOf(value));
  bson_iter_t iter;
  Require(bson_iter_init(&iter, &doc));
  Require(!failure == OnlyValueKinds(&iter));
  if (!failure) {
    const kelvo::M* sample = value.If<kelvo::M>();
    Require(sample != nullptr);
    std::set<std::string> names;
    Require(bson_iter_init(&iter, &doc));
    while (bson_iter_next(&iter)) names.insert(bson_iter_key(&iter));
    for (const auto& [name, element] : *sample) Require(names.contains(name));
  }
  return 0;
}
