#include "platform/mongo/init.h"

#include <sys/mman.h>
#include <unistd.h>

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
// the process logger serialises the lines. No exception may unwind through libmongoc's
// C frames, so a line that cannot be made (out of memory) is dropped.
void ForwardLog(mongoc_log_level_t level, const char* domain, const char* message,
                void* /*user_data*/) noexcept {
  try {
    const std::string line =
        LogLine(level, domain != nullptr ? domain : "", message != nullptr ? message : "");
    if (!line.empty()) log::println(line);
  } catch (...) {  // nothing is left to report the failure to
  }
}

// libmongoc keeps its performance counters in a shared-memory segment named after the
// process id, made when the library is loaded and removed only by mongoc_cleanup, which
// this process never calls. Left in place, every run would leave a segment behind in
// /dev/shm, and a later process that gets the same pid would find it taken and warn on
// standard error before any handler is installed. Nothing here reads the counters from
// outside, so the name goes at once; the mapping stays valid for libmongoc itself.
void RemoveCountersSegmentName() {
  const std::string name = fmt::format("/mongoc-{}", ::getpid());
  ::shm_unlink(name.c_str());  // ENOENT when libmongoc made none: nothing to do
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
    RemoveCountersSegmentName();
  });
}

}  // namespace platform::mongo
