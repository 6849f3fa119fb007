#include "platform/http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "platform/http/address.h"
#include "platform/http/detail/panic.h"
#include "platform/http/header_text.h"
#include "platform/http/http_date.h"
#include "platform/http/url.h"

namespace platform::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kHeaderLimit = 1 << 20;      // request line and headers
constexpr std::size_t kOutputBuffer = 32 * 1024;   // answer bytes gathered before a write
constexpr std::size_t kCopiedFile = 16 * 1024;     // file pieces sent with the header
constexpr std::size_t kDiscardLimit = 256 * 1024;  // unread body skipped to keep the connection

// Beast's request parser, with a field too long for Beast's field store refused as a
// header too large: the store would throw from inside the read, out of its completion
// handler and so out of the event loop, which would end the process.
class Parser final : public bhttp::request_parser<bhttp::buffer_body> {
 public:
  // The header named a transfer coding, whether or not the parser took it as chunked.
  [[nodiscard]] bool names_transfer_coding() const { return transfer_coding_; }

 private:
  void on_field_impl(field name, beast::string_view name_string, beast::string_view value,
                     error_code& ec) override {
    if (!FitsFieldStore(name_string, value)) {
      ec = bhttp::error::header_limit;
      return;
    }
    if (name == field::transfer_encoding) transfer_coding_ = true;
    get().insert(name, name_string, value);
  }

  bool transfer_coding_ = false;
};

// The request target split into its path (still escaped) and its query.
struct Target {
  std::string_view path;
  std::string_view query;
  bool ok = true;
};

Target SplitTarget(std::string_view target, verb method) {
  Target out;
  if (target == "*") {
    out.path = target;
    return out;
  }
  if (!target.starts_with('/')) {
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos) {
      // Absolute form: the path starts after the authority.
      const auto slash = target.find_first_of("/?", scheme + 3);
      target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash);
    } else if (method == verb::connect) {
      return out;  // authority form: no path at all
    } else {
      out.ok = false;
      return out;
    }
  }
  const auto question = target.find('?');
  out.path = target.substr(0, question);
  if (question != std::string_view::npos) out.query = target.substr(question + 1);
  return out;
}

bool HasToken(std::string_view list, std::string_view token) {
  for (const auto part : bhttp::token_list{list}) {
    if (beast::iequals(part, token)) return true;
  }
  return false;
}

// True when the request line in `in` is well formed but for a version other than 1.x
// ("GET / HTTP/2.0"), which deserves 505 rather than 400.
bool NamesAnotherVersion(const beast::flat_buffer& in) {
  const std::string_view data(static_cast<const char*>(in.data().data()), in.size());
  const std::string_view line = data.substr(0, data.find("\r\n"));
  static constexpr std::size_t kVersionSize = sizeof("HTTP/2.0") - 1;
  if (line.size() < kVersionSize + 4 || line[line.size() - kVersionSize - 1] != ' ') return false;
  const std::string_view version = line.substr(line.size() - kVersionSize);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

bool NoBodyStatus(unsigned code) { return code / 100 == 1 || code == 204 || code == 304; }

void AppendNumber(std::string& out, std::uint64_t value, int base = 10) {
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value, base);
  out.append(digits.data(), result.ptr);
}

// A field value as it may go out: a line break in it would end the header early and
// let the rest pass for fields or a body of its own, so it becomes a space.
void AppendValue(std::string& out, std::string_view value) {
  const std::size_t at = out.size();
  out += value;
  // A plain loop: find_first_of("\r\n") costs a memchr call per character.
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

// The status line and the handler's fields, names in canonical form, without the
// blank line; `skip` leaves out the fields the server writes itself.
template <typename Skip>
void AppendHead(std::string& out, const ResponseHeader& header, Skip skip) {
  out += header.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  AppendNumber(out, header.result_int());
  out += ' ';
  out += header.reason();
  out += "\r\n";
  for (const auto& f : header) {
    if (skip(f.name())) continue;
    AppendCanonicalFieldName(out, f.name(), f.name_string());
    out += ": ";
    AppendValue(out, f.value());
    out += "\r\n";
  }
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// The fields of a handler's header that the server acts on, the first of each name,
// found in one pass: a lookup by name walks a tree comparing without case, and five
// of them took about 800 instructions of a small file's answer.
struct NotedFields {
  std::optional<std::string_view> content_length;
  std::optional<std::string_view> connection;
  bool trailer = false;
  bool date = false;
};

NotedFields NoteFields(const ResponseHeader& header) {
  NotedFields noted;
  for (const auto& f : header) {
    switch (f.name()) {
      case field::content_length:
        if (!noted.content_length) noted.content_length = f.value();
        break;
      case field::connection:
        if (!noted.connection) noted.connection = f.value();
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

bool IsClientGone(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
         ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message;
}

class Connection final : public Exchange {
 public:
  Connection(tcp::socket socket, const Handler& handler)
      : socket_(std::move(socket)), handler_(handler) {
    error_code ec;
    // A client of the dual-stack listener reached over IPv4 shows as IPv4.
    remote_ = Unmapped(socket_.remote_endpoint(ec));
    socket_.non_blocking(true, ec);
  }

  asio::awaitable<void> Run() {
    while (co_await ReadRequest()) {
      out_.reserve(kOutputBuffer);
      co_await Serve();
      if (close_) break;
      co_await DiscardBody();
      if (close_) break;
      ReleaseWhileIdle();
    }
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  // Exchange

  using Exchange::FinishBody;
  [[nodiscard]] const RequestHeader& request() const override { return parser_->get().base(); }
  [[nodiscard]] std::string_view path() const override { return path_; }
  [[nodiscard]] std::string_view query() const override { return query_; }
  [[nodiscard]] const tcp::endpoint& remote() const override { return remote_; }

  [[nodiscard]] std::optional<std::uint64_t> body_length() const override {
    if (parser_->chunked()) return std::nullopt;
    return parser_->content_length().value_or(0);
  }

  asio::awaitable<std::size_t> ReadBody(asio::mutable_buffer buffer) override {
    if (parser_->is_done() || buffer.size() == 0) co_return 0;
    // Answered without the go-ahead: the client sends no body, and the connection ends.
    if (continue_pending_ && answered_) co_return 0;
    if (continue_pending_) {
      continue_pending_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      std::array<iovec, 1> iov{{{const_cast<char*>(kContinue.data()), kContinue.size()}}};
      co_await WriteAll(iov.data(), iov.size());
    }
    for (;;) {
      auto& body = parser_->get().body();
      body.data = buffer.data();
      body.size = buffer.size();
      body.more = true;
      error_code ec;
      co_await bhttp::async_read_some(socket_, in_, *parser_,
                                      asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::need_buffer) ec = {};
      const std::size_t n = buffer.size() - parser_->get().body().size;
      if (ec) {
        close_ = true;
        throw ClientGone("http: reading the request body: " + ec.message());
      }
      if (n > 0 || parser_->is_done()) co_return n;
    }
  }

  asio::awaitable<void> Respond(StringResponse response) override {
    BeginAnswer();
    const unsigned code = response.result_int();
    const bool body_allowed = !NoBodyStatus(code);
    const bool send_body = body_allowed && !head_;
    const NotedFields noted = NoteFields(response.base());
    const bool keep_length = head_ && noted.content_length;
    ApplyConnectionFields(noted);

    out_.clear();
    AppendHead(out_, response.base(), [&](field name) {
      return name == field::transfer_encoding || (name == field::content_length && !keep_length);
    });
    AppendServerFields(noted, /*length_known=*/true);
    if (body_allowed && !keep_length && (!head_ || !response.body().empty())) {
      out_ += "Content-Length: ";
      AppendNumber(out_, response.body().size());
      out_ += "\r\n";
    }
    out_ += "\r\n";
    finished_ = true;

    const std::string& body = response.body();
    if (send_body && !body.empty() && out_.size() + body.size() <= kOutputBuffer) {
      out_ += body;  // small answers leave in one piece
      if (!TryFlush()) co_await Flush();
    } else if (send_body && !body.empty()) {
      std::array<iovec, 2> iov{
          {{out_.data(), out_.size()}, {const_cast<char*>(body.data()), body.size()}}};
      iovec* left = iov.data();
      std::size_t count = iov.size();
      committed_ = true;
      if (!WriteSome(left, count)) co_await WriteAll(left, count);
      out_.clear();
    } else {
      if (!TryFlush()) co_await Flush();
    }
  }

  asio::awaitable<void> StartBody(ResponseHeader header) override {
    BeginAnswer();
    streaming_ = true;
    const unsigned code = header.result_int();
    body_allowed_ = !NoBodyStatus(code) && !head_;
    const bool version11 = parser_->get().version() >= 11;
    const NotedFields noted = NoteFields(header);
    const bool has_trailers = noted.trailer;
    std::optional<std::uint64_t> length;
    if (noted.content_length) {
      std::uint64_t value = 0;
      const std::string_view text = *noted.content_length;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
      if (r.ec == std::errc{} && r.ptr == text.data() + text.size()) length = value;
    }
    chunked_ = false;
    if (!NoBodyStatus(code) && !head_) {
      if (version11 && (has_trailers || !length)) {
        chunked_ = true;  // trailers need chunks; so does a body of unknown length
        length.reset();
      } else if (!length) {
        close_ = true;  // HTTP/1.0: the end of the body is the end of the connection
      }
    }
    remaining_ = length;
    ApplyConnectionFields(noted);
    const auto type = header.find(field::content_type);
    event_stream_ = type != header.end() &&
                    beast::iequals(TrimSpace(type->value().substr(0, type->value().find(';'))),
                                   "text/event-stream");

    out_.clear();
    AppendHead(out_, header, [&](field name) {
      return name == field::transfer_encoding || (name == field::content_length && chunked_);
    });
    AppendServerFields(noted, /*length_known=*/length.has_value() || chunked_);
    if (chunked_) out_ += "Transfer-Encoding: chunked\r\n";
    out_ += "\r\n";
    co_return;  // the header leaves with the first piece of the body, or at the end
  }

  asio::awaitable<void> WriteBody(asio::const_buffer data) override {
    RequireStream();
    if (!body_allowed_ || data.size() == 0) co_return;
    Consume(data.size());
    std::array<char, 24> chunk_head{};
    std::size_t chunk_head_size = 0;
    if (chunked_) chunk_head_size = ChunkHead(chunk_head, data.size());
    const std::size_t framed = chunk_head_size + data.size() + (chunked_ ? 2 : 0);
    if (out_.size() + framed <= kOutputBuffer) {
      out_.append(chunk_head.data(), chunk_head_size);
      out_.append(static_cast<const char*>(data.data()), data.size());
      if (chunked_) out_ += "\r\n";
      // An event stream's pieces leave as they come: each event must reach the client
      // now, not when the buffer fills.
      if (event_stream_ && !TryFlush()) co_await Flush();
      co_return;
    }
    static constexpr std::string_view kCrlf = "\r\n";
    std::array<iovec, 4> iov{{{out_.data(), out_.size()},
                              {chunk_head.data(), chunk_head_size},
                              {const_cast<void*>(data.data()), data.size()},
                              {const_cast<char*>(kCrlf.data()), chunked_ ? kCrlf.size() : 0}}};
    committed_ = true;
    co_await WriteAll(iov.data(), iov.size());
    out_.clear();
  }

  asio::awaitable<void> WriteFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    RequireStream();
    if (!body_allowed_ || length == 0) co_return;
    Consume(length);
    if (chunked_) {
      std::array<char, 24> chunk_head{};
      out_.append(chunk_head.data(), ChunkHead(chunk_head, length));
    }
    if (length <= kCopiedFile && out_.size() + length + 2 <= kOutputBuffer) {
      // A small piece costs one read and travels with the header in one write.
      const std::size_t at = out_.size();
      out_.resize(at + length);
      std::size_t got = 0;
      while (got < length) {
        const ssize_t n =
            ::pread(fd, out_.data() + at + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          close_ = true;
          throw std::runtime_error(n < 0
                                       ? std::string("http: reading file: ") + std::strerror(errno)
                                       : std::string("http: file shorter than its length"));
        }
        got += static_cast<std::size_t>(n);
      }
    } else {
      if (!TryFlush(MSG_MORE)) co_await Flush(MSG_MORE);
      co_await SendFile(fd, offset, length);
    }
    if (chunked_) out_ += "\r\n";
  }

  asio::awaitable<void> FinishBody(const fields& trailers) override {
    if (!streaming_) throw std::logic_error("http: FinishBody without StartBody");
    if (finished_) co_return;
    finished_ = true;
    if (chunked_) {
      out_ += "0\r\n";
      for (const auto& f : trailers) {
        AppendCanonicalFieldName(out_, f.name(), f.name_string());
        out_ += ": ";
        AppendValue(out_, f.value());
        out_ += "\r\n";
      }
      out_ += "\r\n";
    }
    // A body shorter than its declared length leaves the client no way to find the
    // next answer.
    if (remaining_ && *remaining_ > 0 && body_allowed_) close_ = true;
    if (!TryFlush()) co_await Flush();
  }

  asio::awaitable<void> WaitForClientClose() override {
    if (!client_done_sending_) {
      for (;;) {
        if (in_.size() >= kHeaderLimit) {
          // The client keeps sending; stop reading and wait to be cancelled.
          asio::steady_timer forever(socket_.get_executor(), asio::steady_timer::time_point::max());
          co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
          co_return;
        }
        const auto [ec, n] = co_await socket_.async_read_some(in_.prepare(4096),
                                                              asio::as_tuple(asio::use_awaitable));
        in_.commit(n);
        if (ec == asio::error::eof) break;
        if (ec) {
          if (ec != asio::error::operation_aborted) close_ = true;
          co_return;
        }
      }
      // The client has stopped sending. It may still be reading, having half-closed the
      // connection, and is then owed its answer; or it closed its socket, which TCP
      // cannot tell apart until a byte reaches it. An interim answer, which an HTTP/1.1
      // client accepts and passes over wherever no answer has begun, draws a reset from
      // a closed socket and nothing from an open one.
      client_done_sending_ = true;
      close_ = true;
      if (parser_->get().version() >= 11 && !committed_) {
        static constexpr std::string_view kProbe = "HTTP/1.1 100 Continue\r\n\r\n";
        std::array<iovec, 1> iov{{{const_cast<char*>(kProbe.data()), kProbe.size()}}};
        try {
          co_await WriteAll(iov.data(), iov.size());
        } catch (const ClientGone&) {
          co_return;
        }
      }
    }
    // A reset, or the connection failing otherwise, is the client gone for good.
    for (;;) {
      const auto [ec] =
          co_await socket_.async_wait(tcp::socket::wait_error, asio::as_tuple(asio::use_awaitable));
      if (ec || !StillConnected()) co_return;
    }
  }

  // False once the connection has been reset or has failed. A read cannot tell: past
  // the client's end of stream it reports that end and not the failure.
  bool StillConnected() {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
      return false;
    }
    return info.tcpi_state != TCP_CLOSE;
  }

  bool WithdrawAnswer() override {
    if (!streaming_ || finished_ || committed_) return false;
    out_.clear();
    // What failed behind the answer may have left the request unfinished too.
    close_ = true;
    answered_ = streaming_ = chunked_ = false;
    body_allowed_ = true;
    remaining_.reset();
    return true;
  }

 private:
  // Reads the next request's header. False when the connection is to end.
  asio::awaitable<bool> ReadRequest() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);
    error_code ec;
    co_await bhttp::async_read_header(socket_, in_, *parser_,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (IsClientGone(ec) ||
          ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category()) {
        co_return false;  // the client went away, or the socket failed
      }
      if (ec == bhttp::error::header_limit) {
        co_await Refuse("431 Request Header Fields Too Large", "");
      } else if (ec == bhttp::error::bad_version && NamesAnotherVersion(in_)) {
        co_await Refuse("505 HTTP Version Not Supported", "unsupported protocol version");
      } else {
        co_await Refuse("400 Bad Request", "");
      }
      co_return false;
    }

    const auto& req = parser_->get();
    if (req.version() / 10 != 1) {
      co_await Refuse("505 HTTP Version Not Supported", "unsupported protocol version");
      co_return false;
    }
    if (req.version() >= 11 && req.method() != verb::connect) {
      const auto hosts = req.count(field::host);
      if (hosts == 0) {
        co_await Refuse("400 Bad Request", "missing required Host header");
        co_return false;
      }
      if (hosts > 1) {
        co_await Refuse("400 Bad Request", "too many Host headers");
        co_return false;
      }
    }
    // A body in a transfer coding that does not end in chunked has no end that can be
    // found (RFC 9112, 6.3); read on, it would pass for the next request.
    if (parser_->names_transfer_coding() && !parser_->chunked()) {
      co_await Refuse("400 Bad Request", "unsupported transfer encoding");
      co_return false;
    }
    const Target target = SplitTarget(req.target(), req.method());
    if (!target.ok || !UnescapePathTo(target.path, path_)) {
      co_await Refuse("400 Bad Request", "");
      co_return false;
    }
    query_ = target.query;

    head_ = req.method() == verb::head;
    continue_pending_ =
        req.version() >= 11 && !parser_->is_done() && HasToken(req[field::expect], "100-continue");
    // An HTTP/1.0 message with a transfer coding has a framing its sender may not share
    // (RFC 9112, 6.1), so nothing after it is trusted.
    close_ = !req.keep_alive() || (req.version() == 10 && parser_->names_transfer_coding());
    answered_ = streaming_ = finished_ = chunked_ = committed_ = false;
    body_allowed_ = true;
    remaining_.reset();
    co_return true;
  }

  // Runs the handler, and completes whatever answer it left open.
  asio::awaitable<void> Serve() {
    try {
      if (request().method() == verb::options && request().target() == "*") {
        co_await Respond(StringResponse{status::ok, request().version()});
      } else {
        co_await handler_(*this);
      }
      if (!answered_) {
        co_await Respond(StringResponse{status::ok, request().version()});
      } else if (!finished_) {
        co_await FinishBody();
      }
    } catch (const ClientGone&) {
      close_ = true;
    } catch (const std::exception& e) {
      close_ = true;
      detail::LogPanic(HostPort(remote_), e.what());
    } catch (...) {
      close_ = true;
      detail::LogPanic(HostPort(remote_), "unknown exception");
    }
  }

  // Skips what the handler left unread of the request body, if little is left.
  asio::awaitable<void> DiscardBody() {
    if (parser_->is_done()) co_return;
    if (continue_pending_) {
      close_ = true;  // the client waits for a go-ahead that will not come
      co_return;
    }
    std::array<char, 8192> scratch{};
    std::size_t skipped = 0;
    try {
      while (!parser_->is_done()) {
        if (skipped > kDiscardLimit) {
          close_ = true;
          co_return;
        }
        skipped += co_await ReadBody(asio::buffer(scratch));
      }
    } catch (const ClientGone&) {
      close_ = true;
    }
  }

  // Answers a request that cannot be served and ends the connection.
  asio::awaitable<void> Refuse(std::string_view status_line, std::string_view detail) {
    std::string body(status_line);
    if (!detail.empty()) {
      body += ": ";
      body += detail;
    }
    out_.clear();
    out_ += "HTTP/1.1 ";
    out_ += status_line;
    out_ +=
        "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: ";
    AppendNumber(out_, body.size());
    out_ += "\r\n\r\n";
    out_ += body;
    try {
      co_await Flush();
    } catch (const ClientGone&) {
    }
  }

  void BeginAnswer() {
    if (answered_) throw std::logic_error("http: the answer was already started");
    answered_ = true;
    // Without the go-ahead the client sends no body, so the connection cannot go on.
    if (continue_pending_) close_ = true;
  }

  void RequireStream() const {
    if (!streaming_) throw std::logic_error("http: body written without StartBody");
    if (finished_) throw std::logic_error("http: body written after FinishBody");
  }

  // Counts body bytes against a declared "Content-Length".
  void Consume(std::uint64_t n) {
    if (!remaining_) return;
    if (n > *remaining_) {
      close_ = true;
      throw std::logic_error("http: wrote more than the declared Content-Length");
    }
    *remaining_ -= n;
  }

  static std::size_t ChunkHead(std::array<char, 24>& buffer, std::uint64_t size) {
    const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 2, size, 16);
    r.ptr[0] = '\r';
    r.ptr[1] = '\n';
    return static_cast<std::size_t>(r.ptr + 2 - buffer.data());
  }

  // Honours a handler's "Connection: close", and the client's wish for the same.
  void ApplyConnectionFields(const NotedFields& noted) {
    if (noted.connection && HasToken(*noted.connection, "close")) close_ = true;
  }

  // "Date" and "Connection", unless the handler set them.
  void AppendServerFields(const NotedFields& noted, bool length_known) {
    if (!noted.date) AppendField(out_, "Date", HttpDateNow());
    if (noted.connection) return;
    if (close_) {
      // HTTP/1.0 closes by default; saying so is for HTTP/1.1.
      if (parser_->get().version() >= 11) out_ += "Connection: close\r\n";
    } else if (parser_->get().version() == 10 && length_known) {
      out_ += "Connection: keep-alive\r\n";
    }
  }

  // Writes out_ as far as the socket takes it now; true when it is all out, else
  // out_ keeps the rest for Flush. Not a coroutine: an answer that leaves at once
  // costs no coroutine frames for its write (two of them were about 1,000
  // instructions of a small file's answer).
  bool TryFlush(int flags = 0) {
    if (out_.empty()) return true;
    committed_ = true;
    iovec whole{out_.data(), out_.size()};
    iovec* left = &whole;
    std::size_t count = 1;
    if (WriteSome(left, count, flags)) {
      out_.clear();
      return true;
    }
    out_.erase(0, out_.size() - left->iov_len);
    return false;
  }

  asio::awaitable<void> Flush(int flags = 0) {
    if (out_.empty()) co_return;
    committed_ = true;
    std::array<iovec, 1> iov{{{out_.data(), out_.size()}}};
    co_await WriteAll(iov.data(), iov.size(), flags);
    out_.clear();
  }

  // Writes every byte of `iov`, waiting for room whenever the kernel's buffer is full.
  asio::awaitable<void> WriteAll(iovec* iov, std::size_t count, int flags = 0) {
    while (!WriteSome(iov, count, flags)) co_await WaitWritable();
  }

  // Writes what the non-blocking socket takes now and moves `iov` and `count` past
  // it; true when nothing is left. Throws ClientGone when the write fails.
  bool WriteSome(iovec*& iov, std::size_t& count, int flags = 0) {
    while (count > 0 && iov->iov_len == 0) {
      ++iov;
      --count;
    }
    while (count > 0) {
      msghdr message{};
      message.msg_iov = iov;
      message.msg_iovlen = count;
      const ssize_t sent = ::sendmsg(socket_.native_handle(), &message, flags | MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        close_ = true;
        throw ClientGone(std::string("http: write: ") + std::strerror(errno));
      }
      auto left = static_cast<std::size_t>(sent);
      while (count > 0 && left >= iov->iov_len) {
        left -= iov->iov_len;
        ++iov;
        --count;
      }
      if (count > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + left;
        iov->iov_len -= left;
      }
    }
    return true;
  }

  asio::awaitable<void> SendFile(int fd, std::uint64_t offset, std::uint64_t length) {
    committed_ = true;
    auto position = static_cast<off_t>(offset);
    while (length > 0) {
      const ssize_t sent = ::sendfile(socket_.native_handle(), fd, &position, length);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          co_await WaitWritable();
          continue;
        }
        close_ = true;
        if (errno == EPIPE || errno == ECONNRESET) {
          throw ClientGone(std::string("http: sendfile: ") + std::strerror(errno));
        }
        throw std::runtime_error(std::string("http: sendfile: ") + std::strerror(errno));
      }
      if (sent == 0) {
        close_ = true;
        throw std::runtime_error("http: file shorter than its length");
      }
      length -= static_cast<std::uint64_t>(sent);
    }
  }

  // A keep-alive connection may wait long for its next request; it holds no answer
  // buffer meanwhile: the 32 KiB reserved for it made an idle connection cost nearly
  // 10 KiB of resident memory, and another reservation is quick to make.
  void ReleaseWhileIdle() { std::string().swap(out_); }

  asio::awaitable<void> WaitWritable() {
    error_code ec;
    co_await socket_.async_wait(tcp::socket::wait_write,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      close_ = true;
      throw ClientGone("http: waiting to write: " + ec.message());
    }
  }

  tcp::socket socket_;
  const Handler& handler_;
  tcp::endpoint remote_;
  beast::flat_buffer in_;
  std::optional<Parser> parser_;
  std::string path_;
  std::string_view query_;
  std::string out_;  // answer bytes not yet written

  bool head_ = false;
  bool continue_pending_ = false;  // "Expect: 100-continue" not yet answered
  bool close_ = false;             // end the connection after this exchange
  bool answered_ = false;          // Respond or StartBody was called
  bool streaming_ = false;         // the answer is a stream (StartBody)
  bool event_stream_ = false;      // ... of Server-Sent Events: no piece is held back
  bool finished_ = false;          // the answer is complete
  bool chunked_ = false;
  bool body_allowed_ = true;
  bool committed_ = false;                  // bytes of the answer have been written
  bool client_done_sending_ = false;        // the client's end of stream has been read
  std::optional<std::uint64_t> remaining_;  // of a declared "Content-Length"
};

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket socket, const Handler& handler) {
  Connection connection(std::move(socket), handler);
  try {
    co_await connection.Run();
  } catch (const std::exception&) {
    // Run handles every failure of the handler; what is left is the socket's.
  }
}

}  // namespace platform::http
