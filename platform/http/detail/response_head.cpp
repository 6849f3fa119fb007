#include "platform/http/detail/response_head.h"

#include <charconv>
#include <cstring>
#include <span>

#include <boost/beast/core/string.hpp>

#include "platform/http/header_text.h"

namespace platform::http::detail {
namespace {

void AppendNumber(std::string& out, std::uint64_t value) {
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

// A field value as it may go out: a line break in it would end the header early and
// let the rest pass for fields or a body of its own, so it becomes a space.
void AppendValue(std::string& out, std::string_view value) {
  // Two memchr calls look the value over many bytes at a time: this runs for every
  // field of every answer, and a line break is all but never there.
  const bool breaks = std::memchr(value.data(), '\r', value.size()) != nullptr ||
                      std::memchr(value.data(), '\n', value.size()) != nullptr;
  const std::size_t at = out.size();
  out += value;
  if (!breaks) return;
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

// What follows a field's name on its line.
void AppendFieldRest(std::string& out, std::string_view value) {
  out += ": ";
  AppendValue(out, value);
  out += "\r\n";
}

void AppendFieldLine(std::string& out, field known, std::string_view name, std::string_view value) {
  AppendCanonicalFieldName(out, known, name);
  AppendFieldRest(out, value);
}

// The parts of a header that its head is written from, alike for a ResponseHeader and
// a HeaderView: version, status, and its fields' names and values.
unsigned VersionOf(const ResponseHeader& header) { return header.version(); }
unsigned VersionOf(const HeaderView& header) { return header.version; }
unsigned CodeOf(const ResponseHeader& header) { return header.result_int(); }
unsigned CodeOf(const HeaderView& header) { return static_cast<unsigned>(header.result); }
std::string_view ReasonOf(const ResponseHeader& header) { return header.reason(); }
std::string_view ReasonOf(const HeaderView& header) {
  if (!header.reason.empty()) return header.reason;
  return boost::beast::http::obsolete_reason(header.result);
}

// A header's fields, in order, and what a field is made of.
const ResponseHeader& FieldsOf(const ResponseHeader& header) { return header; }
std::span<const HeaderField> FieldsOf(const HeaderView& header) { return header.fields; }
field NameOf(const fields::value_type& f) { return f.name(); }
field NameOf(const HeaderField& f) { return f.name; }
std::string_view ValueOf(const fields::value_type& f) { return f.value(); }
std::string_view ValueOf(const HeaderField& f) { return f.value; }

void AppendField(std::string& out, const fields::value_type& f) {
  AppendFieldLine(out, f.name(), f.name_string(), f.value());
}
void AppendField(std::string& out, const HeaderField& f) {
  // A known field's canonical name is the same whatever the case it was spelled in.
  if (f.name == field::unknown) {
    AppendCanonicalHeaderKey(out, f.text);
  } else {
    AppendCanonicalFieldName(out, f.name);
  }
  AppendFieldRest(out, f.value);
}

// The status line and the handler's fields, names in canonical form, without the
// blank line; `skip` leaves out the fields the server writes itself.
template <typename Header, typename Skip>
void AppendStatusAndFields(std::string& out, const Header& header, Skip skip) {
  out += VersionOf(header) == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  AppendNumber(out, CodeOf(header));
  out += ' ';
  out += ReasonOf(header);
  out += "\r\n";
  for (const auto& f : FieldsOf(header)) {
    if (!skip(NameOf(f))) AppendField(out, f);
  }
}

// The fields of a handler's header that the server acts on, the first of each name,
// found in one pass: a lookup by name walks a tree comparing without case, which on
// the path of every answer costs more than this one walk.
struct NotedFields {
  std::optional<std::string_view> content_length;
  std::optional<std::string_view> connection;
  std::optional<std::string_view> content_type;
  bool trailer = false;
  bool date = false;
};

template <typename Header>
NotedFields NoteFields(const Header& header) {
  NotedFields noted;
  for (const auto& f : FieldsOf(header)) {
    const std::string_view value = ValueOf(f);
    switch (NameOf(f)) {
      case field::content_length:
        if (!noted.content_length) noted.content_length = value;
        break;
      case field::connection:
        if (!noted.connection) noted.connection = value;
        break;
      case field::content_type:
        if (!noted.content_type) noted.content_type = value;
        break;
      case field::trailer:
        noted.trailer = true;
        break;
      case field::date:
        noted.date = true;
        break;
      default:
        break;
    }
  }
  return noted;
}

// A handler's "Connection: close" ends the connection too.
bool HandlerCloses(const NotedFields& noted) {
  return noted.connection && HasToken(*noted.connection, "close");
}

// "Date" and "Connection", unless the handler set them.
void AppendServerFields(std::string& out, const NotedFields& noted, const RequestSide& request,
                        bool close, bool length_known, std::string_view date) {
  if (!noted.date) {
    out += "Date: ";
    out += date;
    out += "\r\n";
  }
  if (noted.connection) return;
  if (close) {
    // HTTP/1.0 closes by default; saying so is for HTTP/1.1.
    if (request.version >= 11) out += "Connection: close\r\n";
  } else if (request.version == 10 && length_known) {
    out += "Connection: keep-alive\r\n";
  }
}

// The head of a streamed answer; see AppendStreamHead.
template <typename Header>
Framing AppendStreamHeadOf(std::string& out, const Header& header, const RequestSide& request,
                           std::string_view date) {
  const NotedFields noted = NoteFields(header);
  Framing framing;
  framing.send_body = !NoBodyStatus(CodeOf(header)) && !request.head;
  framing.close = request.close;
  if (noted.content_length) {
    std::uint64_t value = 0;
    const std::string_view text = *noted.content_length;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec == std::errc{} && r.ptr == text.data() + text.size()) framing.length = value;
  }
  if (framing.send_body) {
    if (request.version >= 11 && (noted.trailer || !framing.length)) {
      framing.chunked = true;  // trailers need chunks; so does a body of unknown length
      framing.length.reset();
    } else if (!framing.length) {
      framing.close = true;  // HTTP/1.0: the end of the body is the end of the connection
    }
  }
  if (HandlerCloses(noted)) framing.close = true;
  if (noted.content_type) {
    const std::string_view type = *noted.content_type;
    framing.event_stream =
        boost::beast::iequals(TrimSpace(type.substr(0, type.find(';'))), "text/event-stream");
  }

  AppendStatusAndFields(out, header, [&](field name) {
    return name == field::transfer_encoding || (name == field::content_length && framing.chunked);
  });
  AppendServerFields(out, noted, request, framing.close,
                     /*length_known=*/framing.length.has_value() || framing.chunked, date);
  if (framing.chunked) out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
  return framing;
}

// The head of a whole answer; see AppendWholeHead.
template <typename Header>
Framing AppendWholeHeadOf(std::string& out, const Header& header, std::size_t body_size,
                          const RequestSide& request, std::string_view date) {
  const NotedFields noted = NoteFields(header);
  const bool body_allowed = !NoBodyStatus(CodeOf(header));
  // The answer to HEAD may tell the length of the body that GET would get.
  const bool keep_length = request.head && noted.content_length;
  Framing framing;
  framing.send_body = body_allowed && !request.head;
  framing.close = request.close || HandlerCloses(noted);

  AppendStatusAndFields(out, header, [&](field name) {
    return name == field::transfer_encoding || (name == field::content_length && !keep_length);
  });
  AppendServerFields(out, noted, request, framing.close, /*length_known=*/true, date);
  if (body_allowed && !keep_length && (!request.head || body_size != 0)) {
    out += "Content-Length: ";
    AppendNumber(out, body_size);
    out += "\r\n";
  }
  out += "\r\n";
  return framing;
}

}  // namespace

bool NoBodyStatus(unsigned code) { return code / 100 == 1 || code == 204 || code == 304; }

Framing AppendWholeHead(std::string& out, const ResponseHeader& header, std::size_t body_size,
                        const RequestSide& request, std::string_view date) {
  return AppendWholeHeadOf(out, header, body_size, request, date);
}

Framing AppendWholeHead(std::string& out, const HeaderView& header, std::size_t body_size,
                        const RequestSide& request, std::string_view date) {
  return AppendWholeHeadOf(out, header, body_size, request, date);
}

Framing AppendStreamHead(std::string& out, const ResponseHeader& header, const RequestSide& request,
                         std::string_view date) {
  return AppendStreamHeadOf(out, header, request, date);
}

Framing AppendStreamHead(std::string& out, const HeaderView& header, const RequestSide& request,
                         std::string_view date) {
  return AppendStreamHeadOf(out, header, request, date);
}

void AppendLastChunk(std::string& out, const fields& trailers) {
  out += "0\r\n";
  for (const auto& f : trailers) AppendFieldLine(out, f.name(), f.name_string(), f.value());
  out += "\r\n";
}

std::size_t ChunkHead(std::array<char, 24>& buffer, std::uint64_t size) {
  const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 2, size, 16);
  r.ptr[0] = '\r';
  r.ptr[1] = '\n';
  return static_cast<std::size_t>(r.ptr + 2 - buffer.data());
}

}  // namespace platform::http::detail
