// A plain TCP connection to the server, for bytes no driver would send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/mongotest/bson/test_json.h"

namespace mongotest::test {

inline void PutInt32(std::vector<uint8_t>& out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

// An OP_MSG around `body` (flags, kind 0, body); `length` overrides the header's.
inline std::vector<uint8_t> OpMsg(const std::vector<uint8_t>& body, int32_t length = 0,
                                  int32_t request_id = 1, uint32_t flags = 0) {
  std::vector<uint8_t> out;
  PutInt32(out, length != 0 ? length : static_cast<int32_t>(16 + 5 + body.size()));
  PutInt32(out, request_id);
  PutInt32(out, 0);
  PutInt32(out, 2013);
  PutInt32(out, static_cast<int32_t>(flags));
  out.push_back(0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::vector<uint8_t> Bytes(const bson_t& doc) {
  const uint8_t* data = bson_get_data(&doc);
  return {data, data + doc.len};
}

// A plain TCP connection with a 5 s receive time-out, closed on destruction.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void Send(const std::vector<uint8_t>& bytes) {
    // The peer may already have closed; that is what some cases expect.
    [[maybe_unused]] const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void EndWrites() { shutdown(fd_, SHUT_WR); }

  // True when the server closed the connection (end of file or reset) in time.
  bool ClosedByPeer() {
    uint8_t buffer[256];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
      // bytes of an answer: keep reading until the close
    }
  }

  // Reads one whole message into `out`; false on any failure.
  bool ReadMessage(std::vector<uint8_t>& out) {
    out.resize(16);
    if (!ReadExactly(out.data(), 16)) return false;
    int32_t length = 0;
    std::memcpy(&length, out.data(), 4);
    if (length < 16 || length > 16 * 1024 * 1024) return false;
    out.resize(static_cast<std::size_t>(length));
    return ReadExactly(out.data() + 16, out.size() - 16);
  }

  // Sends a ping and reads the whole answer; false on any failure.
  bool Ping() {
    const BsonPtr ping = Json(R"({"ping": 1, "$db": "admin"})");
    Send(OpMsg(Bytes(*ping)));
    std::vector<uint8_t> answer;
    return ReadMessage(answer);
  }

 private:
  bool ReadExactly(uint8_t* out, std::size_t count) {
    while (count > 0) {
      const ssize_t n = recv(fd_, out, count, 0);
      if (n <= 0) return false;
      out += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  bool connected_ = false;
};

}  // namespace mongotest::test
