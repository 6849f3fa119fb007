// Finds per second against mongotest: a find of four small documents, looped through
// libmongoc on 16 pooled connections for a few seconds.
//
//   mongotest_find_bench [seconds] [server threads]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include <mongoc/mongoc.h>

#include <fmt/format.h>

#include "platform/mongo/connect.h"
#include "platform/mongo/handles.h"
#include "platform/mongo/init.h"
#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/fixture/test_server.h"

namespace {

// Both the pool's limit and the number of client threads, so every thread can hold a connection
// for the whole run.
constexpr int kConnections = 16;

using mongotest::BsonPtr;
using platform::mongo::CollectionPtr;
using platform::mongo::CursorPtr;
using platform::mongo::PooledClient;
using platform::mongo::PoolPtr;
using platform::mongo::UriPtr;

// Four documents shaped like the product's users.
bool Seed(mongoc_client_pool_t& pool) {
  PooledClient lease(pool);
  CollectionPtr users(mongoc_client_get_collection(lease.get(), "mgo-test", "users"));
  std::vector<BsonPtr> docs;
  // insert_many wants an array of raw pointers, while `docs` keeps ownership; both must live until
  // the call returns.
  std::vector<const bson_t*> pointers;
  for (int i = 0; i < 4; ++i) {
    const std::string name = fmt::format("user{}", i);
    docs.emplace_back(BCON_NEW("_id", BCON_UTF8(name.c_str()), "name", BCON_UTF8(name.c_str()),
                               "pwd", BCON_UTF8("$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA")));
    // Growth of `docs` moves the handles, not the documents, so pointers taken earlier stay valid.
    pointers.push_back(docs.back().get());
  }
  bson_error_t error;
  if (!mongoc_collection_insert_many(users.get(), pointers.data(), pointers.size(), nullptr,
                                     nullptr, &error)) {
    std::fprintf(stderr, "seeding failed: %s\n", error.message);
    return false;
  }
  return true;
}

// CPU seconds (user + system) that process `pid` has used so far.
double CpuSeconds(pid_t pid) {
  std::FILE* file = std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "r");
  // An unreadable or unparsable stat file counts as zero seconds instead of stopping the
  // benchmark.
  if (file == nullptr) return 0;
  // Zeroed and filled to one byte less than its size, so the text is terminated for strrchr and
  // sscanf.
  char buffer[1024] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  // Fields 14 and 15 (utime, stime) follow the command name's closing parenthesis.
  const char* rest = std::strrchr(buffer, ')');
  if (rest == nullptr || n == 0) return 0;
  unsigned long user = 0;
  unsigned long system = 0;
  // The command name may itself hold spaces and parentheses, hence the search for the last one.
  // rest + 2 is field 3, the state; %*c skips it, the next ten conversions skip fields 4 to 13,
  // and the two %lu read 14 and 15.
  if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                  &system) != 2) {
    return 0;
  }
  // The fields count clock ticks: at 100 ticks a second, 250 ticks are 2.5 seconds.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const unsigned server_threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
  platform::mongo::Init();
  int status = 0;
  {
    mongotest::TestServer server(
        {.user = "", .password = "", .drop_missing_ok = false, .threads = server_threads});
    const std::string text =
        fmt::format("mongodb://{}/?maxPoolSize={}", server.host(), kConnections);
    // Declared after the server and so destroyed before it: the pool is gone by the time the
    // server is torn down.
    UriPtr uri;
    PoolPtr pool;
    platform::Error err = platform::mongo::ParseUri(text, uri);
    if (!err) err = platform::mongo::NewPool(*uri, pool);
    if (err) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      return 1;
    }
    if (!Seed(*pool)) return 1;

    std::atomic<bool> stop{false};
    std::atomic<long> finds{0};
    std::atomic<long> errors{0};
    // Read after seeding, so that the setup does not count towards the CPU time per find.
    const double cpu_before = CpuSeconds(server.pid());
    const auto start = std::chrono::steady_clock::now();
    {
      // The jthreads join at the end of this block, so the counters below are final and the locals
      // captured by reference outlive the threads. `stop` must be set before that, or the join
      // would never return.
      std::vector<std::jthread> threads;
      threads.reserve(kConnections);
      for (int t = 0; t < kConnections; ++t) {
        threads.emplace_back([&] {
          // A mongoc client must not be used by two threads at once, so each thread takes its own
          // from the pool.
          PooledClient lease(*pool);
          CollectionPtr users(mongoc_client_get_collection(lease.get(), "mgo-test", "users"));
          BsonPtr filter(bson_new());
          // Relaxed order is enough: the flag guards no other data, and seeing it late costs only
          // another find.
          while (!stop.load(std::memory_order_relaxed)) {
            CursorPtr cursor(
                mongoc_collection_find_with_opts(users.get(), filter.get(), nullptr, nullptr));
            const bson_t* doc = nullptr;
            int count = 0;
            while (mongoc_cursor_next(cursor.get(), &doc)) ++count;
            // mongoc_cursor_next returns false both at the end and on failure, so the cursor is
            // asked for an error as well.
            if (count != 4 || mongoc_cursor_error(cursor.get(), nullptr)) ++errors;
            ++finds;
          }
        });
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      stop = true;
    }
    const double server_cpu = CpuSeconds(server.pid()) - cpu_before;
    // Measured, not taken from `seconds`, because the threads still finish their last finds after
    // the sleep.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "mongotest (%u threads) find of 4 documents, %d connections: %.0f finds/s (%ld finds, %ld "
        "errors, %.1f s)\n",
        server_threads, kConnections, static_cast<double>(finds.load()) / elapsed, finds.load(),
        errors.load(), elapsed);
    // Avoids a division by zero; 2 s of CPU over 40,000 finds prints as 50.0 us.
    if (finds.load() > 0) {
      std::printf("server CPU per find: %.1f us (%.2f s over the run)\n",
                  server_cpu * 1e6 / static_cast<double>(finds.load()), server_cpu);
    }
    status = errors.load() == 0 ? 0 : 1;
  }
  return status;
}
