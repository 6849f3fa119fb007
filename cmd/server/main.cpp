// The server process. It reads no command-line arguments: every setting comes from
// the environment.
#include "lib/tintra/global/register.h"
#include "platform/log/log.h"
#include "server/http.h"

int main() {
  tintra::global::Install();
  if (const platform::Error err = server::Start()) {
    // A listener that cannot start is a failure a supervisor must see.
    platform::log::println(err.message());
    return 1;
  }
  return 0;
}
