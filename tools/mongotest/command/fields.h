// Reading the fields of command documents and building cursor replies, shared by the
// handlers of crud.cpp and aggregate.cpp.
#pragma once

#include <string>
#include <string_view>

#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/command/handlers.h"
#include "tools/mongotest/error/command_error.h"
#include "tools/mongotest/store/store.h"

namespace mongotest {

// "db.collection" from the collection a command names as the value of its first key.
CommandError CollectionOf(const Command& command, std::string& ns);

// A non-negative count field; `found` tells whether it was there at all.
CommandError ReadCount(const bson_t& doc, std::string_view key, int64_t& out,
                       bool* found = nullptr);

bool ReadBool(const bson_t& doc, std::string_view key, bool fallback);

// An optional sub-document; an error when present with another type.
CommandError ReadDocument(const bson_t& doc, std::string_view key, DocView& out, bool& found);

// {cursor: {<batch_name>: [...], id, ns}, ok: 1}.
BsonPtr CursorReply(const std::string& ns, const Batch& batch, std::string_view batch_name);

}  // namespace mongotest
