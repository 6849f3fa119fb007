// The writing side of a connection: one answer's head and body framed as
// detail/response_head.h decides (Content-Length or chunks, none for HEAD), counted
// against a declared "Content-Length", and gathered in an output buffer so that a small
// answer leaves in one write.
//
// Every operation first writes what the socket takes at once, without a coroutine of
// its own; one that gives error::need_more has left bytes that Drain writes, waiting
// for room:
//
//   error_code ec = answer.Whole(header, body, side);
//   if (ec == error::need_more) ec = co_await answer.Drain();
//
// Failures are error codes (error.h). Lifetime: the socket outlives the writer; what
// a call is given is kept by the caller until it, and its Drain, return.
// Thread-safety: one connection's coroutine.
#pragma once

#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include "platform/http/detail/response_head.h"
#include "platform/http/error.h"
#include "platform/http/exchange.h"
#include "platform/http/socket_writer.h"

namespace platform::http {

// Where an answer is.
enum class AnswerStage {
  kNone,      // not begun
  kHeld,      // a stream whose head (and maybe some body) is buffered; nothing has left
  kSending,   // a stream of which some bytes have left
  kFinished,  // a stream after Finish
  kWhole,     // a complete answer (Whole)
};

class AnswerWriter {
 public:
  explicit AnswerWriter(ClientSocket& socket) : writer_(socket) {}
  AnswerWriter(const AnswerWriter&) = delete;
  AnswerWriter& operator=(const AnswerWriter&) = delete;

  [[nodiscard]] AnswerStage stage() const { return stage_; }
  // Bytes of the answer have been written (or tried).
  [[nodiscard]] bool committed() const {
    return stage_ == AnswerStage::kSending || stage_ == AnswerStage::kFinished ||
           stage_ == AnswerStage::kWhole;
  }
  // The connection ends after this answer: its framing, or a failure, says so.
  [[nodiscard]] bool close() const { return close_; }
  void CloseAfter() { close_ = true; }
  // The status of the answer begun, or 0.
  [[nodiscard]] unsigned status() const { return status_; }
  // Bytes written to the socket for this request, interim answers included.
  [[nodiscard]] std::uint64_t sent() const { return writer_.written(); }

  // A complete answer with `body`.
  template <typename Header>
  error_code Whole(const Header& header, std::string_view body, const detail::RequestSide& side);
  // The head of a streamed answer, buffered until a body piece or Finish sends it.
  template <typename Header>
  void Start(const Header& header, const detail::RequestSide& side);
  // A piece of a streamed body; error::body_too_long past a declared length.
  error_code Body(asio::const_buffer data);
  // True when `length` bytes of a file are copied into the buffer (CopyFile) rather
  // than sent with sendfile (SendFile).
  [[nodiscard]] bool Copies(std::uint64_t length) const;
  error_code CopyFile(int fd, std::uint64_t offset, std::uint64_t length);
  // True when `length` bytes are all that is left of a body of declared length, which
  // SendRest then sends at once.
  [[nodiscard]] bool EndsBody(std::uint64_t length) const;
  // The rest of such a body, with what is buffered, in one write that the kernel makes
  // from `bytes` (a file's mapping: see posix/file_mapping.h). The caller keeps them
  // until this and its Drain return; a file cut short meanwhile fails this or the Drain
  // with errc::bad_address (EFAULT), for the caller to report as error::file_too_short.
  error_code SendRest(std::span<const char> bytes);
  asio::awaitable<error_code> SendFile(int fd, std::uint64_t offset, std::uint64_t length);
  // The end of a streamed body, with the trailers of a chunked one.
  error_code Finish(const fields& trailers);
  // Drops a streamed answer of which nothing has left; false, and nothing changes,
  // otherwise. The connection then ends after the answer given in its place.
  bool Withdraw();

  // "100 Continue", leaving the buffered answer alone.
  error_code Interim();
  // The answer to a request that cannot be served; the connection ends after it.
  error_code Refuse(const Refusal& refusal);

  // Writes what an operation left, waiting for room.
  asio::awaitable<error_code> Drain();

 private:
  error_code Count(std::uint64_t n);
  // Writes out_ as far as the socket takes it now; error::need_more with the rest left
  // for Drain.
  error_code TryFlush(int flags = 0);
  // Writes the `count` pieces at once as far as the socket takes them.
  error_code WriteNow(std::size_t count, bool clears_out, int flags = 0);
  void Sending() {
    if (stage_ == AnswerStage::kHeld) stage_ = AnswerStage::kSending;
  }

  BasicSocketWriter<ClientSocket> writer_;
  std::string out_;  // answer bytes not yet written
  AnswerStage stage_ = AnswerStage::kNone;
  unsigned status_ = 0;
  detail::Framing framing_;
  std::optional<std::uint64_t> remaining_;  // of a declared "Content-Length"
  bool close_ = false;
  // What the last operation left to Drain.
  std::array<iovec, 4> pending_{};
  iovec* pending_at_ = pending_.data();
  std::size_t pending_count_ = 0;
  int pending_flags_ = 0;
  bool pending_clears_out_ = false;
  std::array<char, 24> chunk_head_{};
};

}  // namespace platform::http
