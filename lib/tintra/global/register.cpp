/*
 * Sets process-wide state in one go: how SIGPIPE is handled first, then the default logger's flags
 * and output.
 */
#include "lib/tintra/global/register.h"

#include <csignal>

#include "lib/tintra/tintra.h"
#include "platform/log/log.h"

namespace tintra::global {

void Install() {
  std::signal(SIGPIPE, SIG_IGN);
  platform::log::Logger& logger = platform::log::Default();
  logger.SetFlags(platform::log::kNoFlags);
  logger.SetOutput(tintra::New());
}

}  // namespace tintra::global
