#include "platform/mongo/stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace platform::mongo {
namespace {

using Clock = std::chrono::steady_clock;

// Not one of libmongoc's own stream types, so that nothing takes this stream for one
// of those.
constexpr int kDirectStreamType = 0x6b76;
constexpr std::size_t kReadAhead = 16 * 1024;

// A time limit as libmongoc gives it: below 0 none, 0 "only what is there now", else
// milliseconds for the whole read or write, however many calls it takes.
class Deadline {
 public:
  explicit Deadline(int32_t timeout_ms)
      : timeout_ms_(timeout_ms),
        end_(timeout_ms > 0 ? Clock::now() + std::chrono::milliseconds(timeout_ms)
                            : Clock::time_point{}) {}

  [[nodiscard]] bool immediate() const { return timeout_ms_ == 0; }
  // The milliseconds left (rounded up), -1 without a limit; 0 once the limit passed.
  [[nodiscard]] int32_t left_ms(bool first_call) const {
    if (timeout_ms_ <= 0 || first_call) return timeout_ms_ < 0 ? -1 : timeout_ms_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
    return static_cast<int32_t>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  }

 private:
  int32_t timeout_ms_;
  Clock::time_point end_;
};

struct DirectStream {
  // First, so that libmongoc's mongoc_stream_t* is this stream's address.
  mongoc_stream_t vtable{};
  int fd = -1;
  // errno of the last read or write that failed, for timed_out and should_retry.
  int last_errno = 0;
  // What SO_RCVTIMEO and SO_SNDTIMEO are set to, in milliseconds; -1 none.
  int32_t receive_timeout_ms = -1;
  int32_t send_timeout_ms = -1;
  // The bytes read ahead and not yet handed out: buffer[begin, end).
  std::size_t begin = 0;
  std::size_t end = 0;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kReadAhead);

  [[nodiscard]] std::size_t buffered() const { return end - begin; }
};

DirectStream& Self(mongoc_stream_t* stream) { return *reinterpret_cast<DirectStream*>(stream); }

// Sets the socket's receive or send time-out to `ms` (-1: none) unless it is set so.
bool SetTimeout(int fd, int option, int32_t ms, int32_t& current) {
  if (ms == current) return true;
  timeval limit{};
  if (ms > 0) {
    limit.tv_sec = ms / 1000;
    limit.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  }
  if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) != 0) return false;
  current = ms;
  return true;
}

// One recv into `into`, waiting as `deadline` allows. An expired wait fails with
// ETIMEDOUT; the end of the connection reads 0 bytes.
ssize_t ReceiveOnce(DirectStream& s, char* into, std::size_t size, const Deadline& deadline,
                    bool first_call) {
  int flags = 0;
  if (deadline.immediate()) {
    flags = MSG_DONTWAIT;
  } else {
    const int32_t left = deadline.left_ms(first_call);
    if (left == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (!SetTimeout(s.fd, SO_RCVTIMEO, left, s.receive_timeout_ms)) return -1;
  }
  for (;;) {
    const ssize_t n = ::recv(s.fd, into, size, flags);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (!deadline.immediate() && (errno == EAGAIN || errno == EWOULDBLOCK)) errno = ETIMEDOUT;
    return -1;
  }
}

// Hands out read-ahead bytes into the caller's buffers from `offset` on; returns how
// many it gave.
std::size_t HandOut(DirectStream& s, mongoc_iovec_t* iov, std::size_t iovcnt, std::size_t offset) {
  std::size_t given = 0;
  for (std::size_t i = 0; i < iovcnt && s.buffered() > 0; ++i) {
    if (offset >= iov[i].iov_len) {
      offset -= iov[i].iov_len;
      continue;
    }
    const std::size_t n = std::min(iov[i].iov_len - offset, s.buffered());
    std::memcpy(static_cast<char*>(iov[i].iov_base) + offset, s.buffer.get() + s.begin, n);
    s.begin += n;
    given += n;
    offset = 0;
  }
  if (s.buffered() == 0) s.begin = s.end = 0;
  return given;
}

// The caller's buffer that holds byte `offset` of the whole read, and where in it.
std::pair<std::size_t, std::size_t> Locate(const mongoc_iovec_t* iov, std::size_t iovcnt,
                                           std::size_t offset) {
  std::size_t i = 0;
  while (i < iovcnt && offset >= iov[i].iov_len) offset -= iov[i++].iov_len;
  return {i, offset};
}

ssize_t Readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, std::size_t iovcnt,
              std::size_t min_bytes, int32_t timeout_msec) {
  DirectStream& s = Self(stream);
  s.last_errno = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < iovcnt; ++i) total += iov[i].iov_len;
  std::size_t got = HandOut(s, iov, iovcnt, 0);
  const Deadline deadline(timeout_msec);
  bool first_call = true;
  while (got < total && (got < min_bytes || (got == 0 && first_call))) {
    const auto [at, into] = Locate(iov, iovcnt, got);
    const std::size_t room = iov[at].iov_len - into;
    ssize_t n = 0;
    if (room >= kReadAhead) {
      // A large part goes straight into the caller's buffer.
      n = ReceiveOnce(s, static_cast<char*>(iov[at].iov_base) + into, room, deadline, first_call);
      if (n > 0) got += static_cast<std::size_t>(n);
    } else {
      n = ReceiveOnce(s, s.buffer.get(), kReadAhead, deadline, first_call);
      if (n > 0) {
        s.begin = 0;
        s.end = static_cast<std::size_t>(n);
        got += HandOut(s, iov, iovcnt, got);
      }
    }
    first_call = false;
    if (n <= 0) {
      if (n == 0) errno = ECONNRESET;
      s.last_errno = errno;
      if (got >= min_bytes && got > 0) return static_cast<ssize_t>(got);
      return -1;
    }
  }
  return static_cast<ssize_t>(got);
}

ssize_t Writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, std::size_t iovcnt,
               int32_t timeout_msec) {
  DirectStream& s = Self(stream);
  s.last_errno = 0;
  const Deadline deadline(timeout_msec);
  // The caller's buffers stay as they are; a partial write moves along a copy of them.
  std::vector<iovec> rest(iov, iov + iovcnt);
  std::size_t next = 0;
  std::size_t written = 0;
  bool first_call = true;
  while (next < rest.size()) {
    int flags = MSG_NOSIGNAL;
    if (deadline.immediate()) {
      flags |= MSG_DONTWAIT;
    } else {
      const int32_t left = deadline.left_ms(first_call);
      if (left == 0 || !SetTimeout(s.fd, SO_SNDTIMEO, left, s.send_timeout_ms)) {
        if (left == 0) errno = ETIMEDOUT;
        s.last_errno = errno;
        return written > 0 ? static_cast<ssize_t>(written) : -1;
      }
    }
    first_call = false;
    msghdr message{};
    message.msg_iov = rest.data() + next;
    message.msg_iovlen = rest.size() - next;
    const ssize_t n = ::sendmsg(s.fd, &message, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!deadline.immediate() && (errno == EAGAIN || errno == EWOULDBLOCK)) errno = ETIMEDOUT;
      s.last_errno = errno;
      return written > 0 ? static_cast<ssize_t>(written) : -1;
    }
    written += static_cast<std::size_t>(n);
    auto left = static_cast<std::size_t>(n);
    while (next < rest.size() && left >= rest[next].iov_len) left -= rest[next++].iov_len;
    if (next < rest.size()) {
      rest[next].iov_base = static_cast<char*>(rest[next].iov_base) + left;
      rest[next].iov_len -= left;
    }
  }
  return static_cast<ssize_t>(written);
}

int Close(mongoc_stream_t* stream) {
  DirectStream& s = Self(stream);
  if (s.fd < 0) return 0;
  const int result = ::close(s.fd);
  s.fd = -1;
  return result;
}

void Destroy(mongoc_stream_t* stream) {
  (void)Close(stream);
  // Made by InitiateDirectStream and handed to libmongoc, which ends it here.
  const std::unique_ptr<DirectStream> owned(&Self(stream));
}

int Flush(mongoc_stream_t* /*stream*/) { return 0; }

int SetSocketOption(mongoc_stream_t* stream, int level, int name, void* value,
                    mongoc_socklen_t length) {
  return ::setsockopt(Self(stream).fd, level, name, value, length);
}

// Closed when the peer has ended the connection or it failed; bytes read ahead or
// waiting unread mean it is open.
bool CheckClosed(mongoc_stream_t* stream) {
  DirectStream& s = Self(stream);
  if (s.fd < 0) return true;
  if (s.buffered() > 0) return false;
  pollfd watch{.fd = s.fd, .events = POLLIN, .revents = 0};
  const int ready = ::poll(&watch, 1, 0);
  if (ready < 0) return errno != EINTR;
  if (ready == 0) return false;
  if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
  char peek = 0;
  const ssize_t n = ::recv(s.fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

// Streams with bytes read ahead are readable at once; the others wait in poll().
ssize_t Poll(mongoc_stream_poll_t* streams, std::size_t count, int32_t timeout_msec) {
  ssize_t ready = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool readable = (streams[i].events & POLLIN) != 0 && Self(streams[i].stream).buffered();
    streams[i].revents = readable ? POLLIN : 0;
    if (readable) ++ready;
  }
  if (ready > 0) return ready;
  std::vector<pollfd> watch(count);
  for (std::size_t i = 0; i < count; ++i) {
    watch[i] = pollfd{.fd = Self(streams[i].stream).fd,
                      .events = static_cast<short>(streams[i].events),
                      .revents = 0};
  }
  const int result = ::poll(watch.data(), watch.size(), timeout_msec);
  if (result > 0) {
    for (std::size_t i = 0; i < count; ++i) streams[i].revents = watch[i].revents;
  }
  return result;
}

bool TimedOut(mongoc_stream_t* stream) { return Self(stream).last_errno == ETIMEDOUT; }

bool ShouldRetry(mongoc_stream_t* stream) {
  const int e = Self(stream).last_errno;
  return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

std::unique_ptr<DirectStream> NewDirectStream(int fd) {
  auto s = std::make_unique<DirectStream>();
  s->fd = fd;
  s->vtable.type = kDirectStreamType;
  s->vtable.destroy = &Destroy;
  s->vtable.close = &Close;
  s->vtable.flush = &Flush;
  s->vtable.writev = &Writev;
  s->vtable.readv = &Readv;
  s->vtable.setsockopt = &SetSocketOption;
  // No base stream, like libmongoc's own socket stream: this one is the root.
  s->vtable.get_base_stream = nullptr;
  s->vtable.check_closed = &CheckClosed;
  s->vtable.poll = &Poll;
  s->vtable.failed = &Destroy;
  s->vtable.timed_out = &TimedOut;
  s->vtable.should_retry = &ShouldRetry;
  return s;
}

// Connects to one address within `timeout_ms`; the connected, blocking socket, or -1.
int ConnectTo(const addrinfo& address, int32_t timeout_ms) {
  posix::UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                              address.ai_protocol));
  if (fd.get() < 0) return -1;
  if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return -1;
    pollfd watch{.fd = fd.get(), .events = POLLOUT, .revents = 0};
    int ready = 0;
    do {
      ready = ::poll(&watch, 1, timeout_ms > 0 ? timeout_ms : -1);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return -1;
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
      return -1;
    }
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  const int on = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return fd.Release();
}

// Connects to the Unix domain socket at `path`; the connected socket, or -1.
int ConnectToPath(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return -1;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's form
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return -1;
  }
  return fd.Release();
}

}  // namespace

mongoc_stream_t* InitiateDirectStream(const mongoc_uri_t* uri, const mongoc_host_list_t* host,
                                      void* user_data, bson_error_t* error) {
  (void)user_data;
  if (mongoc_uri_get_tls(uri)) {
    // UseDirectStreams leaves clients with TLS to libmongoc's own streams.
    bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT,
                   "Failed to connect to target host: %s: TLS is not available here",
                   host->host_and_port);
    return nullptr;
  }
  if (host->family == AF_UNIX) {
    const int fd = ConnectToPath(host->host);
    if (fd >= 0) return &NewDirectStream(fd).release()->vtable;
    bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT,
                   "Failed to connect to UNIX domain socket: %s", host->host);
    return nullptr;
  }
  const int32_t timeout_ms = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS,
                                                            MONGOC_DEFAULT_CONNECTTIMEOUTMS);
  addrinfo hints{};
  hints.ai_family = host->family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(host->port);
  if (::getaddrinfo(host->host, port.c_str(), &hints, &found) != 0) {
    bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_NAME_RESOLUTION,
                   "Failed to resolve '%s'", host->host);
    return nullptr;
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    const int fd = ConnectTo(*address, timeout_ms);
    if (fd >= 0) return &NewDirectStream(fd).release()->vtable;
  }
  bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT,
                 "Failed to connect to target host: %s", host->host_and_port);
  return nullptr;
}

void UseDirectStreams(mongoc_client_t& client) {
  // Each client is looked at once: libmongoc logs each change of a client's
  // initiator, and reading the TLS options of its URI is not cheap either. Clients
  // live as long as their pool.
  static std::mutex lock;
  static std::unordered_set<const mongoc_client_t*> seen;
  {
    const std::lock_guard<std::mutex> guard(lock);
    if (!seen.insert(&client).second) return;
  }
  // TLS stays with libmongoc, which holds the client's TLS settings.
  if (mongoc_uri_get_tls(mongoc_client_get_uri(&client))) return;
  mongoc_client_set_stream_initiator(&client, &InitiateDirectStream, &client);
}

}  // namespace platform::mongo
