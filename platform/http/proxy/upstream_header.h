// UpstreamHeader: the status line and fields of an upstream's answer as received, kept
// in one block of text: where Beast's field store costs an allocation and a tree
// insertion for each field, this costs a few appends.
//
//   UpstreamHeader header;
//   header.SetStatus(404, "Not Found");
//   header.Add(field::content_type, "content-type", "text/plain");
//   for (const HeaderField& f : header.fields()) Use(f.name, f.text, f.value);
//
// Every field carries its name as spelled (`text`), known to Beast's enum or not.
// Thread-safety: one coroutine's; views handed out last until the next change.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/exchange.h"

namespace platform::http::proxy {

class UpstreamHeader {
 public:
  UpstreamHeader() = default;
  // Not copied nor moved: the views handed out point into this object's own text.
  UpstreamHeader(const UpstreamHeader&) = delete;
  UpstreamHeader& operator=(const UpstreamHeader&) = delete;
  ~UpstreamHeader() = default;

  void SetStatus(unsigned code, std::string_view reason);
  void Add(field name, std::string_view text, std::string_view value);

  [[nodiscard]] unsigned result_int() const { return code_; }
  [[nodiscard]] std::string_view reason() const { return Slice(reason_); }
  // The fields in the order received.
  [[nodiscard]] std::span<const HeaderField> fields() const;

 private:
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct Entry {
    field name;
    Span text;
    Span value;
  };

  static constexpr std::size_t kUsualText = 512;
  static constexpr std::size_t kUsualFields = 16;

  Span Keep(std::string_view part);
  [[nodiscard]] std::string_view Slice(Span span) const {
    return {text_.data() + span.at, span.size};
  }

  unsigned code_ = 0;
  Span reason_;
  std::string text_;  // the reason phrase, the names and the values, one after another
  std::vector<Entry> entries_;
  // Views of `entries_` over `text_`, made when first asked for after a change: `text_`
  // may move as it grows.
  mutable std::vector<HeaderField> views_;
  mutable bool views_current_ = false;
};

}  // namespace platform::http::proxy
