#include "platform/http/fileserver/conditional.h"

#include <optional>
#include <string_view>

#include "platform/http/header_text.h"
#include "platform/http/http_date.h"

namespace platform::http::fileserver {
namespace {

// The length of the entity tag at the start of `text` ("xyzzy" or W/"xyzzy"), or 0
// when `text` does not start with one.
std::size_t EntityTagLength(std::string_view text) {
  std::size_t at = text.starts_with("W/") ? 2 : 0;
  if (at >= text.size() || text[at] != '"') return 0;
  for (++at; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"') return at + 1;
    // etagc = %x21 / %x23-7E / obs-text
    if (c < 0x21 || c == 0x7f) return 0;
  }
  return 0;
}

// True when the list of entity tags holds "*" before anything malformed. Any entity
// tag in it is one this responder never issued, so it matches nothing.
bool ListHasStar(std::string_view list) {
  for (;;) {
    list = TrimSpace(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    const std::size_t tag = EntityTagLength(list);
    if (tag == 0) return false;
    list.remove_prefix(tag);
  }
}

std::optional<std::int64_t> DateHeader(const RequestHeader& request, field name) {
  const std::string_view value = request[name];
  if (value.empty()) return std::nullopt;
  return ParseHttpDate(TrimSpace(value));
}

// True when the request has any of the four precondition fields. Most requests have
// none, and one pass over their fields costs less than four lookups by name.
bool HasPreconditionFields(const RequestHeader& request) {
  for (const auto& f : request) {
    switch (f.name()) {
      case field::if_match:
      case field::if_unmodified_since:
      case field::if_none_match:
      case field::if_modified_since:
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

bool IsGetOrHead(const RequestHeader& request) {
  return request.method() == verb::get || request.method() == verb::head;
}

Condition CheckIfMatch(const RequestHeader& request) {
  const std::string_view value = request[field::if_match];
  if (value.empty()) return Condition::kAbsent;
  return ListHasStar(value) ? Condition::kTrue : Condition::kFalse;
}

Condition CheckIfUnmodifiedSince(const RequestHeader& request, std::int64_t mtime) {
  const std::optional<std::int64_t> since = DateHeader(request, field::if_unmodified_since);
  if (!since) return Condition::kAbsent;  // an invalid date is ignored (RFC 7232, 3.4)
  return mtime <= *since ? Condition::kTrue : Condition::kFalse;
}

Condition CheckIfNoneMatch(const RequestHeader& request) {
  const std::string_view value = request[field::if_none_match];
  if (value.empty()) return Condition::kAbsent;
  return ListHasStar(value) ? Condition::kFalse : Condition::kTrue;
}

Condition CheckIfModifiedSince(const RequestHeader& request, std::int64_t mtime) {
  if (!IsGetOrHead(request)) return Condition::kAbsent;
  const std::optional<std::int64_t> since = DateHeader(request, field::if_modified_since);
  if (!since) return Condition::kAbsent;
  return mtime <= *since ? Condition::kFalse : Condition::kTrue;
}

Condition CheckIfRange(const RequestHeader& request, std::int64_t mtime) {
  if (request.method() != verb::get) return Condition::kAbsent;
  const std::string_view value = TrimSpace(request[field::if_range]);
  if (value.empty()) return Condition::kAbsent;
  if (EntityTagLength(value) != 0) return Condition::kFalse;
  const std::optional<std::int64_t> date = ParseHttpDate(value);
  return date && *date == mtime ? Condition::kTrue : Condition::kFalse;
}

Precondition EvaluatePreconditions(const RequestHeader& request, std::int64_t mtime) {
  if (!HasPreconditionFields(request)) return Precondition::kProceed;  // each check: absent
  Condition unchanged = CheckIfMatch(request);
  if (unchanged == Condition::kAbsent) unchanged = CheckIfUnmodifiedSince(request, mtime);
  if (unchanged == Condition::kFalse) return Precondition::kFailed;

  switch (CheckIfNoneMatch(request)) {
    case Condition::kFalse:
      return IsGetOrHead(request) ? Precondition::kNotModified : Precondition::kFailed;
    case Condition::kAbsent:
      if (CheckIfModifiedSince(request, mtime) == Condition::kFalse) {
        return Precondition::kNotModified;
      }
      break;
    case Condition::kTrue:
      break;
  }
  return Precondition::kProceed;
}

bool RangeApplies(const RequestHeader& request, std::int64_t mtime) {
  if (request[field::range].empty()) return false;
  return CheckIfRange(request, mtime) != Condition::kFalse;
}

}  // namespace platform::http::fileserver
