/*
 * Frames an answer into out_ and pushes it to the socket as far as it goes at once. A complete
 * answer takes one call to Whole or Refuse; a streamed one takes Start, then body pieces, then
 * Finish. Apart from the file transfer in SendFile, these writes meet in WriteNow, which notes its
 * pieces in pending_. After error::need_more, Drain has to complete before the next operation,
 * because pending_ still points at unsent bytes, often in out_. Once set, close_ is not cleared
 * again.
 */
#include "platform/http/answer_writer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/http/http_date.h"

namespace platform::http {
namespace {

constexpr std::size_t kOutputBuffer = 32 * 1024;  // answer bytes gathered before a write
constexpr std::size_t kCopiedFile = 16 * 1024;    // file pieces sent with the header

unsigned StatusOf(const ResponseHeader& header) { return header.result_int(); }
unsigned StatusOf(const HeaderView& header) { return static_cast<unsigned>(header.result); }

// iovec has no const form, hence the cast; the bytes are only read. The piece is a view, so its
// bytes must stay put until the write and its Drain are done.
iovec Piece(std::string_view bytes) { return {const_cast<char*>(bytes.data()), bytes.size()}; }

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

template <typename Header>
error_code AnswerWriter::Whole(const Header& header, std::string_view body,
                               const detail::RequestSide& side) {
  stage_ = AnswerStage::kWhole;
  status_ = StatusOf(header);
  out_.clear();
  const detail::Framing framing =
      detail::AppendWholeHead(out_, header, body.size(), side, HttpDateNow());
  // Keeps an earlier wish to close, from CloseAfter or a failure, whatever this framing says.
  close_ = close_ || framing.close;
  if (!framing.send_body || body.empty()) return TryFlush();
  // With a 200-byte head, a body of 32,568 bytes just fills the 32,768; one byte more and the body
  // goes out uncopied as a second piece, so the caller's bytes must then last until Drain returns.
  if (out_.size() + body.size() <= kOutputBuffer) {
    out_ += body;  // small answers leave in one piece
    return TryFlush();
  }
  pending_[0] = Piece(out_);
  pending_[1] = Piece(body);
  return WriteNow(2, true);
}

template <typename Header>
void AnswerWriter::Start(const Header& header, const detail::RequestSide& side) {
  stage_ = AnswerStage::kHeld;
  status_ = StatusOf(header);
  out_.clear();
  framing_ = detail::AppendStreamHead(out_, header, side, HttpDateNow());
  remaining_ = framing_.length;
  close_ = close_ || framing_.close;
}

// The templates are defined in this source file, so other translation units can link only against
// the header types instantiated here.
template error_code AnswerWriter::Whole(const ResponseHeader&, std::string_view,
                                        const detail::RequestSide&);
template error_code AnswerWriter::Whole(const HeaderView&, std::string_view,
                                        const detail::RequestSide&);
template void AnswerWriter::Start(const ResponseHeader&, const detail::RequestSide&);
template void AnswerWriter::Start(const HeaderView&, const detail::RequestSide&);

// Charges n bytes against the declared length, if there is one. A piece that goes over is refused
// whole: with 2 bytes left, a piece of 5 fails and remaining_ stays 2.
error_code AnswerWriter::Count(std::uint64_t n) {
  if (!remaining_) return {};
  if (n > *remaining_) {
    close_ = true;
    return error::body_too_long;
  }
  *remaining_ -= n;
  return {};
}

error_code AnswerWriter::Body(asio::const_buffer data) {
  // An empty piece must not be framed, since a chunk of size zero ends a chunked body.
  if (!framing_.send_body || data.size() == 0) return {};
  if (const error_code ec = Count(data.size())) return ec;
  std::size_t chunk_head_size = 0;
  if (framing_.chunked) chunk_head_size = detail::ChunkHead(chunk_head_, data.size());
  const std::string_view crlf = framing_.chunked ? "\r\n" : "";
  const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  if (out_.size() + chunk_head_size + bytes.size() + crlf.size() <= kOutputBuffer) {
    out_.append(chunk_head_.data(), chunk_head_size);
    out_ += bytes;
    out_ += crlf;
    // An event stream's pieces leave as they come: each event must reach the client
    // now, not when the buffer fills.
    return framing_.event_stream ? TryFlush() : error_code();
  }
  // Buffered bytes come first to keep the order. The chunk head is kept in a member because
  // pending_ points at it until Drain is done; without chunks the second and fourth pieces are
  // empty.
  pending_ = {Piece(out_), Piece({chunk_head_.data(), chunk_head_size}), Piece(bytes), Piece(crlf)};
  return WriteNow(4, true);
}

bool AnswerWriter::Copies(std::uint64_t length) const {
  if (length > kCopiedFile) return false;
  std::array<char, 24> chunk_head{};
  const std::size_t framed = framing_.chunked ? detail::ChunkHead(chunk_head, length) : 0;
  // The 2 leaves room for a chunk's closing CRLF and is counted without chunks too: a 16,384-byte
  // piece then fits behind at most 16,382 buffered bytes.
  return out_.size() + framed + length + 2 <= kOutputBuffer;
}

// Writes nothing to the socket: the piece stays in out_ until a later operation flushes it. Ask
// Copies first, which keeps the buffer within its limit.
error_code AnswerWriter::CopyFile(int fd, std::uint64_t offset, std::uint64_t length) {
  if (!framing_.send_body || length == 0) return {};
  if (const error_code ec = Count(length)) return ec;
  if (framing_.chunked) out_.append(chunk_head_.data(), detail::ChunkHead(chunk_head_, length));
  // A small piece costs one read and travels with the header in one write.
  const std::size_t at = out_.size();
  out_.resize(at + length);
  std::size_t got = 0;
  // pread may give less than asked, so the loop goes on from what it has got.
  while (got < length) {
    const ssize_t n =
        ::pread(fd, out_.data() + at + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Count has already charged these bytes and a chunk head may have announced them, so the
      // connection cannot go on to another answer. The resize drops the partly filled space.
      close_ = true;
      out_.resize(at);
      return n < 0 ? error_code(errno, boost::system::system_category()) : error::file_too_short;
    }
    got += static_cast<std::size_t>(n);
  }
  if (framing_.chunked) out_ += "\r\n";
  return {};
}

bool AnswerWriter::EndsBody(std::uint64_t length) const {
  // Chunked bodies are excluded because a CRLF and the last chunk would still have to follow. Of
  // 1,000 declared bytes with 300 counted, only a length of 700 gives true.
  return framing_.send_body && !framing_.chunked && remaining_ && *remaining_ == length;
}

// Adds no chunk framing and does not look at send_body, so it relies on EndsBody having been true
// for this length.
error_code AnswerWriter::SendRest(std::span<const char> bytes) {
  if (bytes.empty()) return {};
  if (const error_code ec = Count(bytes.size())) return ec;
  pending_[0] = Piece(out_);
  pending_[1] = Piece({bytes.data(), bytes.size()});
  return WriteNow(2, true);
}

asio::awaitable<error_code> AnswerWriter::SendFile(int fd, std::uint64_t offset,
                                                   std::uint64_t length) {
  if (!framing_.send_body || length == 0) co_return error_code();
  if (const error_code ec = Count(length)) co_return ec;
  if (framing_.chunked) out_.append(chunk_head_.data(), detail::ChunkHead(chunk_head_, length));
  // MSG_MORE tells the kernel that more data follows, so the head can share a packet with the
  // start of the file.
  error_code ec = TryFlush(MSG_MORE);
  if (ec == error::need_more) ec = co_await Drain();
  if (ec) co_return ec;
  // TryFlush leaves the stage alone when out_ is empty, so it is moved on here before file bytes
  // leave.
  Sending();
  ec = co_await writer_.SendFile(fd, offset, length);
  if (ec) {
    close_ = true;
    co_return ec == asio::error::eof ? error_code(error::file_too_short) : ec;
  }
  // Only buffered; it leaves with the next piece or with Finish.
  if (framing_.chunked) out_ += "\r\n";
  co_return error_code();
}

// An answer without a body, as for HEAD, may declare a length and leave remaining_ above zero;
// that does not close the connection.
error_code AnswerWriter::Finish(const fields& trailers) {
  stage_ = AnswerStage::kFinished;
  if (framing_.chunked) detail::AppendLastChunk(out_, trailers);
  // A body shorter than its declared length leaves the client no way to find the
  // next answer.
  if (remaining_ && *remaining_ > 0 && framing_.send_body) close_ = true;
  return TryFlush();
}

bool AnswerWriter::Withdraw() {
  if (stage_ != AnswerStage::kHeld) return false;
  out_.clear();
  stage_ = AnswerStage::kNone;
  framing_ = {};
  status_ = 0;
  remaining_.reset();
  // What failed behind the answer may have left the request unfinished too.
  close_ = true;
  return true;
}

error_code AnswerWriter::Interim() {
  pending_[0] = Piece(kContinue);
  // Passing false keeps out_ and the stage as they are, so a held answer can still be withdrawn
  // afterwards.
  return WriteNow(1, false);
}

error_code AnswerWriter::Refuse(const Refusal& refusal) {
  stage_ = AnswerStage::kWhole;
  close_ = true;
  // Parsing stops at the first character that is no digit: "404 Not Found" gives 404.
  std::from_chars(refusal.status_line.data(),
                  refusal.status_line.data() + refusal.status_line.size(), status_);
  out_.clear();
  out_ += "HTTP/1.1 ";
  out_ += refusal.status_line;
  out_ +=
      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: ";
  // Must match the text appended below: "400 Bad Request" (15) with the detail "bad host" (8)
  // makes 15 + 2 + 8 = 25.
  const std::size_t body_size =
      refusal.status_line.size() + (refusal.detail.empty() ? 0 : 2 + refusal.detail.size());
  std::array<char, 24> digits{};
  out_.append(digits.data(),
              std::to_chars(digits.data(), digits.data() + digits.size(), body_size).ptr);
  out_ += "\r\n\r\n";
  out_ += refusal.status_line;
  if (!refusal.detail.empty()) {
    out_ += ": ";
    out_ += refusal.detail;
  }
  return TryFlush();
}

error_code AnswerWriter::TryFlush(int flags) {
  if (out_.empty()) return {};
  pending_[0] = Piece(out_);
  return WriteNow(1, true, flags);
}

error_code AnswerWriter::WriteNow(std::size_t count, bool clears_out, int flags) {
  // Moved on before the attempt, since even a failed write may have put bytes on the wire; from
  // then on Withdraw refuses.
  if (clears_out) Sending();
  pending_at_ = pending_.data();
  pending_count_ = count;
  pending_flags_ = flags;
  pending_clears_out_ = clears_out;
  error_code ec;
  // Drain later continues from pending_at_ and pending_count_ as this call leaves them.
  if (writer_.WriteSome(pending_at_, pending_count_, ec, flags)) {
    if (clears_out) out_.clear();
    pending_count_ = 0;
    return {};
  }
  if (ec) {
    close_ = true;
    return ec;
  }
  return error::need_more;
}

asio::awaitable<error_code> AnswerWriter::Drain() {
  const error_code ec = co_await writer_.WriteAll(pending_at_, pending_count_, pending_flags_);
  pending_count_ = 0;
  if (ec) {
    close_ = true;
    co_return ec;
  }
  // Cleared only now, because the pending pieces pointed into out_ while they were being written.
  if (pending_clears_out_) out_.clear();
  co_return error_code();
}

}  // namespace platform::http
