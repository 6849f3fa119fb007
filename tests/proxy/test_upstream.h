// TestUpstream: a small HTTP/1.1 server on port 3000 that stands in for the front end's
// development server in the proxy's end-to-end tests. It reads requests by itself on
// plain sockets, records what it received, and answers each one through a function of
// the test, which writes whatever bytes the case needs: chunked bodies, trailers, slow
// bodies, or nothing at all before closing.
//
//   TestUpstream upstream("127.0.0.1", [](UpstreamSide& side, const ReceivedRequest&) {
//     side.Send(Answer(200, {"Content-Type: text/plain"}, "hello"));
//   });
//   if (!upstream.listening()) GTEST_SKIP() << upstream.error();
//
// Every connection is served on its own thread; the destructor ends them all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace proxy_test {

constexpr int kUpstreamPort = 3000;

// FNV-1a over a byte sequence, continued from `hash`: checks that a body arrived whole
// and in order without keeping it.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ULL);

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;
  std::uint64_t body_size = 0;
  std::uint64_t body_hash = Fnv1a({});
  std::string body;    // the first kKeptBody bytes
  int connection = 0;  // which accepted connection it came on, from 1

  static constexpr std::size_t kKeptBody = 64 * 1024;

  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
  [[nodiscard]] std::size_t HeaderCount(std::string_view name) const;
};

// The upstream's end of one connection, as an answer function sees it.
class UpstreamSide {
 public:
  explicit UpstreamSide(int fd) : fd_(fd) {}
  // False when the peer is gone.
  bool Send(std::string_view bytes);
  // True when the peer closes the connection (or resets it) within `timeout`.
  bool WaitForPeerClose(std::chrono::milliseconds timeout);
  // Ends the connection after this answer.
  void Close() { closed_ = true; }
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

using AnswerFunction = std::function<void(UpstreamSide&, const ReceivedRequest&)>;

// An answer with a Content-Length body; `headers` are whole lines without CRLF.
std::string Answer(int status, const std::vector<std::string>& headers, std::string_view body);

class TestUpstream {
 public:
  // Listens on `address` ("127.0.0.1" or "::1") port 3000.
  TestUpstream(const std::string& address, AnswerFunction answer);
  ~TestUpstream();
  TestUpstream(const TestUpstream&) = delete;
  TestUpstream& operator=(const TestUpstream&) = delete;

  [[nodiscard]] bool listening() const { return listen_fd_ >= 0; }
  [[nodiscard]] const std::string& error() const { return error_; }

  // The requests whose header has arrived, in order; the body fields are complete
  // once the answer function has been called.
  std::vector<ReceivedRequest> requests();
  // Waits until the headers of `n` requests have arrived.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until `n` requests have been answered.
  bool WaitForAnswered(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the request in progress has brought at least `n` body bytes.
  bool WaitForBodyBytes(std::uint64_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
  int connections_accepted();

 private:
  void AcceptLoop();
  void Serve(int fd, int number);
  // Reads one request header and records it; its index in requests_, or nullopt at
  // the end of the connection.
  std::optional<std::size_t> ReadHeader(int fd, std::string& buffer, int connection);
  bool ReadBody(int fd, std::string& buffer, std::size_t index);
  void AddBody(std::size_t index, std::string_view bytes);
  bool Fill(int fd, std::string& buffer);

  AnswerFunction answer_;
  int listen_fd_ = -1;
  std::string error_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedRequest> requests_;
  std::size_t answered_ = 0;
  int accepted_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace proxy_test
