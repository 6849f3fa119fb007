/*
 * Appends the reason phrase and each field's name and value to one growing string and keeps them
 * as offsets, which stay right when the string moves. Views are built from the offsets only when
 * the fields are read.
 */
#include "platform/http/proxy/upstream_header.h"

namespace platform::http::proxy {

UpstreamHeader::Span UpstreamHeader::Keep(std::string_view part) {
  const Span span{text_.size(), part.size()};
  text_.append(part);
  views_current_ = false;
  return span;
}

void UpstreamHeader::SetStatus(unsigned code, std::string_view reason) {
  // Room for a usual header at once, rather than growing a step at a time.
  text_.reserve(kUsualText);
  entries_.reserve(kUsualFields);
  code_ = code;
  reason_ = Keep(reason);
}

void UpstreamHeader::Add(field name, std::string_view text, std::string_view value) {
  const Span kept_text = Keep(text);
  entries_.push_back({name, kept_text, Keep(value)});
}

std::span<const HeaderField> UpstreamHeader::fields() const {
  if (!views_current_) {
    views_.clear();
    views_.reserve(entries_.size());
    // HeaderField takes the value before the spelled name, the reverse of Entry.
    for (const Entry& e : entries_) views_.push_back({e.name, Slice(e.value), Slice(e.text)});
    views_current_ = true;
  }
  return views_;
}

}  // namespace platform::http::proxy
