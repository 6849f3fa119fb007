// Messages built and answers read byte by byte, for the raw-connection tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/tests/raw_connection.h"

namespace mongotest::test {

// The document of an OP_MSG or OP_REPLY answer; null when the bytes are neither.
inline BsonPtr ReplyDocument(const std::vector<uint8_t>& message) {
  if (message.size() < 16) return nullptr;
  int32_t op_code = 0;
  std::memcpy(&op_code, message.data() + 12, 4);
  const std::size_t offset = op_code == 2013 ? 16 + 4 + 1 : (op_code == 1 ? 16 + 20 : 0);
  if (offset == 0 || message.size() < offset) return nullptr;
  return BsonPtr(bson_new_from_data(message.data() + offset, message.size() - offset));
}

// An OP_QUERY of `command` to "admin.$cmd", as drivers send their first hello.
inline std::vector<uint8_t> OpQuery(const std::vector<uint8_t>& command, int32_t request_id = 1) {
  constexpr std::string_view kCollection{"admin.$cmd\0", 11};
  std::vector<uint8_t> out;
  PutInt32(out, static_cast<int32_t>(16 + 4 + kCollection.size() + 8 + command.size()));
  PutInt32(out, request_id);
  PutInt32(out, 0);
  PutInt32(out, 2004);
  PutInt32(out, 0);  // flags
  out.insert(out.end(), kCollection.begin(), kCollection.end());
  PutInt32(out, 0);   // numberToSkip
  PutInt32(out, -1);  // numberToReturn
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

// An OP_MSG with a body and one document sequence (kind 1) named `identifier`.
inline std::vector<uint8_t> OpMsgWithSequence(const std::vector<uint8_t>& body,
                                              std::string_view identifier,
                                              const std::vector<uint8_t>& document) {
  std::vector<uint8_t> sections;
  sections.push_back(0);
  sections.insert(sections.end(), body.begin(), body.end());
  sections.push_back(1);
  PutInt32(sections, static_cast<int32_t>(4 + identifier.size() + 1 + document.size()));
  sections.insert(sections.end(), identifier.begin(), identifier.end());
  sections.push_back(0);
  sections.insert(sections.end(), document.begin(), document.end());
  std::vector<uint8_t> out;
  PutInt32(out, static_cast<int32_t>(16 + 4 + sections.size()));
  PutInt32(out, 1);
  PutInt32(out, 0);
  PutInt32(out, 2013);
  PutInt32(out, 0);
  out.insert(out.end(), sections.begin(), sections.end());
  return out;
}

}  // namespace mongotest::test
