// Inserts one at a time into a growing collection, through libmongoc on one
// connection: the time per insert near the start and near the end shows whether the
// duplicate check of _id grows with the collection.
//
//   mongotest_insert_bench [documents]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <mongoc/mongoc.h>

#include <fmt/format.h>

#include "platform/mongo/connect.h"
#include "platform/mongo/handles.h"
#include "platform/mongo/init.h"
#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/fixture/test_server.h"

namespace {

using mongotest::BsonPtr;
using platform::mongo::ClientPtr;
using platform::mongo::CollectionPtr;
using platform::mongo::UriPtr;

constexpr int kWindow = 1'000;  // inserts timed at each end

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::max(2 * kWindow, std::atoi(argv[1])) : 20'000;
  platform::mongo::Init();
  int status = 0;
  {
    mongotest::TestServer server;
    UriPtr uri;
    ClientPtr client;
    platform::Error err = platform::mongo::ParseUri("mongodb://" + server.host() + "/", uri);
    if (!err) err = platform::mongo::NewClient(*uri, client);
    if (err) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      return 1;
    }
    CollectionPtr users(mongoc_client_get_collection(client.get(), "mgo-test", "users"));
    std::chrono::duration<double, std::micro> first{0};
    std::chrono::duration<double, std::micro> last{0};
    for (int i = 0; i < documents && status == 0; ++i) {
      const std::string name = fmt::format("user{}", i);
      BsonPtr doc(BCON_NEW("_id", BCON_UTF8(name.c_str()), "name", BCON_UTF8(name.c_str())));
      bson_error_t error;
      const auto start = std::chrono::steady_clock::now();
      if (!mongoc_collection_insert_one(users.get(), doc.get(), nullptr, nullptr, &error)) {
        std::fprintf(stderr, "insert %d failed: %s\n", i, error.message);
        status = 1;
      }
      const auto took = std::chrono::steady_clock::now() - start;
      if (i < kWindow) first += took;
      if (i >= documents - kWindow) last += took;
    }
    std::printf(
        "mongotest insert_one, %d documents: %.1f us per insert for the first %d, "
        "%.1f us for the last %d (ratio %.2f)\n",
        documents, first.count() / kWindow, kWindow, last.count() / kWindow, kWindow,
        last.count() / first.count());
  }
  return status;
}
