/*
 * Checks the parsing and building of MongoDB wire messages against byte sequences assembled by
 * hand, so a mistake in the parser is not hidden by the code that builds replies. The parsing
 * tests lay out a body, frame it with a header whose length fits, and run header and body through
 * the two parse steps in the order a connection would. Malformed input is made by starting from a
 * good message and spoiling one thing, which ties a failure to that one change. An error object
 * that converts to true means refusal, so ASSERT_FALSE marks success.
 */
#include "tools/mongotest/wire/message.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/wire/crc32c.h"

namespace mongotest::wire {
namespace {

// Writes the low byte first, as the protocol and BSON do. The cast to unsigned makes a negative
// value plain bits: -1 becomes four 0xFF bytes.
void PutInt32(std::vector<uint8_t>& out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

// No length is written separately, because a BSON document begins with its own int32 length, which
// doc.len includes.
void PutDoc(std::vector<uint8_t>& out, const bson_t& doc) {
  const uint8_t* data = bson_get_data(&doc);
  out.insert(out.end(), data, data + doc.len);
}

// A whole message: the header with a correct length, then `body`.
std::vector<uint8_t> Message(int32_t op_code, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  PutInt32(out, static_cast<int32_t>(kHeaderSize + body.size()));
  // Request id 7, then a response_to of 0, since a request answers nothing.
  PutInt32(out, 7);
  PutInt32(out, 0);
  PutInt32(out, op_code);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Runs both parse steps and returns the first error. The size check comes first because the
// fixed-size span needs 16 readable bytes.
platform::Error Parse(const std::vector<uint8_t>& message, Request& request) {
  Header header;
  if (message.size() < kHeaderSize) return platform::Error("short");
  if (platform::Error err =
          ParseHeader(std::span<const uint8_t, kHeaderSize>(message.data(), kHeaderSize), header)) {
    return err;
  }
  return ParseRequest(header, std::span(message).subspan(kHeaderSize), request);
}

// Lays out flags in bytes 0 to 3, the section kind 0 in byte 4 and the document from byte 5. In a
// whole message these offsets move up by 16.
std::vector<uint8_t> MsgBody(uint32_t flags, const bson_t& body) {
  std::vector<uint8_t> out;
  PutInt32(out, static_cast<int32_t>(flags));
  out.push_back(0);
  PutDoc(out, body);
  return out;
}

// `bytes` with the byte at `at` replaced.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
  // at() throws on a bad offset, so a miscounted position fails the test instead of writing
  // outside the vector.
  bytes.at(at) = value;
  return bytes;
}

TEST(ParseRequest, FoldsDocumentSequencesIntoTheCommand) {
  const BsonPtr body = Json(R"({"insert": "users", "$db": "mgo-test"})");
  const BsonPtr first = Json(R"({"_id": 1})");
  const BsonPtr second = Json(R"({"_id": 2})");
  std::vector<uint8_t> bytes = MsgBody(0, *body);
  // Kind 1 opens a document sequence: an int32 size, a zero-terminated identifier, then documents
  // back to back with no count.
  bytes.push_back(1);
  std::vector<uint8_t> sequence;
  for (char c : std::string_view("documents")) sequence.push_back(static_cast<uint8_t>(c));
  sequence.push_back(0);
  PutDoc(sequence, *first);
  PutDoc(sequence, *second);
  // The size counts its own four bytes, hence the 4 added to the identifier and documents.
  PutInt32(bytes, static_cast<int32_t>(4 + sequence.size()));
  bytes.insert(bytes.end(), sequence.begin(), sequence.end());

  Request request;
  ASSERT_FALSE(Parse(Message(kOpMsg, bytes), request));
  const BsonPtr expected =
      Json(R"({"insert": "users", "$db": "mgo-test", "documents": [{"_id": 1}, {"_id": 2}]})");
  EXPECT_TRUE(bson_equal(request.command.get(), expected.get())) << ToJson(*request.command);
  EXPECT_FALSE(request.legacy);
}

// `message` with its CRC-32C appended and its length grown to hold it.
std::vector<uint8_t> WithChecksum(std::vector<uint8_t> message) {
  // The length must be final before the sum is taken, because the sum covers the header too. The
  // checksum flag has to be in the message already.
  message.resize(message.size() + 4);
  const auto length = static_cast<int32_t>(message.size());
  std::vector<uint8_t> patched;
  PutInt32(patched, length);
  std::copy(patched.begin(), patched.end(), message.begin());
  const std::span<const uint8_t> covered(message.data(), message.size() - 4);
  const uint32_t sum = Crc32c(covered);
  for (std::size_t i = 0; i < 4; ++i) {
    message[message.size() - 4 + i] = static_cast<uint8_t>(sum >> (8 * i));
  }
  return message;
}

// Needs a message that already ends in a four-byte sum; the length and flag stay as they were.
std::vector<uint8_t> ZeroSum(std::vector<uint8_t> message) {
  std::fill(message.end() - 4, message.end(), 0);
  return message;
}

TEST(ParseRequest, ReadsFlagsAndARightChecksum) {
  const BsonPtr body = Json(R"({"ping": 1, "$db": "admin"})");
  const std::vector<uint8_t> message =
      WithChecksum(Message(kOpMsg, MsgBody(kMoreToCome | kChecksumPresent, *body)));
  Request request;
  ASSERT_FALSE(Parse(message, request));
  EXPECT_TRUE(request.more_to_come);
  // Equality also shows that the four trailing sum bytes were not read as another section.
  EXPECT_TRUE(bson_equal(request.command.get(), body.get()));
}

// The sum covers the header and every byte before it; a change anywhere is caught.
TEST(ParseRequest, RefusesAChecksumThatDoesNotMatch) {
  const BsonPtr body = Json(R"({"ping": 1, "$db": "admin"})");
  const std::vector<uint8_t> good = WithChecksum(Message(kOpMsg, MsgBody(kChecksumPresent, *body)));
  const std::size_t last = good.size() - 1;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"the sum itself changed", Patched(good, last, static_cast<uint8_t>(good[last] ^ 1))},
      {"the request id changed", Patched(good, 4, static_cast<uint8_t>(good[4] ^ 1))},
      // After the header, the flags, the section's kind, the document's length and
      // the element's type and name: "ping"'s value, 1 made 2, still well-formed.
      {"a byte of the body changed", Patched(good, 16 + 4 + 1 + 4 + 1 + 5, 2)},
      {"the flag set and the sum left zero", ZeroSum(good)},
  };
  for (const auto& c : cases) {
    Request request;
    const platform::Error err = Parse(c.bytes, request);
    // The exact text matters: a failure for some other reason would not prove that the sum was
    // compared.
    EXPECT_EQ(err.message(), "OP_MSG checksum does not match contents") << c.name;
    // A mismatch is a parse error, not a refusal that gets an answer.
    EXPECT_FALSE(request.refusal) << c.name;
  }
}

TEST(ParseRequest, UnwrapsALegacyQuery) {
  const BsonPtr query = Json(
      R"({"$query": {"isMaster": 1, "helloOk": true}, "$readPreference": {"mode": "primary"}})");
  std::vector<uint8_t> bytes;
  // An OP_QUERY body is flags, the zero-terminated collection name, the number to skip, the number
  // to return, then the query.
  PutInt32(bytes, 0);
  for (char c : std::string_view("admin.$cmd")) bytes.push_back(static_cast<uint8_t>(c));
  bytes.push_back(0);
  PutInt32(bytes, 0);
  PutInt32(bytes, -1);
  PutDoc(bytes, *query);
  Request request;
  ASSERT_FALSE(Parse(Message(kOpQuery, bytes), request));
  EXPECT_TRUE(request.legacy);
  EXPECT_EQ(request.collection, "admin.$cmd");
  // Only the inner document remains, with its members in order; "$readPreference" beside it is
  // dropped.
  EXPECT_EQ(ToJson(*request.command), R"({ "isMaster" : 1, "helloOk" : true })");
}

TEST(ParseRequest, RefusesMalformedMessages) {
  const BsonPtr body = Json(R"({"ping": 1, "$db": "admin"})");
  const std::vector<uint8_t> good = MsgBody(0, *body);

  // Byte 5 is the low byte of the document's length, byte 9 its first element's type.
  const std::vector<uint8_t> doc_too_long = Patched(good, 5, static_cast<uint8_t>(good.at(5) + 1));
  // One less leaves the document's closing zero outside its declared length.
  const std::vector<uint8_t> doc_too_short = Patched(good, 5, static_cast<uint8_t>(good.at(5) - 1));
  const std::vector<uint8_t> bad_bson = Patched(good, 9, 0x33);  // no such type

  // Message computes the header length from the shortened body, so only the document's own length
  // reaches past the end.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);

  std::vector<uint8_t> unknown_flag = MsgBody(1u << 3, *body);

  std::vector<uint8_t> two_bodies = good;
  two_bodies.push_back(0);
  PutDoc(two_bodies, *body);

  std::vector<uint8_t> unknown_kind = good;
  unknown_kind.push_back(2);

  std::vector<uint8_t> sequence_too_long = good;
  sequence_too_long.push_back(1);
  // Claims 1000 bytes where six follow, counting the size itself.
  PutInt32(sequence_too_long, 1000);
  sequence_too_long.push_back('x');
  sequence_too_long.push_back(0);

  // Four flag bytes and no section at all.
  std::vector<uint8_t> no_body = {0, 0, 0, 0};

  const struct {
    const char* what;
    std::vector<uint8_t> body;
    int32_t op_code;
  } cases[] = {
      {"document length beyond the message", doc_too_long, kOpMsg},
      {"document length short of its bytes", doc_too_short, kOpMsg},
      {"element of no known type", bad_bson, kOpMsg},
      {"truncated", truncated, kOpMsg},
      {"unknown required flag", unknown_flag, kOpMsg},
      {"two body sections", two_bodies, kOpMsg},
      {"unknown section kind", unknown_kind, kOpMsg},
      {"sequence beyond the message", sequence_too_long, kOpMsg},
      {"no body section", no_body, kOpMsg},
      {"compressed without negotiation", good, kOpCompressed},
      {"legacy opcode", good, 2005},
  };
  for (const auto& c : cases) {
    Request request;
    EXPECT_TRUE(Parse(Message(c.op_code, c.body), request)) << c.what;
  }
}

TEST(ParseHeader, BoundsTheLength) {
  // 15 is one short of the header alone, and the last value is one past the accepted maximum.
  for (int32_t length : {-1, 0, 15, kMaxMessageSize + 1}) {
    std::vector<uint8_t> bytes;
    PutInt32(bytes, length);
    PutInt32(bytes, 1);
    PutInt32(bytes, 0);
    PutInt32(bytes, kOpMsg);
    Header header;
    EXPECT_TRUE(
        ParseHeader(std::span<const uint8_t, kHeaderSize>(bytes.data(), kHeaderSize), header))
        << length;
  }
}

TEST(BuildMsg, FramesAReplyToTheRequest) {
  const BsonPtr doc = Json(R"({"ok": 1.0})");
  const std::vector<uint8_t> bytes = BuildMsg(42, 7, *doc);
  Header header;
  ASSERT_FALSE(
      ParseHeader(std::span<const uint8_t, kHeaderSize>(bytes.data(), kHeaderSize), header));
  EXPECT_EQ(header.length, static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(header.request_id, 42);
  EXPECT_EQ(header.response_to, 7);
  Request parsed;  // the reply is itself a well-formed OP_MSG
  // BuildMsg's default flags are 0, so no checksum is expected at the end.
  ASSERT_FALSE(ParseRequest(header, std::span(bytes).subspan(kHeaderSize), parsed));
  EXPECT_TRUE(bson_equal(parsed.command.get(), doc.get()));
}

}  // namespace
}  // namespace mongotest::wire
