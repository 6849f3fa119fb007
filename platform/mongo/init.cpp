#include "platform/mongo/init.h"

#include <mutex>

#include <mongoc/mongoc.h>

#include <fmt/format.h>

#include "platform/log/log.h"

namespace platform::mongo {
namespace {

std::string_view LevelName(mongoc_log_level_t level) {
  switch (level) {
    case MONGOC_LOG_LEVEL_ERROR:
      return "error";
    case MONGOC_LOG_LEVEL_CRITICAL:
      return "critical";
    default:
      return "warning";
  }
}

// libmongoc calls this from whichever thread logs, its monitoring threads included;
// the process logger serialises the lines.
void ForwardLog(mongoc_log_level_t level, const char* domain, const char* message,
                void* /*user_data*/) {
  const std::string line =
      LogLine(level, domain != nullptr ? domain : "", message != nullptr ? message : "");
  if (!line.empty()) log::println(line);
}

}  // namespace

std::string LogLine(int level, std::string_view domain, std::string_view message) {
  // Lower numbers are more severe: error 0, critical 1, warning 2, message 3, ...
  if (level > MONGOC_LOG_LEVEL_WARNING || level < MONGOC_LOG_LEVEL_ERROR) return {};
  const std::string_view name = LevelName(static_cast<mongoc_log_level_t>(level));
  if (domain.empty()) return fmt::format("libmongoc {}: {}", name, message);
  return fmt::format("libmongoc {} {}: {}", domain, name, message);
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The handler goes in first, so that even mongoc_init's own messages are routed.
    mongoc_log_set_handler(&ForwardLog, nullptr);
    mongoc_init();
  });
}

}  // namespace platform::mongo
