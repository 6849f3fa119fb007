// A server on platform/http with handlers that exercise the server itself: bodies,
// streams, files, failures and concurrency. It listens on ":0" and logs the port it
// got as "listening on port <n>".
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "lib/tintra/global/register.h"
#include "platform/blocking/blocking.h"
#include "platform/http/address.h"
#include "platform/http/connection.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/log.h"

namespace {

namespace http = platform::http;
namespace asio = http::asio;
using http::Exchange;
using http::field;
using http::status;

// The value of `name` in a query "a=1&b=2"; empty when absent.
std::string QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The '=' must follow the name directly, so looking up "big" passes over "bigger=1" and over a
    // bare "big". The first matching pair wins, and its value is returned as it stands, without
    // percent-decoding.
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    // A trailing '&' leaves the view empty here, which ends the loop.
    query.remove_prefix(amp + 1);
  }
  return {};
}

http::StringResponse Text(Exchange& ex, std::string body) {
  http::StringResponse response{status::ok, ex.request().version()};
  response.set(field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  return response;
}

// Sends back the request body, read in small pieces.
asio::awaitable<void> Echo(Exchange& ex) {
  const auto declared = ex.body_length();
  std::string body;
  std::array<char, 7> piece{};
  for (;;) {
    // Only a read of zero bytes ends the loop. A 20-byte body needs at least three reads, since
    // one brings 7 bytes at most.
    const std::size_t n = co_await ex.ReadBody(asio::buffer(piece));
    if (n == 0) break;
    // A short read leaves bytes of the previous piece behind the first n, so only n are appended.
    body.append(piece.data(), n);
  }
  http::StringResponse response = Text(ex, std::move(body));
  response.set("X-Declared-Length", declared ? std::to_string(*declared) : "chunked");
  co_await ex.Respond(std::move(response));
}

asio::awaitable<void> IgnoreBody(Exchange& ex) { co_await ex.Respond(Text(ex, "ignored")); }

asio::awaitable<void> Panic(Exchange& /*ex*/) {
  throw std::runtime_error("boom in handler");
  // Never reached, but this keyword makes the function a coroutine: the exception comes out when
  // the result is awaited, not at the call itself.
  co_return;
}

asio::awaitable<void> Gone(Exchange& /*ex*/) {
  throw http::ClientGone("the handler gave up");
  co_return;
}

// The co_return makes this a coroutine that finishes normally without having responded.
asio::awaitable<void> NoAnswer(Exchange& /*ex*/) { co_return; }

// A streamed answer of unknown length with a trailer; "big=1" sends 100000 bytes.
asio::awaitable<void> Stream(Exchange& ex) {
  http::ResponseHeader header;
  header.result(status::ok);
  header.set(field::content_type, "text/plain");
  const bool big = QueryValue(ex.query(), "big") == "1";
  // The trailer has to be announced before StartBody, which takes the header away.
  if (!big) header.set(field::trailer, "X-Checksum");
  ex.StartBody(std::move(header));
  if (big) {
    const std::string piece(10000, 'x');
    // The buffer only refers to the string, which stays alive in the coroutine frame across each
    // wait.
    for (int i = 0; i < 10; ++i) co_await ex.WriteBody(asio::buffer(piece));
    co_await ex.FinishBody();
    co_return;
  }
  for (const std::string_view piece : {"alpha,", "beta,", "gamma"}) {
    co_await ex.WriteBody(asio::buffer(piece.data(), piece.size()));
  }
  http::fields trailers;
  trailers.set("x-checksum", "done");
  co_await ex.FinishBody(trailers);
}

// A streamed answer with a declared length.
asio::awaitable<void> Length(Exchange& ex) {
  http::ResponseHeader header;
  header.result(status::ok);
  // Must equal the sum of the writes below: "hello " is 6 bytes and "world" is 5.
  header.set(field::content_length, "11");
  ex.StartBody(std::move(header));
  co_await ex.WriteBody(asio::buffer(std::string_view("hello ")));
  co_await ex.WriteBody(asio::buffer(std::string_view("world")));
  co_await ex.FinishBody();
}

// "size" bytes of byte i = i % 251 from an open file; "chunked=1" leaves the length out.
asio::awaitable<void> File(Exchange& ex) {
  // A missing or non-numeric size makes stoul throw before a file is created.
  const std::size_t size = std::stoul(QueryValue(ex.query(), "size"));
  std::string name = (std::filesystem::temp_directory_path() / "http-test-XXXXXX").string();
  // mkstemp overwrites the X's in place, so it needs the string's own writable buffer.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name.c_str());
  // The file has no name any more and lasts only as long as its descriptor. The destructor closes
  // it on every way out, including the throws below, and not before the awaited file write has
  // ended.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string content(size, '\0');
  // The period of 251 does not line up with power-of-two blocks: byte 4096 is 80, not 0, so a
  // block that is shifted or repeated shows.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 251);
  // A short write counts as a failure too. This comes before StartBody, so no answer has begun
  // when it throws.
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    throw std::runtime_error("write failed");
  }
  http::ResponseHeader header;
  header.result(status::ok);
  header.set(field::content_type, "application/octet-stream");
  if (QueryValue(ex.query(), "chunked") != "1") {
    header.set(field::content_length, std::to_string(size));
  }
  ex.StartBody(std::move(header));
  // The write above left the descriptor's position at the end of the file; the content starts at
  // offset 0.
  co_await ex.WriteFile({.fd = fd}, 0, size);
  co_await ex.FinishBody();
}

// Header names as a careless handler writes them.
asio::awaitable<void> Headers(Exchange& ex) {
  http::StringResponse response = Text(ex, "headers");
  response.set("x-lower-case", "1");
  response.set("X-UPPER-CASE", "2");
  // Written out unchanged, the line break in this value would start a second header field.
  response.set("X-Split", "one\r\nInjected: yes");
  co_await ex.Respond(std::move(response));
}

// /wait blocks a pool thread until /release is asked for (or 20 s pass).
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};
// Shared by all requests and never closed again: after the first /release, later /wait requests
// return at once.
Gate gate;

asio::awaitable<void> Wait(Exchange& ex) {
  const bool released = co_await http::RunBlocking([] {
    std::unique_lock lock(gate.mutex);
    // The predicate is checked before sleeping, so a release that came first is not missed. At the
    // time-out the result is the value of open.
    return gate.opened.wait_for(lock, std::chrono::seconds(20), [] { return gate.open; });
  });
  co_await ex.Respond(Text(ex, released ? "released" : "never released"));
}

asio::awaitable<void> Release(Exchange& ex) {
  {
    // Setting the flag under the mutex keeps a waiter from missing the notification between its
    // check and its sleep. The block ends the lock before the co_await below.
    const std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.opened.notify_all();
  co_await ex.Respond(Text(ex, "opened"));
}

asio::awaitable<void> WaitForClose(Exchange& ex) {
  // No response is sent on this path; the log line is the only sign that the wait has ended.
  co_await ex.WaitForClientClose();
  platform::log::println("client closed", ex.path());
}

asio::awaitable<void> Describe(Exchange& ex) {
  co_await ex.Respond(Text(ex, std::string(ex.path()) + "|" + std::string(ex.query()) + "|" +
                                   http::HostPort(ex.remote())));
}

}  // namespace

int main() try {
  tintra::global::Install();
  http::Router router;
  router.Handle("/echo", Echo);
  router.Handle("/ignore-body", IgnoreBody);
  router.Handle("/panic", Panic);
  router.Handle("/gone", Gone);
  router.Handle("/no-answer", NoAnswer);
  router.Handle("/stream", Stream);
  router.Handle("/length", Length);
  router.Handle("/file", File);
  router.Handle("/headers", Headers);
  router.Handle("/wait", Wait);
  router.Handle("/release", Release);
  router.Handle("/wait-close", WaitForClose);
  router.Handle("/describe/", Describe);

  http::Listening taken = http::Listen(":0");
  if (taken.error) {
    platform::log::println(taken.error.message());
    return 1;
  }
  // The port is read here because the listener is moved into Serve below.
  platform::log::println("listening on port", taken.listener.port());
  if (const platform::Error err = http::Serve(std::move(taken.listener), router)) {
    platform::log::println(err.message());
    return 1;
  }
  return 0;
} catch (const std::exception& failure) {
  std::fprintf(stderr, "test server failed: %s\n", failure.what());
  return 1;
}
