// The log-line writer: one decorated line written to /dev/null, in colour and without,
// for a short message and a long one, and the whole way through the process logger
// (lock, joining of operands, writer).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <source_location>
#include <string>

#include "lib/tintra/tintra.h"
#include "platform/log/log.h"

namespace {

// /dev/null, opened once for all cases; the descriptor lives as long as the process.
int DevNull() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void BM_Write(benchmark::State& state) {
  const bool colour = state.range(0) != 0;
  const std::string message = state.range(1) == 0 ? std::string("Server Starting at : 8080\n")
                                                  : std::string(400, 'x') + "\n";
  tintra::TintraWritter writer(DevNull(), &tintra::TintraWritter::Clock::now, colour);
  const std::source_location caller = std::source_location::current();
  for (auto _ : state) {
    benchmark::DoNotOptimize(writer.Write(message, caller));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Write)->ArgNames({"colour", "long"})->ArgsProduct({{1, 0}, {0, 1}});

void BM_ThroughTheLogger(benchmark::State& state) {
  platform::log::Logger& logger = platform::log::Default();
  logger.SetFlags(platform::log::kNoFlags);
  logger.SetOutput(std::make_unique<tintra::TintraWritter>(DevNull()));
  for (auto _ : state) {
    platform::log::println("Server Starting at :", 8080);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThroughTheLogger);

}  // namespace

BENCHMARK_MAIN();
