// Decoding of stored BSON documents into records, straight through libbson's iterators.
//
//   User user;
//   kelvo::Error err = DecodeDocument(doc, platform::reflect::RefOf(user));
//
// A record's fields are found under their stored names (platform::reflect::StoredName);
// entries the record has no field for are ignored, and fields the document lacks keep
// what they held. A list or map stored as null, or missing, stays absent; a stored array
// or document makes it present, even when empty. Numbers convert between the numeric
// types whenever the number is kept exactly (an int32 into an int64 field, a whole
// double into an integer field, an integer into a double field); text, bool, documents
// and arrays must be stored as such. A field of type kelvo::Value takes any of null,
// bool, int32, int64, double, string, document (as M) and array (as ValueList).
//
// Anything else is a failure naming the field by its dotted path and both types, e.g.
//   cannot decode field "accounts.0.kind": stored int32, the record holds text
// Bytes that are not well-formed BSON, at any depth, are a failure too, never a record
// decoded up to where they begin.
// After a failure the target holds a part of the document and must not be used as if
// it were decoded; the caller drops it.
//
// Pure functions of their arguments; any thread, one target per call.
#pragma once

#include <bson/bson.h>

#include "platform/reflect/type.h"
#include "x/kelvo/error.h"

namespace kelvo::mongodrv {

// Fills `target`, a record, a map with text keys, or a kelvo::Value (which receives an
// M), from `doc`.
[[nodiscard]] Error DecodeDocument(const bson_t* doc, platform::reflect::MutRef target);

// The failure for a document whose bytes are not well-formed BSON, as DecodeDocument
// gives it; for callers that find such bytes before they get to decode them.
[[nodiscard]] Error NotWellFormedDocument();

}  // namespace kelvo::mongodrv
