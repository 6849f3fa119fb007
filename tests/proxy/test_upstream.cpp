/*
 * Runs a small HTTP/1.1 server on port 3000 for tests. AcceptLoop hands each accepted connection
 * to its own thread running Serve, which loops over ReadHeader, ReadBody and the answer function,
 * while one buffer per connection carries surplus bytes from stage to stage. A request enters
 * requests_ once its header is parsed and its body fields grow in place, so a test can watch an
 * upload still under way. mutex_ guards the records, counters and open descriptors, and changed_
 * wakes the Wait functions. The destructor stops accepting before it shuts the connections down
 * and joins their threads.
 */
#include "tests/proxy/test_upstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstring>

namespace proxy_test {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, and plain char may be signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Feeding a body in pieces, passing each result on as the next `hash`, gives the same value as
// hashing it whole; AddBody relies on this. The cast keeps bytes of 0x80 and above from
// sign-extending into the upper bits, and the unsigned product wraps modulo 2^64.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::optional<std::string> ReceivedRequest::Header(std::string_view name) const {
  // Names compare without regard to case, and the first match wins; HeaderCount tells whether a
  // header was repeated.
  for (const auto& [n, v] : headers) {
    if (Lower(n) == Lower(name)) return v;
  }
  return std::nullopt;
}

std::size_t ReceivedRequest::HeaderCount(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [n, v] : headers) count += Lower(n) == Lower(name) ? 1U : 0U;
  return count;
}

bool UpstreamSide::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whatever the peer sends meanwhile is read and dropped, so it does not reach the buffer that
// Serve parses requests from.
bool UpstreamSide::WaitForPeerClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char scratch[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check at the top decides
    // whether to give up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
    if (n <= 0) return true;  // end of stream or reset
  }
}

// Content-Length is added here from the body, so `headers` should not bring its own. Answer(200,
// {"A: b"}, "hello") yields the status line, "A: b", "Content-Length: 5", an empty line and
// "hello".
std::string Answer(int status, const std::vector<std::string>& headers, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n";
  for (const std::string& line : headers) out += line + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

// On failure listen_fd_ stays -1 and no thread is started, so listening() is false and error()
// holds the reason.
TestUpstream::TestUpstream(const std::string& address, AnswerFunction answer)
    : answer_(std::move(answer)) {
  const bool v6 = address.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = -1;
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(kUpstreamPort);
    ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kUpstreamPort);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (bound != 0 || ::listen(fd, 64) != 0) {
    error_ = address + " port 3000 is not free: " + std::strerror(errno);
    ::close(fd);
    return;
  }
  // Set before the thread starts, because AcceptLoop reads it without a lock.
  listen_fd_ = fd;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestUpstream::~TestUpstream() {
  stopping_ = true;
  // Shutting the socket down wakes a blocked accept4 with an error. The descriptor is closed only
  // at the end, so its number cannot be reused while the acceptor may still use it.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, open_fds_ and threads_ gain no more entries, so the steps below
  // reach every connection.
  if (acceptor_.joinable()) acceptor_.join();
  {
    const std::lock_guard lock(mutex_);
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without mutex_ held, since Serve takes it on its way out.
  for (std::thread& t : threads_) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void TestUpstream::AcceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The lock spans the registration and the thread's start, so the descriptor is listed before
    // Serve can try to remove it.
    const std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    const int number = ++accepted_;
    threads_.emplace_back([this, fd, number] { Serve(fd, number); });
  }
}

void TestUpstream::Serve(int fd, int number) {
  std::string buffer;
  while (!stopping_) {
    const std::optional<std::size_t> index = ReadHeader(fd, buffer, number);
    // A connection that ends in mid-body leaves its request recorded but unanswered, so answered_
    // can stay below the number of requests.
    if (!index || !ReadBody(fd, buffer, *index)) break;
    ReceivedRequest request;
    {
      const std::lock_guard lock(mutex_);
      // A copy, because another connection may grow requests_ and move its elements. It also lets
      // the answer function run without the lock, free to call requests().
      request = requests_[*index];
    }
    UpstreamSide side(fd);
    answer_(side, request);
    {
      const std::lock_guard lock(mutex_);
      ++answered_;
    }
    changed_.notify_all();
    if (side.closed()) break;
  }
  // Taken off the list under the lock before it is closed, so that the destructor
  // never shuts down a descriptor number that has been given out again.
  const std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

bool TestUpstream::Fill(int fd, std::string& buffer) {
  char scratch[64 * 1024];
  const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
  if (n <= 0) return false;
  buffer.append(scratch, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::size_t> TestUpstream::ReadHeader(int fd, std::string& buffer, int connection) {
  std::size_t end = 0;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(fd, buffer)) return std::nullopt;
  }
  // Keeps the CRLF of the last header line, so each line in `head` ends in one. For "GET /
  // HTTP/1.1\r\nHost: a\r\n\r\n" `end` is 23 and `head` has 25 bytes; the loop reads one header at
  // 16 and stops at 25.
  const std::string head = buffer.substr(0, end + 2);
  buffer.erase(0, end + 4);

  ReceivedRequest request;
  request.connection = connection;
  std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, second_space - first_space - 1);
  for (std::size_t at = line_end + 2; at < head.size(); at = line_end + 2) {
    line_end = head.find("\r\n", at);
    const std::string_view header(head.data() + at, line_end - at);
    const auto colon = header.find(':');
    request.headers.emplace_back(header.substr(0, colon), Trim(header.substr(colon + 1)));
  }
  const std::optional<std::string> te = request.Header("Transfer-Encoding");
  request.chunked = te && Lower(*te).find("chunked") != std::string::npos;

  const std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
  // Still under the lock, so this is the index of the request just added. Indexes stay valid
  // because entries are only appended.
  return requests_.size() - 1;
}

void TestUpstream::AddBody(std::size_t index, std::string_view bytes) {
  {
    const std::lock_guard lock(mutex_);
    ReceivedRequest& request = requests_[index];
    request.body_size += bytes.size();
    request.body_hash = Fnv1a(bytes, request.body_hash);
    // Size and hash cover the whole body, but the kept text stops at kKeptBody: with 65530 bytes
    // kept, a piece of 10 adds 6.
    if (request.body.size() < ReceivedRequest::kKeptBody) {
      request.body.append(bytes.substr(0, ReceivedRequest::kKeptBody - request.body.size()));
    }
  }
  changed_.notify_all();
}

bool TestUpstream::ReadBody(int fd, std::string& buffer, std::size_t index) {
  ReceivedRequest request;
  {
    const std::lock_guard lock(mutex_);
    request = requests_[index];
  }
  // Takes exactly `n` bytes of body, reading as needed.
  const auto take = [&](std::uint64_t n) {
    while (n > 0) {
      if (buffer.empty() && !Fill(fd, buffer)) return false;
      // Bytes beyond `n` stay in the buffer for the next chunk or request. With n = 10 and 4 bytes
      // buffered, 4 are taken and 6 are still to be read.
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
      AddBody(index, std::string_view(buffer).substr(0, part));
      buffer.erase(0, part);
      n -= part;
    }
    return true;
  };
  const auto line = [&](std::string& out) {
    std::size_t end = 0;
    while ((end = buffer.find("\r\n")) == std::string::npos) {
      if (!Fill(fd, buffer)) return false;
    }
    out = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    return true;
  };
  if (!request.chunked) {
    const std::optional<std::string> length = request.Header("Content-Length");
    // Without a Content-Length the body is empty, and nothing is read from the socket.
    return take(length ? std::stoull(*length) : 0);
  }
  std::string size_line;
  while (true) {
    if (!line(size_line)) return false;
    // Parsing stops at the first character that is no hex digit, so a chunk extension is ignored:
    // "1a;x=y" gives 26.
    const std::uint64_t size = std::stoull(size_line, nullptr, 16);
    if (size == 0) break;
    // The second read consumes the CRLF that closes the chunk's data.
    if (!take(size) || !line(size_line)) return false;
  }
  do {  // trailers, up to the empty line
    if (!line(size_line)) return false;
  } while (!size_line.empty());
  return true;
}

std::vector<ReceivedRequest> TestUpstream::requests() {
  const std::lock_guard lock(mutex_);
  return requests_;
}

bool TestUpstream::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool TestUpstream::WaitForAnswered(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return answered_ >= n; });
}

bool TestUpstream::WaitForBodyBytes(std::uint64_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Looks at the newest request, whichever connection it came on; before the first one arrives it
  // keeps waiting.
  return changed_.wait_for(lock, timeout,
                           [&] { return !requests_.empty() && requests_.back().body_size >= n; });
}

int TestUpstream::connections_accepted() {
  const std::lock_guard lock(mutex_);
  return accepted_;
}

}  // namespace proxy_test
