/*
 * Checks the bridge from libmongoc's log to the process logger at two depths, then the
 * shared-memory cleanup. The table test calls LogLine directly and needs no set-up. The other two
 * run Init and look at its effects: what reaches an output put into the default logger, and
 * whether a file named after this process remains in /dev/shm.
 */
#include "platform/mongo/init.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mongoc/mongoc.h>

#include "platform/log/log.h"
#include "platform/mongo/handles.h"

namespace platform::mongo {
namespace {

TEST(MongoLogLineTest, WarningsAndAboveNameTheDomainTheRestIsDropped) {
  struct Case {
    mongoc_log_level_t level;
    const char* domain;
    std::string line;
  };
  // The level decides first: "uri" gives a line at warning and an empty text at info. An empty
  // domain takes its space with it, so the result has no double space.
  const Case cases[] = {
      {MONGOC_LOG_LEVEL_ERROR, "cluster", "libmongoc cluster error: lost"},
      {MONGOC_LOG_LEVEL_CRITICAL, "client", "libmongoc client critical: lost"},
      {MONGOC_LOG_LEVEL_WARNING, "uri", "libmongoc uri warning: lost"},
      {MONGOC_LOG_LEVEL_WARNING, "", "libmongoc warning: lost"},
      {MONGOC_LOG_LEVEL_MESSAGE, "uri", ""},
      {MONGOC_LOG_LEVEL_INFO, "uri", ""},
      {MONGOC_LOG_LEVEL_DEBUG, "uri", ""},
      {MONGOC_LOG_LEVEL_TRACE, "uri", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogLine(c.level, c.domain, "lost"), c.line) << "level " << c.level;
  }
}

// Records the process logger's messages.
class RecordingOutput : public log::Output {
 public:
  explicit RecordingOutput(std::vector<std::string>& lines) : lines_(lines) {}
  log::WriteResult Write(std::string_view message,
                         const std::source_location& /*caller*/) override {
    lines_.emplace_back(message);
    return {.bytes = message.size(), .error = Error()};
  }

 private:
  std::vector<std::string>& lines_;
};

TEST(MongoInitTest, LibmongocWarningsGoThroughTheProcessLogger) {
  Init();
  Init();  // a second call changes nothing
  std::vector<std::string> lines;
  // The prefix check below looks at position 0, so nothing may stand before the message.
  log::Default().SetFlags(log::kNoFlags);
  log::Default().SetOutput(std::make_unique<RecordingOutput>(lines));

  // libmongoc warns about an option it does not know (naming it in lower case), then
  // parses the rest.
  const UriPtr uri(mongoc_uri_new("mongodb://localhost/?noSuchOption=1"));
  ASSERT_NE(uri, nullptr);
  mongoc_log(MONGOC_LOG_LEVEL_DEBUG, "test", "debug chatter");
  mongoc_log(MONGOC_LOG_LEVEL_INFO, "test", "info chatter");

  // One line means the warning arrived once and both chatter messages were dropped; stopping here
  // also keeps lines[0] from being read when empty.
  ASSERT_EQ(lines.size(), 1U);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(lines[0].rfind("libmongoc ", 0), 0U) << lines[0];
  EXPECT_NE(lines[0].find(" warning: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("nosuchoption"), std::string::npos) << lines[0];
  // LogLine's texts carry no newline; it is added on the way to the output.
  EXPECT_EQ(lines[0].back(), '\n');
}

TEST(MongoInitTest, LeavesNoCountersSegmentBehind) {
  // With the segment turned off, its absence would prove nothing about Init.
  if (std::getenv("MONGOC_DISABLE_SHM") != nullptr) {
    GTEST_SKIP() << "libmongoc was told to make no segment";
  }
  Init();
  // Process 4242, for example, would look for /dev/shm/mongoc-4242.
  const std::filesystem::path segment = "/dev/shm/mongoc-" + std::to_string(::getpid());
  EXPECT_FALSE(std::filesystem::exists(segment)) << segment;
}

}  // namespace
}  // namespace platform::mongo
