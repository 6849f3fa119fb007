// libmongoc's start for this process.
//
//   platform::mongo::Init();   // before the first libmongoc call; cheap to repeat
//
// Init runs mongoc_init once per process, whichever thread calls first, and routes
// libmongoc's own log messages through the process logger (platform/log): warnings,
// errors and critical messages as one line each naming libmongoc's log domain
// ("libmongoc uri warning: Unsupported URI option \"x\""); its informational, debug
// and trace messages are dropped. So the process prints no line of libmongoc's that
// the logger's output did not write.
//
// Init also removes the name of libmongoc's shared-memory counters segment, so that a
// process that ends without mongoc_cleanup leaves nothing behind in /dev/shm.
//
// mongoc_cleanup is never called: libmongoc may still be in use by another thread
// while the process ends, and its globals go with the process.
#pragma once

#include <string>
#include <string_view>

namespace platform::mongo {

// Thread-safe; every call after the first returns at once.
void Init();

// The log line for one libmongoc message, or an empty text when the message is
// dropped. `level` is a mongoc_log_level_t.
[[nodiscard]] std::string LogLine(int level, std::string_view domain, std::string_view message);

}  // namespace platform::mongo
