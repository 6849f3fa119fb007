// The server process. It reads no command-line arguments: every setting comes from
// the environment.
#include "lib/tintra/global/register.h"
#include "platform/log/log.h"

int main() {
  tintra::global::Install();
  platform::log::println("Server starting");
  return 0;
}
