// Bytes from a client, through the real connection code, router and static-file
// responder, to the answer. Each input is one client connection: the bytes are
// written to one end of a socket pair, at once or in pieces, the client then
// half-closes and reads every answer until the server closes. The server side runs ServeConnection
// with the production route of the front end (server::vserve) over a small public/ in a temporary
// directory, and two handlers of its own: one reads a request body, one streams its answer with
// trailers.
//
// Besides the sanitizers, two checks: a handler must never fail with an exception
// (the server logs that as a panic), and when no request can be a HEAD, whose answer
// has no body, what the server wrote must read as whole HTTP answers, one after
// another, nothing left over.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "fuzz/require.h"
#include "platform/http/connection.h"
#include "platform/http/router.h"
#include "platform/log/log.h"
#include "platform/posix/unique_fd.h"
#include "server/vserve.h"

namespace {

namespace http = platform::http;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using boost::system::error_code;
using local_socket = asio::local::stream_protocol::socket;

using fuzz::Require;

// Stops the run at the first panic a handler causes, so that the input is kept.
class PanicTrap final : public platform::log::Output {
 public:
  platform::log::WriteResult Write(std::string_view message, const std::source_location&) override {
    (void)::write(STDERR_FILENO, message.data(), message.size());
    if (message.find("http: panic serving") != std::string_view::npos) std::abort();
    return {message.size(), {}};
  }
};

void WriteFile(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

// A public/ with what a front end holds: an entry page, assets, a binary file big
// enough for ranges and sendfile, an empty file, a directory with its own index, one
// without (a listing), and a link to a file inside.
fs::path MakeSite() {
  std::string pattern = (fs::temp_directory_path() / "request-fuzz-XXXXXX").string();
  Require(::mkdtemp(pattern.data()) != nullptr);
  const fs::path root = pattern;
  const fs::path pub = root / "public";
  fs::create_directories(pub / "assets");
  fs::create_directories(pub / "docs" / "old notes");
  fs::create_directories(pub / "sub");
  WriteFile(pub / "index.html", "<!doctype html><title>app</title><div id=app></div>\n");
  WriteFile(pub / "assets" / "app.js", "console.log('app');\n");
  WriteFile(pub / "assets" / "app.css", "body { margin: 0 }\n");
  WriteFile(pub / "docs" / "a b.txt", "spaced name\n");
  WriteFile(pub / "docs" / "<script>.md", "# markup in a name\n");
  WriteFile(pub / "docs" / "old notes" / "1.txt", "one\n");
  WriteFile(pub / "sub" / "index.html", "<p>sub</p>\n");
  WriteFile(pub / "empty", "");
  std::string binary(100 * 1024, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 251);
  WriteFile(pub / "data.bin", binary);
  fs::create_symlink("assets/app.css", pub / "style.css");
  return root;
}

// Reads the whole request body, at most 1 MiB of it, and says how much there was.
asio::awaitable<void> Upload(http::Exchange& ex) {
  std::array<char, 4096> buffer{};
  std::size_t total = 0;
  while (total < (1U << 20)) {
    const std::size_t n = co_await ex.ReadBody(asio::buffer(buffer));
    if (n == 0) break;
    total += n;
  }
  http::StringResponse res{http::status::ok, ex.request().version()};
  res.set(http::field::content_type, "text/plain");
  res.body() = "read " + std::to_string(total) + " bytes\n";
  co_await ex.Respond(std::move(res));
}

// A streamed answer in three pieces, with a trailer.
asio::awaitable<void> Stream(http::Exchange& ex) {
  http::ResponseHeader header;
  header.version(ex.request().version());
  header.result(http::status::ok);
  header.set(http::field::content_type, "text/plain");
  header.set(http::field::trailer, "X-Pieces");
  ex.StartBody(std::move(header));
  for (const std::string_view piece : {"one\n", "two\n", "three\n"}) {
    co_await ex.WriteBody(asio::buffer(piece));
  }
  http::fields trailers;
  trailers.set("X-Pieces", "3");
  co_await ex.FinishBody(trailers);
}

// Works in `path` for as long as it lives, then back where the process was: libFuzzer
// names its input and output files relative to that.
class ScopedDirectory {
 public:
  explicit ScopedDirectory(const fs::path& path) : previous_(fs::current_path()) {
    fs::current_path(path);
  }
  ~ScopedDirectory() { fs::current_path(previous_); }
  ScopedDirectory(const ScopedDirectory&) = delete;
  ScopedDirectory& operator=(const ScopedDirectory&) = delete;

 private:
  fs::path previous_;
};

struct Fixture {
  fs::path root;
  http::Handler handler;  // the route table, as the server holds it
  asio::io_context io;
  http::LoopContext loop{{}, nullptr};  // the loop's state, as the server makes it
};

Fixture& TheFixture() {
  static Fixture* fixture = [] {
    std::signal(SIGPIPE, SIG_IGN);
    platform::log::Default().SetOutput(std::make_unique<PanicTrap>());
    auto* made = new Fixture;  // lives as long as the process; its site is removed at exit
    made->root = MakeSite();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(TheFixture().root, ignored);
    });
    // The static root is taken from the working directory, here and per request.
    const ScopedDirectory in_site(made->root);
    http::Router router;
    router.Handle("/", server::vserve()());
    router.Handle("/upload", Upload);
    router.Handle("/stream", Stream);
    made->handler = router;
    return made;
  }();
  return *fixture;
}

// The size of the pieces in which the client sends `bytes`: for half of the inputs
// all at once, for the others in small pieces, so that the server meets requests
// split anywhere; decided by the bytes themselves, so that a run can be repeated.
std::size_t PieceSize(std::string_view bytes) {
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  if (hash % 2 == 0) return std::max<std::size_t>(bytes.size(), 1);
  // At most 64 pieces, so that long inputs stay quick.
  return std::max<std::size_t>(1 + hash / 2 % 64, bytes.size() / 64 + 1);
}

asio::awaitable<void> SendAndHalfClose(local_socket& client, std::string_view bytes) {
  const std::size_t piece = PieceSize(bytes);
  asio::steady_timer turn(client.get_executor());
  error_code ec;
  while (!bytes.empty()) {
    const std::size_t n = std::min(piece, bytes.size());
    co_await asio::async_write(client, asio::buffer(bytes.data(), n),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;  // the server has closed the connection
    bytes.remove_prefix(n);
    if (bytes.empty()) break;
    // An expired timer completes only after the event loop has polled its sockets,
    // so the server has read this piece before the next one is sent.
    turn.expires_after(std::chrono::seconds(0));
    co_await turn.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  client.shutdown(local_socket::shutdown_send, ec);
}

asio::awaitable<void> ReadAll(local_socket& client, std::string& out) {
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    error_code ec;
    const std::size_t n = co_await client.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    out.append(buffer.data(), n);
    if (ec) co_return;
  }
}

// Reads an answer and drops its body.
class AnswerReader final : public bhttp::basic_parser<false> {
 public:
  AnswerReader() {
    body_limit(boost::none);
    header_limit(1U << 20);
    eager(true);
  }

 private:
  using string_view = boost::beast::string_view;
  void on_request_impl(bhttp::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field, string_view, string_view, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

// True when `output` is a run of whole HTTP answers and nothing else; every answer is
// read as one to a request other than HEAD.
bool WholeAnswers(std::string_view output) {
  while (!output.empty()) {
    AnswerReader reader;
    while (!reader.is_done()) {
      error_code ec;
      if (output.empty()) {
        // Only a body that ends with the connection may end here.
        if (!reader.is_header_done() || !reader.need_eof()) return false;
        reader.put_eof(ec);
        return !ec;
      }
      const std::size_t used = reader.put(asio::buffer(output.data(), output.size()), ec);
      output.remove_prefix(used);
      if (ec == bhttp::error::need_more && used == 0 && !output.empty()) return false;
      if (ec && ec != bhttp::error::need_more) return false;
      if (!ec && used == 0 && !reader.is_done()) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)TheFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = TheFixture();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::array<int, 2> fds{};
  Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) == 0);
  // The connection code takes a non-blocking TCP socket; a stream socket of the pair
  // behaves as one for everything it does but name its peer, which is left unnamed.
  Require(::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0);
  http::ClientSocket server_end(fixture.io, platform::posix::UniqueFd(fds[0]), asio::ip::tcp::v4());
  local_socket client(fixture.io);
  client.assign(asio::local::stream_protocol(), fds[1]);

  std::string output;
  const ScopedDirectory in_site(fixture.root);
  asio::co_spawn(fixture.io,
                 http::ServeConnection(std::move(server_end), {}, fixture.handler, fixture.loop),
                 asio::detached);
  asio::co_spawn(fixture.io, SendAndHalfClose(client, bytes), asio::detached);
  asio::co_spawn(fixture.io, ReadAll(client, output), asio::detached);
  fixture.io.restart();
  fixture.io.run();

  if (!output.empty()) Require(output.starts_with("HTTP/1.1 ") || output.starts_with("HTTP/1.0 "));
  if (bytes.find("HEAD") == std::string_view::npos) Require(WholeAnswers(output));
  return 0;
}
