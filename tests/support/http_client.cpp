/*
 * Speaks HTTP/1.1 over a blocking socket and takes the answers apart by hand. Fill() appends
 * received bytes to buffer_, and ReadLine() and ReadExactly() cut from its front what Read() asks
 * for. Bytes past the current answer stay in buffer_, so the next Read() on the same connection
 * starts with them. WaitForClose() receives by itself and drops what was buffered before it.
 * Failures surface as std::runtime_error or, for numbers that do not parse, as the exceptions of
 * std::stoi and std::stoul.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

// Sizes are compared first, because string views need no terminating null and strncasecmp must not
// run past the shorter one.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Splits at the first colon only, so "Host: a:80" gives "Host" and "a:80". Trailers go through
// here as well.
std::pair<std::string, std::string> SplitHeader(const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) throw std::runtime_error("malformed header line: " + line);
  return {line.substr(0, colon), Trim(std::string_view(line).substr(colon + 1))};
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t HttpResponse::HeaderCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return EqualsIgnoreCase(h.first, name);
  }));
}

HttpConnection::HttpConnection(int port, const std::string& host,
                               std::chrono::milliseconds timeout) {
  // A colon occurs in IPv6 literals but not in IPv4 ones, so "::1" selects AF_INET6. The host has
  // to be a numeric address, as inet_pton looks up no names.
  const bool v6 = host.find(':') != std::string::npos;
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  // 1500 ms becomes 1 s and 500000 us. The limit holds for each single receive or send, not for a
  // whole answer; set before connect, it bounds that on Linux too.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc = -1;
  if (v6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, host.c_str(), &addr.sin6_addr);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    // errno is read before close, which may change it. The destructor does not run when the
    // constructor throws, so the descriptor is closed here.
    const std::string why = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("connect to port " + std::to_string(port) + " failed: " + why);
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void HttpConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes; the loop goes on with the rest. MSG_NOSIGNAL makes a
    // write to a closed connection an error, where SIGPIPE would end the whole test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool HttpConnection::Fill() {
  std::array<char, 16384> chunk{};
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // On a blocking socket this means that SO_RCVTIMEO ran out. Other errors, such as a reset,
    // count as end of stream below.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      throw std::runtime_error("timed out waiting for the server");
    }
    if (n <= 0) return false;
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
  }
}

std::string HttpConnection::ReadLine() {
  for (;;) {
    if (const auto nl = buffer_.find("\r\n"); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 2);
      return line;
    }
    if (!Fill()) throw std::runtime_error("connection closed in the middle of a line");
  }
}

std::string HttpConnection::ReadExactly(std::size_t n) {
  while (buffer_.size() < n) {
    if (!Fill()) throw std::runtime_error("connection closed in the middle of a body");
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

HttpResponse HttpConnection::Read(bool head) {
  HttpResponse response;
  const std::string status_line = ReadLine();
  const auto sp1 = status_line.find(' ');
  if (sp1 == std::string::npos) throw std::runtime_error("malformed status line: " + status_line);
  response.version = status_line.substr(0, sp1);
  response.status = std::stoi(status_line.substr(sp1 + 1, 3));
  // In "HTTP/1.1 200 OK" sp1 is 8, the status takes positions 9 to 11 and the reason starts at 13,
  // which is sp1 + 5.
  if (status_line.size() > sp1 + 5) response.reason = status_line.substr(sp1 + 5);
  for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
    response.headers.push_back(SplitHeader(line));
  }
  if (response.status / 100 == 1) return response;  // interim answer; the final one follows
  // These answers end with their headers even if they carry a Content-Length; waiting for a body
  // would run into the time-out.
  if (head || response.status == 204 || response.status == 304) return response;

  const auto encoding = response.Header("Transfer-Encoding");
  if (encoding && EqualsIgnoreCase(*encoding, "chunked")) {
    response.chunked = true;
    for (;;) {
      const std::string size_line = ReadLine();
      // The size is hexadecimal, and std::stoul stops at the first other character: "1a;name=x"
      // reads as 26, and the extension is ignored.
      const std::size_t size = std::stoul(size_line, nullptr, 16);
      if (size == 0) break;
      response.body += ReadExactly(size);
      // Takes the line break after the chunk data; left in the buffer, it would be read as an
      // empty size line and std::stoul would throw.
      ReadLine();
    }
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) {
      response.trailers.push_back(SplitHeader(line));
    }
  } else if (const auto length = response.Header("Content-Length")) {
    response.body = ReadExactly(std::stoul(*length));
  } else {
    // With neither header the body lasts until the server closes, so Fill() runs until it returns
    // false.
    while (Fill()) {
    }
    response.body = std::move(buffer_);
    buffer_.clear();
  }
  return response;
}

HttpResponse HttpConnection::Request(std::string_view method, std::string_view target,
                                     const std::vector<std::string>& headers,
                                     std::string_view body) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: localhost\r\n");
  // Caller lines go out as given, so a test can repeat a header or add a conflicting one.
  for (const std::string& header : headers) request.append(header).append("\r\n");
  if (!body.empty()) request.append("Content-Length: " + std::to_string(body.size()) + "\r\n");
  request.append("\r\n").append(body);
  Send(request);
  // An interim 1xx answer is returned as it is; the caller then calls Read() again for the final
  // one.
  return Read(method == "HEAD");
}

bool HttpConnection::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  buffer_.clear();
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    // Short waits of 50 ms let the loop look at the deadline again. End of stream also makes the
    // socket readable, and recv then returns 0.
    if (::poll(&p, 1, 50) <= 0) continue;
    std::array<char, 4096> chunk{};
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n > 0) buffer_.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return false;
}

std::string HttpConnection::ReadToClose() {
  while (Fill()) {
  }
  std::string out = std::move(buffer_);
  buffer_.clear();
  return out;
}

// Ends only the sending side: the server sees end of stream, while its answer can still be read.
void HttpConnection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

HttpResponse HttpRequest(int port, std::string_view method, std::string_view target,
                         const std::vector<std::string>& headers, std::string_view body) {
  HttpConnection connection(port);
  return connection.Request(method, target, headers, body);
}

}  // namespace testing_support
