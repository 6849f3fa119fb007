/*
 * Checks the per-thread server record against live test servers, with clients and pools made by
 * NewClient and NewPool, which install the monitor. Each test clears the record before the command
 * it looks at, so that an id left by an earlier command can't pass for a fresh one. Ids taken from
 * the client's own server descriptions serve as the expected values where the exact server
 * matters.
 */
#include "platform/mongo/command_server.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/mongo/connect.h"
#include "platform/mongo/handles.h"
#include "platform/mongo/init.h"
#include "tools/mongotest/fixture/test_replica_set.h"
#include "tools/mongotest/fixture/test_server.h"

namespace platform::mongo {
namespace {

ClientPtr ClientFor(const std::string& uri_text) {
  Init();
  UriPtr uri;
  Must(ParseUri(uri_text, uri));
  ClientPtr client;
  Must(NewClient(*uri, client));
  return client;
}

// The ids of the servers the client knows, after a first command has found them.
std::vector<std::uint32_t> ServerIds(mongoc_client_t& client) {
  std::size_t n = 0;
  mongoc_server_description_t** all = mongoc_client_get_server_descriptions(&client, &n);
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(mongoc_server_description_id(all[i]));
  // The ids are copied out by now; the descriptions and their array go together.
  mongoc_server_descriptions_destroy_all(all, n);
  return ids;
}

TEST(CommandServer, NamesTheServerOfTheLastCommandOnThisThreadOnly) {
  const mongotest::TestServer server;
  const ClientPtr client = ClientFor("mongodb://" + server.host());
  ForgetCommandServer();
  EXPECT_EQ(LastCommandServer(), 0u);
  ASSERT_FALSE(Ping(*client));
  const std::vector<std::uint32_t> ids = ServerIds(*client);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(LastCommandServer(), ids[0]);

  // Cleared again, so that 0 after the join shows that the other thread's ping left this thread's
  // record alone.
  ForgetCommandServer();
  std::thread other([&] {
    const ClientPtr own = ClientFor("mongodb://" + server.host());
    EXPECT_FALSE(Ping(*own));
    // This id comes from another client's view of the servers, so only its presence is checked.
    EXPECT_NE(LastCommandServer(), 0u);
  });
  other.join();
  EXPECT_EQ(LastCommandServer(), 0u);
}

TEST(CommandServer, PooledClientsAreMonitored) {
  const mongotest::TestServer server;
  Init();
  UriPtr uri;
  Must(ParseUri("mongodb://" + server.host(), uri));
  PoolPtr pool;
  Must(NewPool(*uri, pool));
  const PooledClient client(*pool);
  // The test installs no monitor itself: an id after the ping shows that a popped client carries
  // the callbacks set on its pool.
  ForgetCommandServer();
  ASSERT_FALSE(Ping(*client.get()));
  EXPECT_NE(LastCommandServer(), 0u);
}

TEST(CommandServer, TellsTheMembersOfASetApart) {
  mongotest::TestReplicaSet set;
  const ClientPtr client = ClientFor("mongodb://" + set.seed_list() + "/?replicaSet=" + set.name() +
                                     "&serverSelectionTimeoutMS=5000");
  ASSERT_FALSE(Ping(*client));
  const std::vector<std::uint32_t> ids = ServerIds(*client);
  ASSERT_EQ(ids.size(), set.size());
  const DocumentPtr ping(BCON_NEW("ping", BCON_INT32(1)));
  // Nearest admits secondaries as well as the primary, which suits a loop that addresses every
  // member by id.
  const ReadPrefsPtr any(mongoc_read_prefs_new(MONGOC_READ_NEAREST));
  for (const std::uint32_t id : ids) {
    ForgetCommandServer();
    Reply reply;
    bson_error_t error;
    ASSERT_TRUE(mongoc_client_command_simple_with_server_id(client.get(), "admin", ping.get(),
                                                            any.get(), id, reply.out(), &error))
        << error.message;
    EXPECT_EQ(LastCommandServer(), id);
  }
}

}  // namespace
}  // namespace platform::mongo
