// A program that installs the process log output and logs from several threads at
// once: "log_burst THREADS LINES" logs LINES lines from each of THREADS threads, then
// one last line, and exits 0.
#include <cstdlib>
#include <thread>
#include <vector>

#include "lib/tintra/global/register.h"
#include "platform/log/log.h"

namespace burst {

void Run(int threads, int lines) {
  std::vector<std::jthread> workers;
  workers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, lines] {
      for (int i = 0; i < lines; ++i) platform::log::println("thread", t, "line", i);
    });
  }
}

void Finish() { platform::log::printf("done without a newline"); }

}  // namespace burst

int main(int argc, char** argv) {
  tintra::global::Install();
  const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 100;
  burst::Run(threads, lines);
  burst::Finish();
  return 0;
}
