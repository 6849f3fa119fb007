// The server process. It reads no command-line arguments: every setting comes from
// the environment.
#include <cstdio>

#include "core/core.h"
#include "lib/tintra/global/register.h"
#include "platform/error/error.h"
#include "platform/log/log.h"
#include "platform/posix/open_files_limit.h"
#include "server/http.h"

int main() {
  platform::posix::RaiseOpenFilesLimit();
  try {
    tintra::global::Install();
    // Before anything listens: without a database the process ends here.
    server::c = core::New();
    if (const platform::Error err = server::Start()) {
      // A listener that cannot start is a failure a supervisor must see.
      platform::log::println(err.message());
      return 1;
    }
    return 0;
  } catch (const platform::Failure& failure) {
    // A failure nothing else caught: its text for whoever started the process.
    std::fprintf(stderr, "%s\n", failure.what());
    return 2;
  }
}
