// Malformed input on one raw connection closes that connection and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/fixture/test_server.h"
#include "tools/mongotest/tests/mongoc_handles.h"
#include "tools/mongotest/tests/raw_connection.h"
#include "tools/mongotest/wire/crc32c.h"

namespace mongotest::test {
namespace {

// Sends each broken message on a connection of its own and pings on a bystander opened beforehand
// after each one, so a case that also harms other connections fails under its own name.
TEST(BadInput, ClosesOnlyTheOffendingConnection) {
  TestServer server;
  const BsonPtr ping = Json(R"({"ping": 1, "$db": "admin"})");
  const std::vector<uint8_t> ping_bytes = Bytes(*ping);

  std::vector<uint8_t> lying_document = ping_bytes;
  // The low byte of the length goes from 30 to 70, while OpMsg still counts the 30 bytes really
  // there, so the header stays right and only the document's own length is wrong.
  lying_document[0] = static_cast<uint8_t>(lying_document[0] + 40);  // longer than the message

  std::vector<uint8_t> not_bson = ping_bytes;
  // Byte 4 follows the int32 length and is the type of the first element.
  not_bson[4] = 0x42;  // an element type that does not exist

  std::vector<uint8_t> too_large;
  // Only a header is sent: the server has to refuse it by its length, as the body never comes.
  PutInt32(too_large, 48'000'001);
  PutInt32(too_large, 1);
  PutInt32(too_large, 0);
  PutInt32(too_large, 2013);

  std::vector<uint8_t> too_short_length;
  PutInt32(too_short_length, 8);
  PutInt32(too_short_length, 1);
  PutInt32(too_short_length, 0);
  PutInt32(too_short_length, 2013);

  // The checksum flag with a sum that is not the message's.
  std::vector<uint8_t> wrong_checksum =
      OpMsg(ping_bytes, 16 + 5 + static_cast<int32_t>(ping_bytes.size()) + 4, 1, 1);
  // The header's length already counts these four bytes: 16 + 5 + 30 + 4 = 55.
  PutInt32(wrong_checksum, 0x12345678);

  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool then_end_writes;
  } cases[] = {
      {"document length beyond the message", OpMsg(lying_document), false},
      {"document that is no valid BSON", OpMsg(not_bson), false},
      {"message larger than 48 MB", too_large, false},
      {"message length shorter than its header", too_short_length, false},
      {"message truncated, then the client stops sending", OpMsg(ping_bytes, 400), true},
      {"garbage", std::vector<uint8_t>(64, 0xff), false},
      {"checksum that does not match", wrong_checksum, false},
  };

  RawConnection bystander(server.port());
  ASSERT_TRUE(bystander.connected());
  ASSERT_TRUE(bystander.Ping());
  for (const auto& c : cases) {
    RawConnection offender(server.port());
    ASSERT_TRUE(offender.connected()) << c.what;
    offender.Send(c.bytes);
    // The header promises 400 bytes and 51 are sent, so without the end of file a server could
    // rightly go on waiting for the rest.
    if (c.then_end_writes) offender.EndWrites();
    EXPECT_TRUE(offender.ClosedByPeer()) << c.what;
    EXPECT_TRUE(bystander.Ping()) << "after " << c.what;
  }
  ClientPtr client = Connect(Uri(server.host()));
  EXPECT_TRUE(Command(client.get(), "admin", R"({"ping": 1})").ok);
}

// Drivers may send checksums: a right one is answered as if there were none.
TEST(BadInput, AMessageWithItsRightChecksumIsAnswered) {
  TestServer server;
  const BsonPtr ping = Json(R"({"ping": 1, "$db": "admin"})");
  const std::vector<uint8_t> ping_bytes = Bytes(*ping);
  std::vector<uint8_t> message =
      OpMsg(ping_bytes, 16 + 5 + static_cast<int32_t>(ping_bytes.size()) + 4, 1, 1);
  // The sum is taken over the 51 bytes so far, whose header must already say 55, since the length
  // is part of what is summed.
  PutInt32(message, static_cast<int32_t>(wire::Crc32c(message)));

  RawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  connection.Send(message);
  std::vector<uint8_t> answer;
  ASSERT_TRUE(connection.ReadMessage(answer));
  EXPECT_NE(std::string(answer.begin(), answer.end()).find("ok"), std::string::npos);
  EXPECT_TRUE(connection.Ping()) << "the connection stays open";
}

}  // namespace
}  // namespace mongotest::test
