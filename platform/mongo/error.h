// libmongoc's failures as the project's failure value.
//
// libmongoc reports a failure as `false` plus a bson_error_t; every call into it
// converts that here, once, into a platform::Error that keeps libmongoc's message text
// and says what kind of failure it is.
//
//   bson_error_t error;
//   if (!mongoc_collection_insert_one(users, doc, nullptr, nullptr, &error))
//     return platform::mongo::ToError(error);
//
// The kinds assume MONGOC_ERROR_API_VERSION_2, which every client and pool made
// through this module uses.
#pragma once

#include <mongoc/mongoc.h>

#include "platform/error/error.h"

namespace platform::mongo {

// The kind of a libmongoc failure, from its domain and code.
[[nodiscard]] ErrorKind KindOf(const bson_error_t& error);

// The failure libmongoc reported in `error`: its message and its kind. An empty
// message still counts as a failure (with the domain and code as its text), since
// libmongoc only fills `error` in when a call fails.
[[nodiscard]] Error ToError(const bson_error_t& error);

// The outcome of a libmongoc call that returned `ok` and filled in `error` on failure.
[[nodiscard]] inline Error ToError(bool ok, const bson_error_t& error) {
  return ok ? Error() : ToError(error);
}

// The cursor's failure, if it has one. Check it after the loop of mongoc_cursor_next:
// a loop that ends early and a loop that ends at the last document look alike.
[[nodiscard]] Error CursorError(mongoc_cursor_t& cursor);

}  // namespace platform::mongo
