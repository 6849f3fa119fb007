// The MongoDB wire protocol's framing: the 16-byte header, the requests this server
// accepts (OP_MSG and, for the legacy first handshake, OP_QUERY) and the replies it
// sends (OP_MSG and OP_REPLY).
//
// Parsing is strict: every length field is checked against the bytes that are really
// there, and every document must be well-formed BSON. A failure means the peer is not
// speaking the protocol, and the connection is closed. A well-framed message with a
// document nested deeper than MongoDB accepts is answered with MongoDB's error instead,
// as a real server does; its depth is measured before anything recursive reads it. An
// OP_MSG with the checksum flag must carry the CRC-32C of the whole message before it,
// or it is refused as malformed, as mongod refuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error/error.h"
#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/error/command_error.h"

namespace mongotest::wire {

constexpr int32_t kOpReply = 1;
constexpr int32_t kOpQuery = 2004;
constexpr int32_t kOpCompressed = 2012;
constexpr int32_t kOpMsg = 2013;

constexpr std::size_t kHeaderSize = 16;
// The limits this server announces in its handshake and enforces.
constexpr int32_t kMaxMessageSize = 48'000'000;
constexpr int32_t kMaxBsonObjectSize = 16 * 1024 * 1024;

// OP_MSG flag bits.
constexpr uint32_t kChecksumPresent = 1u << 0;
constexpr uint32_t kMoreToCome = 1u << 1;
constexpr uint32_t kExhaustAllowed = 1u << 16;

struct Header {
  int32_t length = 0;
  int32_t request_id = 0;
  int32_t response_to = 0;
  int32_t op_code = 0;
};

// Reads the header; fails when the length cannot be a message this server accepts.
platform::Error ParseHeader(std::span<const uint8_t, kHeaderSize> bytes, Header& out);

struct Request {
  Header header;
  bool legacy = false;  // OP_QUERY: answered with OP_REPLY
  bool more_to_come = false;
  bool exhaust_allowed = false;  // the client takes a stream of answers to this request
  std::string collection;        // OP_QUERY's full collection name, "admin.$cmd"
  // The command: the OP_MSG body with each document sequence folded in as an array
  // under its identifier, or the OP_QUERY query unwrapped from "$query".
  BsonPtr command;
  // Set when the message is refused with this error as its answer (a document nested
  // too deeply); `command` is then an empty document and must not be run.
  std::optional<CommandError> refusal;
};

// Parses the bytes that follow the header. `body` is exactly header.length - 16 bytes.
platform::Error ParseRequest(const Header& header, std::span<const uint8_t> body, Request& out);

// An OP_MSG carrying one document.
std::vector<uint8_t> BuildMsg(int32_t request_id, int32_t response_to, const bson_t& doc,
                              uint32_t flags = 0);
// An OP_REPLY carrying one document, the answer to an OP_QUERY.
std::vector<uint8_t> BuildReply(int32_t request_id, int32_t response_to, const bson_t& doc);

}  // namespace mongotest::wire
