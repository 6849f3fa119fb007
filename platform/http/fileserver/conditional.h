// Conditional requests (RFC 7232) for a responder that issues no entity tags and
// judges a file by its modification time alone, to the second, as "Last-Modified"
// shows it.
//
// Evaluation follows RFC 7232, section 6: If-Match (or, without it,
// If-Unmodified-Since) can fail the request with 412; then If-None-Match (or,
// without it, If-Modified-Since) can answer 304; only then does If-Range decide
// whether a "Range" header still counts.
//
//   switch (EvaluatePreconditions(request, mtime)) {
//     case Precondition::kFailed: ...412...; case Precondition::kNotModified: ...304...;
//     case Precondition::kProceed: ...
//   }
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>

#include "platform/http/exchange.h"

namespace platform::http::fileserver {

// True for the methods whose answer the validators can make conditional (304).
bool IsGetOrHead(const RequestHeader& request);

// What one precondition header says about the request.
enum class Condition {
  kAbsent,  // the header is missing (or names nothing this test can judge)
  kTrue,
  kFalse,
};

// If-Match: only "*" can match, since no entity tag is ever issued.
Condition CheckIfMatch(const RequestHeader& request);
// If-Unmodified-Since: false when the file is newer than the date.
Condition CheckIfUnmodifiedSince(const RequestHeader& request, std::int64_t mtime);
// If-None-Match: false ("the client has it") for "*"; any entity tag is not ours.
Condition CheckIfNoneMatch(const RequestHeader& request);
// If-Modified-Since, for GET and HEAD only: false when the file is not newer.
Condition CheckIfModifiedSince(const RequestHeader& request, std::int64_t mtime);
// If-Range, for GET only: true when it names the modification time exactly; an
// entity tag or any other date makes it false.
Condition CheckIfRange(const RequestHeader& request, std::int64_t mtime);

enum class Precondition {
  kProceed,      // answer as asked
  kNotModified,  // 304
  kFailed,       // 412
};

// The outcome of the precondition headers for a file last modified at `mtime`
// (seconds since the epoch).
Precondition EvaluatePreconditions(const RequestHeader& request, std::int64_t mtime);

// True when the request's "Range" header is to be honoured (present, and not
// dropped by If-Range).
bool RangeApplies(const RequestHeader& request, std::int64_t mtime);

}  // namespace platform::http::fileserver
