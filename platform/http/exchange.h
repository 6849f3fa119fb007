// Exchange: one request and its answer on one client connection, as a handler sees it.
//
// The server makes an Exchange for every request it reads and hands it to the handler,
// a coroutine:
//
//   asio::awaitable<void> Hello(http::Exchange& ex) {
//     http::StringResponse res{http::status::ok, ex.request().version()};
//     res.set(http::field::content_type, "text/plain");
//     res.body() = "hello\n";
//     co_await ex.Respond(std::move(res));
//   }
//
// A handler answers in one of two ways: Respond with a complete, buffered answer; or
// StartBody, then any number of WriteBody/WriteFile, then FinishBody, for an answer
// that is streamed. The server fills in "Date", keep-alive and the framing
// ("Content-Length" for Respond; for a stream, the handler's "Content-Length" if it
// set one, else chunked on HTTP/1.1), and leaves the body out for HEAD.
//
// A write that fails because the client went away throws ClientGone, and so does a
// read of the request body that fails (the client went away, or its body breaks the
// framing); the server then closes the connection quietly. Anything else a handler throws closes
// the connection without an answer and is logged with a call trace.
//
// Lifetime: the Exchange, and every view it hands out, lives until the handler's
// coroutine completes. Thread-safety: used by the handler's coroutine only.
//
// Handing back the chosen coroutine. A handler that only decides which answer to give
// (the router, the static handler, the file responder) need not be a coroutine itself:
// it is a plain function returning the awaitable of the answer it picked,
//
//   asio::awaitable<void> Pick(http::Exchange& ex) {
//     if (ex.path() == "/") return Home(ex);  // not co_await: handed back unstarted
//     return NotFound(ex);
//   }
//
// so that a request costs no coroutine frame of the deciding function's own. What the
// chosen coroutine uses must then be owned by it (passed by value) or outlive it;
// arguments that refer to the deciding function's locals would dangle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace platform::http {

namespace asio = boost::asio;
using boost::beast::http::field;
using boost::beast::http::fields;
using boost::beast::http::status;
using boost::beast::http::verb;
using RequestHeader = boost::beast::http::request_header<>;
using ResponseHeader = boost::beast::http::response_header<>;
using StringResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A header whose fields the caller holds, for StartBody and Respond: the fields, their
// names and values belong to the caller, which keeps them while the call runs. Where a
// ResponseHeader costs an allocation for each field, this costs none.
struct HeaderField {
  field name;
  std::string_view value;
  // The name as spelled. Only a field that Beast's enum does not name (field::unknown)
  // needs it: its name goes out from it, where a known one's comes from the enum.
  std::string_view text{};
};
struct HeaderView {
  unsigned version = 11;
  status result = status::ok;
  std::span<const HeaderField> fields{};
  // The reason phrase; empty for the standard one of `result`.
  std::string_view reason{};
};

// Thrown by the writing operations of Exchange when the client has gone away.
class ClientGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file whose bytes an answer sends: its descriptor and, where the caller keeps one,
// a mapping of its first bytes (posix::FileMapping), which the caller keeps until the
// write returns. A piece that lies within the mapping goes from there to the socket in
// the kernel, without a read.
struct FileBytes {
  int fd = -1;
  std::span<const char> mapped{};
};

class Exchange {
 public:
  virtual ~Exchange() = default;

  // The request line and headers as received.
  [[nodiscard]] virtual const RequestHeader& request() const = 0;
  // The request target's path, percent-decoded ("/a b" for "/a%20b").
  [[nodiscard]] virtual std::string_view path() const = 0;
  // The request target's query, without the "?", as received; empty when none.
  [[nodiscard]] virtual std::string_view query() const = 0;
  // The client's address and port.
  [[nodiscard]] virtual const asio::ip::tcp::endpoint& remote() const = 0;

  // The declared body length: 0 when the request has no body, nullopt when it is
  // chunked and so of unknown length.
  [[nodiscard]] virtual std::optional<std::uint64_t> body_length() const = 0;
  // Reads the next piece of the request body into `buffer`; 0 once it is all read.
  // The first call answers "Expect: 100-continue". A body that the handler leaves
  // unread is discarded by the server before the next request.
  virtual asio::awaitable<std::size_t> ReadBody(asio::mutable_buffer buffer) = 0;

  // Sends a complete answer.
  virtual asio::awaitable<void> Respond(StringResponse response) = 0;
  // The same for a header whose fields the caller holds and a body that it keeps while
  // the call runs; it goes out as a StringResponse with these fields in this order would.
  virtual asio::awaitable<void> Respond(const HeaderView& header, std::string_view body) = 0;

  // Begins an answer whose body follows. Not a coroutine: nothing waits here, since the
  // header leaves with the first piece of the body, or with its end.
  virtual void StartBody(ResponseHeader header) = 0;
  // The same for a header whose fields the caller holds, until this returns; it goes
  // out as a ResponseHeader with these fields in this order would.
  virtual void StartBody(const HeaderView& header) = 0;
  // Sends a piece of the body. Small pieces may wait for more, except those of an
  // answer of type "text/event-stream", which are on their way when this returns.
  virtual asio::awaitable<void> WriteBody(asio::const_buffer data) = 0;
  // Sends `length` bytes of the open file `file` from `offset`, without copying them
  // through user space where the platform allows it.
  virtual asio::awaitable<void> WriteFile(FileBytes file, std::uint64_t offset,
                                          std::uint64_t length) = 0;
  // Ends the body. `trailers` go after a chunked body and must have been announced in
  // the header's "Trailer" field.
  virtual asio::awaitable<void> FinishBody(const fields& trailers) = 0;
  // Without trailers. Not a coroutine: the empty trailers it hands on are one object
  // for the whole process, which is never changed and so lives until any body ends.
  asio::awaitable<void> FinishBody() { return FinishBody(NoTrailers()); }

  // Drops an answer begun with StartBody while none of it has been written, so that
  // Respond may give another in its place, after which the connection ends; false, and
  // nothing changes, once some of it has left or it was finished.
  virtual bool WithdrawAnswer() { return false; }

  // Completes when the client closes the connection or it fails, for a handler that
  // waits on something else and must give up when nobody is left to answer (race it
  // with asio's awaitable operators). A client that only half-closes, ending what it
  // sends but still reading, is still there and waits for its answer. Call it only
  // after the request body has been read whole; bytes the client sends meanwhile are
  // kept for the next request.
  virtual asio::awaitable<void> WaitForClientClose() = 0;

 private:
  static const fields& NoTrailers() {
    static const fields none;
    return none;
  }
};

// A request handler.
using Handler = std::function<asio::awaitable<void>(Exchange&)>;

}  // namespace platform::http
