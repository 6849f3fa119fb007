/*
 * Turns the bytes of one client message into a Request and builds the bytes of answers.
 * ParseHeader checks the length first; ParseRequest then takes that header with the rest of the
 * message and picks the parser for the opcode. Both parsers leave one command document in the
 * Request, whatever form it had on the wire. Reading goes through Reader, whose document views
 * point into the message, so the bytes must stay in place during the parse. Broken bytes end in an
 * error, while a document nested too deeply sets the request's refusal and the parse counts as
 * successful.
 */
#include "tools/mongotest/wire/message.h"

#include <cstring>
#include <deque>
#include <string_view>

#include <fmt/format.h>

#include "tools/mongotest/bson/depth.h"
#include "tools/mongotest/wire/crc32c.h"

namespace mongotest::wire {
namespace {

int32_t ReadInt32(const uint8_t* p) {
  // Each byte is widened before its shift, since 0x80 << 24 does not fit an int. Putting the value
  // together this way gives the same result on machines of either byte order.
  uint32_t value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(value);
}

void WriteInt32(std::vector<uint8_t>& out, int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

// What MongoDB answers for a document nested past its maxBSONDepth.
CommandError TooDeep() {
  return CommandError(
      ErrorCode::kOverflow,
      fmt::format("BSONObj exceeded maximum nested object depth: {}", kMaxMessageDepth));
}

// A cursor over the message bytes that refuses to read past their end. A document
// nested too deeply fails the read and leaves its error in `refusal`.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, std::optional<CommandError>& refusal)
      : bytes_(bytes), refusal_(refusal) {}

  std::size_t remaining() const { return bytes_.size() - pos_; }

  bool Int32(int32_t& out) {
    if (remaining() < 4) return false;
    out = ReadInt32(bytes_.data() + pos_);
    pos_ += 4;
    return true;
  }

  bool CString(std::string& out) {
    const auto* begin = bytes_.data() + pos_;
    // The search stops at the end of the bytes, so a name without its closing zero is refused
    // instead of read past the message.
    const void* nul = std::memchr(begin, 0, remaining());
    if (nul == nullptr) return false;
    const auto length = static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - begin);
    out.assign(reinterpret_cast<const char*>(begin), length);
    pos_ += length + 1;
    return true;
  }

  // One BSON document, checked for structure; `view` points into the message.
  platform::Error Document(DocView& view) {
    // The smallest BSON document has five bytes: its int32 length and the closing zero.
    if (remaining() < 5) return platform::Error("truncated document");
    const int32_t length = ReadInt32(bytes_.data() + pos_);
    // The test against 5 comes first, so a negative length never reaches the cast, which would
    // turn it into a huge size.
    if (length < 5 || static_cast<std::size_t>(length) > remaining()) {
      return platform::Error(fmt::format("document length {} does not fit the message", length));
    }
    if (length > kMaxBsonObjectSize) return platform::Error("document larger than 16 MB");
    if (!view.Init(bytes_.data() + pos_, static_cast<std::size_t>(length))) {
      return platform::Error("malformed document");
    }
    // Before bson_validate, which recurses once per level.
    if (NestedDeeperThan(view.get(), kMaxMessageDepth, EmptyLevels::kCount)) {
      // The refusal sets this failure apart from broken bytes: the error returned below stops the
      // parsers, and ParseRequest then finds the refusal and reports success.
      refusal_ = TooDeep();
      return platform::Error(refusal_->message);
    }
    std::size_t error_offset = 0;
    if (!bson_validate(&view.get(), BSON_VALIDATE_NONE, &error_offset)) {
      return platform::Error(fmt::format("invalid BSON at offset {}", error_offset));
    }
    pos_ += static_cast<std::size_t>(length);
    return {};
  }

  bool Skip(std::size_t count) {
    if (remaining() < count) return false;
    pos_ += count;
    return true;
  }

  std::size_t position() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  // Refers to the Request's own field, so the readers of ParseMsg and ParseSequence all report to
  // the same place.
  std::optional<CommandError>& refusal_;
  std::size_t pos_ = 0;
};

// A kind-1 section: a named sequence of documents, sent for insert and delete batches.
struct Sequence {
  std::string identifier;
  std::deque<DocView> documents;
};

platform::Error ParseSequence(std::span<const uint8_t> bytes, Sequence& out,
                              std::optional<CommandError>& refusal) {
  Reader reader(bytes, refusal);
  if (!reader.CString(out.identifier)) return platform::Error("unterminated sequence name");
  // A sequence may be empty: with nothing after the name the loop does not run, and the command
  // gets an empty array.
  while (reader.remaining() > 0) {
    DocView& doc = out.documents.emplace_back();
    if (platform::Error err = reader.Document(doc)) return err;
  }
  return {};
}

// The CRC-32C of the whole message, its header included, up to its last four bytes,
// which must hold it.
bool ChecksumMatches(const Header& header, std::span<const uint8_t> body) {
  // `body` starts after the header, so the header's 16 bytes are written again from the parsed
  // fields. WriteInt32 reverses ReadInt32, so they equal the bytes that arrived.
  std::vector<uint8_t> head;
  head.reserve(kHeaderSize);
  WriteInt32(head, header.length);
  WriteInt32(head, header.request_id);
  WriteInt32(head, header.response_to);
  WriteInt32(head, header.op_code);
  // Cannot wrap below zero, because ParseMsg calls this only with at least eight bytes.
  const std::size_t end = body.size() - 4;
  const uint32_t sum = Crc32c(body.first(end), Crc32c(head));
  return static_cast<uint32_t>(ReadInt32(body.data() + end)) == sum;
}

platform::Error ParseMsg(const Header& header, std::span<const uint8_t> body, Request& out) {
  Reader reader(body, out.refusal);
  int32_t raw_flags = 0;
  if (!reader.Int32(raw_flags)) return platform::Error("truncated OP_MSG flags");
  const auto flags = static_cast<uint32_t>(raw_flags);
  // Bits 0 to 15 must be understood; only the checksum and moreToCome are defined.
  if ((flags & 0xFFFFu & ~(kChecksumPresent | kMoreToCome)) != 0) {
    // Bits 16 to 31 are optional and pass unchecked, so an unknown one among them does not fail
    // the message.
    return platform::Error(fmt::format("unknown required OP_MSG flags {:#x}", flags));
  }
  // Set before the sections are read, so that a request refused for its depth still tells whether
  // the client expects an answer.
  out.more_to_come = (flags & kMoreToCome) != 0;
  out.exhaust_allowed = (flags & kExhaustAllowed) != 0;
  std::size_t end = body.size();
  if ((flags & kChecksumPresent) != 0) {
    // Four bytes for the flags and four for the checksum.
    if (end < 4 + 4) return platform::Error("no room for the OP_MSG checksum");
    // As mongod does, a message that does not match its checksum closes the
    // connection: none of it, its request id included, can be trusted for an answer.
    if (!ChecksumMatches(header, body)) {
      return platform::Error("OP_MSG checksum does not match contents");
    }
    end -= 4;
  }
  // Starts at the flags and skips them, rather than starting after them, so that its position is
  // also an index into `body`, as the loop below uses it. Its end leaves out the checksum, which
  // would otherwise be read as a section.
  Reader sections(body.subspan(0, end), out.refusal);
  sections.Skip(4);

  DocView body_doc;
  bool have_body = false;
  std::deque<Sequence> sequences;  // deque: its views must stay in place
  while (sections.remaining() > 0) {
    uint8_t kind = body[sections.position()];
    sections.Skip(1);
    if (kind == 0) {
      if (have_body) return platform::Error("OP_MSG with two body sections");
      if (platform::Error err = sections.Document(body_doc)) return err;
      have_body = true;
    } else if (kind == 1) {
      int32_t size = 0;
      const std::size_t start = sections.position();
      if (!sections.Int32(size)) return platform::Error("truncated sequence size");
      // The size counts its own four bytes: one 30-byte document under the name "documents" gives
      // 4 + 10 + 30 = 44, and a payload of 40. Sizes below 4 are ruled out first, as the unsigned
      // subtraction would wrap.
      if (size < 4 || static_cast<std::size_t>(size) - 4 > sections.remaining()) {
        return platform::Error(fmt::format("sequence size {} does not fit the message", size));
      }
      const auto payload = body.subspan(start + 4, static_cast<std::size_t>(size) - 4);
      if (platform::Error err = ParseSequence(payload, sequences.emplace_back(), out.refusal))
        return err;
      sections.Skip(payload.size());
    } else {
      return platform::Error(fmt::format("unknown OP_MSG section kind {}", kind));
    }
  }
  if (!have_body) return platform::Error("OP_MSG without a body section");

  // The sequences are appended to this copy, while `body_doc` remains the body as it was sent.
  out.command = CopyDoc(body_doc.get());
  for (const Sequence& sequence : sequences) {
    bson_iter_t existing;
    if (FindKey(body_doc.get(), sequence.identifier, existing)) {
      return platform::Error(
          fmt::format("'{}' both in the body and as a sequence", sequence.identifier));
    }
    bson_t array;
    // A sequence becomes an array field of the command: "documents" with two entries turns into
    // documents: [first, second], the same shape as when a client puts the array in the body.
    bson_append_array_begin(out.command.get(), sequence.identifier.c_str(),
                            KeyLength(sequence.identifier), &array);
    for (std::size_t i = 0; i < sequence.documents.size(); ++i) {
      const std::string key = ArrayKey(i);
      AppendDocument(array, key, sequence.documents[i].get());
    }
    bson_append_array_end(out.command.get(), &array);
  }
  return {};
}

platform::Error ParseQuery(std::span<const uint8_t> body, Request& out) {
  Reader reader(body, out.refusal);
  int32_t flags = 0;
  int32_t skip = 0;
  int32_t count = 0;
  // The reads run from left to right, in the order of the fields on the wire. Flags, skip and
  // count are only stepped over.
  if (!reader.Int32(flags) || !reader.CString(out.collection) || !reader.Int32(skip) ||
      !reader.Int32(count)) {
    return platform::Error("truncated OP_QUERY");
  }
  // Set before the documents are read, so that a request refused for its depth is still marked as
  // legacy.
  out.legacy = true;
  DocView query;
  if (platform::Error err = reader.Document(query)) return err;
  if (reader.remaining() > 0) {
    // The optional second document selects fields; it must be well-formed but is not used.
    DocView fields;
    if (platform::Error err = reader.Document(fields)) return err;
  }
  if (reader.remaining() > 0) return platform::Error("bytes after the OP_QUERY documents");
  // Drivers wrap a command in "$query" when they also send a read preference.
  bson_iter_t wrapped;
  if (FindKey(query.get(), "$query", wrapped) && BSON_ITER_HOLDS_DOCUMENT(&wrapped)) {
    const bson_value_t* value = bson_iter_value(&wrapped);
    DocView inner;
    if (!inner.Init(*value)) return platform::Error("malformed $query");
    out.command = CopyDoc(inner.get());
  } else {
    out.command = CopyDoc(query.get());
  }
  return {};
}

}  // namespace

platform::Error ParseHeader(std::span<const uint8_t, kHeaderSize> bytes, Header& out) {
  out.length = ReadInt32(bytes.data());
  out.request_id = ReadInt32(bytes.data() + 4);
  out.response_to = ReadInt32(bytes.data() + 8);
  out.op_code = ReadInt32(bytes.data() + 12);
  // This also catches negative lengths. Whatever passes leaves length - 16 as the size of the
  // body, which is never below zero.
  if (out.length < static_cast<int32_t>(kHeaderSize)) {
    return platform::Error(fmt::format("message length {} is shorter than its header", out.length));
  }
  if (out.length > kMaxMessageSize) {
    return platform::Error(
        fmt::format("message length {} exceeds {}", out.length, kMaxMessageSize));
  }
  return {};
}

platform::Error ParseRequest(const Header& header, std::span<const uint8_t> body, Request& out) {
  out.header = header;
  // The length must have passed ParseHeader, since a negative one would become huge in this cast.
  if (body.size() + kHeaderSize != static_cast<std::size_t>(header.length)) {
    return platform::Error("message body does not match its length");
  }
  platform::Error error;
  switch (header.op_code) {
    case kOpMsg:
      error = ParseMsg(header, body, out);
      break;
    case kOpQuery:
      error = ParseQuery(body, out);
      break;
    case kOpCompressed:
      return platform::Error("compression was not negotiated");
    default:
      return platform::Error(fmt::format("unsupported opcode {}", header.op_code));
  }
  if (error && out.refusal) {
    // The framing held; the answer is the refusal, the rest of the message unread.
    out.command = NewDoc();
    return {};
  }
  return error;
}

// `flags` go out as given and no checksum is added, so they must not include kChecksumPresent.
std::vector<uint8_t> BuildMsg(int32_t request_id, int32_t response_to, const bson_t& doc,
                              uint32_t flags) {
  // Header, flags, section kind and document: a 30-byte document makes 16 + 4 + 1 + 30 = 51.
  const std::size_t length = kHeaderSize + 4 + 1 + doc.len;
  std::vector<uint8_t> out;
  out.reserve(length);
  WriteInt32(out, static_cast<int32_t>(length));
  WriteInt32(out, request_id);
  WriteInt32(out, response_to);
  WriteInt32(out, kOpMsg);
  WriteInt32(out, static_cast<int32_t>(flags));
  out.push_back(0);
  const uint8_t* data = bson_get_data(&doc);
  out.insert(out.end(), data, data + doc.len);
  return out;
}

std::vector<uint8_t> BuildReply(int32_t request_id, int32_t response_to, const bson_t& doc) {
  // The fixed fields take 36 bytes before the document, so a 30-byte document makes 66. The terms
  // stand in the order of the writes below, and the two must change together.
  const std::size_t length = kHeaderSize + 4 + 8 + 4 + 4 + doc.len;
  std::vector<uint8_t> out;
  out.reserve(length);
  WriteInt32(out, static_cast<int32_t>(length));
  WriteInt32(out, request_id);
  WriteInt32(out, response_to);
  WriteInt32(out, kOpReply);
  WriteInt32(out, 0);  // responseFlags
  WriteInt32(out, 0);  // cursorID, low and high words
  WriteInt32(out, 0);
  WriteInt32(out, 0);  // startingFrom
  WriteInt32(out, 1);  // numberReturned
  const uint8_t* data = bson_get_data(&doc);
  out.insert(out.end(), data, data + doc.len);
  return out;
}

}  // namespace mongotest::wire
