// A small HTTP/1.1 client on a plain socket for end-to-end tests. It parses answers by
// itself, independently of the server's HTTP library, and can send any bytes at all,
// malformed requests included.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;                                          // de-chunked
  std::vector<std::pair<std::string, std::string>> trailers;
  bool chunked = false;

  // The first header of that name (case-insensitive), if any.
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
  [[nodiscard]] std::size_t HeaderCount(std::string_view name) const;
};

// One client connection. Reads fail the test helper with an exception after the
// time-out instead of hanging.
class HttpConnection {
 public:
  explicit HttpConnection(int port, const std::string& host = "127.0.0.1",
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void Send(std::string_view bytes);
  // Reads one answer. `head` says the request was HEAD, so no body follows.
  HttpResponse Read(bool head = false);
  // Sends a request made of method, target, extra header lines ("Name: value") and a
  // body, with "Host" and, for a body, "Content-Length"; then reads the answer.
  HttpResponse Request(std::string_view method, std::string_view target,
                       const std::vector<std::string>& headers = {}, std::string_view body = {});
  // True when the server closes the connection (reads end of stream) within the time.
  bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads whatever arrives until the server closes the connection.
  std::string ReadToClose();
  void ShutdownWrite();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  bool Fill();  // reads more into buffer_; false at end of stream
  std::string ReadLine();
  std::string ReadExactly(std::size_t n);

  int fd_ = -1;
  std::string buffer_;
};

// One request on a new connection that is closed afterwards.
HttpResponse HttpRequest(int port, std::string_view method, std::string_view target,
                         const std::vector<std::string>& headers = {}, std::string_view body = {});

}  // namespace testing_support
