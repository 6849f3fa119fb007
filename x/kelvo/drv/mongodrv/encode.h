// Encoding of the query library's values and of records into BSON, straight through
// libbson's append functions.
//
//   bson_t* doc = ...;                                // the caller's, empty
//   kelvo::Error err = EncodeDocument(Value(Opaque::Of(user)), doc);
//
// How each kind is stored:
//   null, bool                    null, bool
//   int8, int16, int32            int32
//   int64                         int64
//   uint8, uint16                 int32
//   uint32                        int32, or int64 above the int32 range
//   uint64                        int64; above the int64 range it is refused
//   float, double                 double
//   text                          string; text that is not UTF-8 is refused
//   M, a map with text keys       document
//   SampleList, ValueList, list   array
//   record                        document of its fields under their stored names
//                                 (platform::reflect::StoredName), in declaration order;
//                                 an absent list or map is stored as null
//   reference                     what it refers to; a null reference is stored as null
// Anything else (maps with other keys, values without a BSON form) is refused, and so is
// a key holding a NUL byte or not UTF-8. A refusal is a failure naming the field by its
// dotted path; it never stores a changed value. After a failure the document holds a
// part of the value and is to be thrown away.
//
// Pure functions of their arguments; any thread, one document per call.
#pragma once

#include <string_view>

#include <bson/bson.h>

#include "platform/reflect/type.h"
#include "x/kelvo/error.h"
#include "x/kelvo/value.h"

namespace kelvo::mongodrv {

// Appends `value` under `key` to `doc`.
[[nodiscard]] Error AppendValue(bson_t* doc, std::string_view key, const Value& value);

// Appends to `doc` the entries of `document`, a value that stands for a document: a
// sample, a record or a map with text keys, or a list (its elements keyed by position,
// "0", "1", ..., as BSON keys an array). References are followed. Anything else, null
// included, is refused.
[[nodiscard]] Error EncodeDocument(const Value& document, bson_t* doc);
[[nodiscard]] Error EncodeDocument(platform::reflect::ConstRef document, bson_t* doc);

}  // namespace kelvo::mongodrv
