// The replica-set mode through libmongoc: the driver discovers the set from its seed
// list, sends writes to the primary, and after a step-down finds the new primary and
// retries there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/fixture/test_replica_set.h"
#include "tools/mongotest/net/peer.h"
#include "tools/mongotest/tests/mongoc_handles.h"

namespace mongotest::test {
namespace {

// The replicaSet option puts libmongoc into set discovery even when `seeds` names a single host.
std::string SetUri(const TestReplicaSet& set, const std::string& seeds) {
  return Uri(seeds, "replicaSet=" + set.name());
}

// What one member holds in mgo-test.users, asked of that member alone.
int64_t CountOn(TestServer& member) {
  // The read preference is needed because a secondary refuses a plain read.
  BsonPtr count = Json(R"({"count": "users", "$db": "mgo-test",
                           "$readPreference": {"mode": "secondaryPreferred"}})");
  BsonPtr reply;
  if (platform::Error err = RunOnPeer(member.host(), *count, reply)) {
    // ADD_FAILURE records the error without returning, as ASSERT cannot be used in a function with
    // a result. The -1 then matches no real count.
    ADD_FAILURE() << err.message();
    return -1;
  }
  bson_iter_t n;
  return FindKey(*reply, "n", n) ? bson_iter_as_int64(&n) : -1;
}

// The type libmongoc gives each member ("RSPrimary", "RSSecondary", ...), by host.
std::vector<std::string> TypesSeen(mongoc_client_t* client, TestReplicaSet& set) {
  // Indexed by the member's place in the set, not by libmongoc's order, so tests can compare the
  // whole list. A member the driver has not heard of stays "absent".
  std::vector<std::string> types(set.size(), "absent");
  std::size_t count = 0;
  mongoc_server_description_t** servers = mongoc_client_get_server_descriptions(client, &count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string host = mongoc_server_description_host(servers[i])->host_and_port;
    for (std::size_t m = 0; m < set.size(); ++m) {
      if (set.member(m).host() == host) types[m] = mongoc_server_description_type(servers[i]);
    }
  }
  // Frees the descriptions and the strings inside them; the host and type texts were copied into
  // std::string before this.
  mongoc_server_descriptions_destroy_all(servers, count);
  return types;
}

TEST(ReplicaSet, DiscoversEveryMemberFromOneSeedAndWritesToThePrimary) {
  TestReplicaSet set;
  // Only the last member is named; libmongoc learns the rest from its hosts.
  ClientPtr client = Connect(SetUri(set, set.member(2).host()));
  CollectionPtr users = Collection(client.get(), "mgo-test", "users");
  const Outcome inserted = InsertMany(users.get(), {R"({"_id": 1})", R"({"_id": 2})"});
  ASSERT_TRUE(inserted.ok) << inserted.message();
  // Checked after the insert, because a single client looks for servers only when an operation
  // needs one.
  EXPECT_EQ(TypesSeen(client.get(), set),
            (std::vector<std::string>{"RSPrimary", "RSSecondary", "RSSecondary"}));
  // A member's own account of the set.
  BsonPtr status;
  // RunOnPeer gives an error that is true on failure, so ASSERT_FALSE means the command got its
  // reply.
  ASSERT_FALSE(
      RunOnPeer(set.member(1).host(), *Json(R"({"replSetGetStatus": 1, "$db": "admin"})"), status));
  bson_iter_t iter;
  bson_iter_t found;
  ASSERT_TRUE(FindKey(*status, "myState", iter));
  // 2 is the state of a secondary, as member 1 reports about itself; "members.1.self" below marks
  // the same member in its list.
  EXPECT_EQ(bson_iter_int32(&iter), 2);
  ASSERT_TRUE(bson_iter_init(&iter, status.get()) &&
              bson_iter_find_descendant(&iter, "members.0.stateStr", &found));
  EXPECT_STREQ(bson_iter_utf8(&found, nullptr), "PRIMARY");
  ASSERT_TRUE(bson_iter_init(&iter, status.get()) &&
              bson_iter_find_descendant(&iter, "members.1.self", &found));
  EXPECT_TRUE(bson_iter_as_bool(&found));
  // Data is not replicated: the writes are on the primary alone.
  EXPECT_EQ(CountOn(set.member(0)), 2);
  EXPECT_EQ(CountOn(set.member(1)), 0);
  EXPECT_EQ(CountOn(set.member(2)), 0);
}

TEST(ReplicaSet, AfterEachStepDownWritesAndReadsReachTheNewPrimary) {
  // A single client scans when it must; a pool's monitors hear of the change at once
  // from their awaitable hellos.
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled" : "single client");
    // A new set for each mode, so both begin with member 0 as primary and with no documents.
    TestReplicaSet set;
    const std::string uri = SetUri(set, set.seed_list());
    ClientPtr single;
    PoolPtr pool;
    // Declared after `pool` so that it is destroyed first: the client has to go back before its
    // pool is freed. `users` comes later still and is released before the client.
    std::unique_ptr<PooledClient> lease;
    if (pooled) {
      pool = ConnectPool(uri);
      lease = std::make_unique<PooledClient>(*pool);
    } else {
      single = Connect(uri);
    }
    mongoc_client_t* client = pooled ? lease->get() : single.get();
    CollectionPtr users = Collection(client, "mgo-test", "users");
    ASSERT_TRUE(InsertMany(users.get(), {R"({"_id": 0})"}).ok);

    // The primary moves 0 -> 1 -> 2 -> 0, each in a higher term.
    for (std::size_t round = 1; round <= 3; ++round) {
      const std::size_t primary = set.StepDown();
      // Rounds 1, 2 and 3 give members 1, 2 and 0.
      ASSERT_EQ(primary, round % 3);
      const std::string doc = R"({"_id": )" + std::to_string(round) + "}";
      // The client is not told of the step-down. The insert succeeds only if the driver finds the
      // new primary by itself.
      const Outcome write = InsertMany(users.get(), {doc});
      ASSERT_TRUE(write.ok) << "round " << round << ": " << write.message();
      std::vector<int32_t> ids;
      const Outcome read = FindIds(users.get(), "{}", "", ids);
      ASSERT_TRUE(read.ok) << read.message();
      // Each member has the writes of its own terms as primary.
      const std::vector<int32_t> expected = primary == 0
                                                ? std::vector<int32_t>{0, 3}
                                                : std::vector<int32_t>{static_cast<int32_t>(round)};
      // Data is not copied between members, so the ids show which one answered: {1} in round 1,
      // {2} in round 2, and {0, 3} in round 3, when member 0 is primary again and still has the
      // document from before the first step-down.
      EXPECT_EQ(ids, expected) << "round " << round;
    }
  }
}

// Covers three kinds of refusal: by the member's role, by the lack of a set, and by a
// configuration that differs from the present one. The third case repeats the second with a read
// preference added, and that alone turns 13435 into success.
TEST(ReplicaSet, MembersRefuseWhatOnlyAPrimaryMayDo) {
  TestReplicaSet set;
  TestServer standalone;
  const struct {
    const char* what;
    TestServer& member;
    const char* command;
    int32_t code;  // 0: ok
  } cases[] = {
      {"a write on a secondary", set.member(1),
       R"({"insert": "users", "documents": [{"_id": 1}], "$db": "mgo-test"})", 10107},
      {"a read on a secondary, primary preferred", set.member(1),
       R"({"find": "users", "$db": "mgo-test"})", 13435},
      {"a read on a secondary that allows it", set.member(1),
       R"({"find": "users", "$db": "mgo-test", "$readPreference": {"mode": "secondary"}})", 0},
      {"a step-down of a secondary", set.member(2), R"({"replSetStepDown": 60, "$db": "admin"})",
       10107},
      {"a step-down of a standalone", standalone, R"({"replSetStepDown": 60, "$db": "admin"})", 76},
      {"a second initiation with other hosts", set.member(0),
       R"({"replSetInitiate": {"_id": "rs0", "members": [{"_id": 0, "host": "127.0.0.1:1"}]},
           "$db": "admin"})",
       93},
      {"an initiation for another set", set.member(0),
       R"({"replSetInitiate": {"_id": "other", "members": []}, "$db": "admin"})", 93},
  };
  for (const auto& c : cases) {
    BsonPtr reply;
    // A refusal by the server is not an error here: it arrives as a reply with a "code". Only a
    // failed exchange ends the test.
    ASSERT_FALSE(RunOnPeer(c.member.host(), *Json(c.command), reply)) << c.what;
    bson_iter_t code;
    EXPECT_EQ(FindKey(*reply, "code", code) ? bson_iter_int32(&code) : 0, c.code)
        << c.what << ": " << ToJson(*reply);
  }
  // None of the refused commands, the two initiations sent to the primary included, may have moved
  // the role away from member 0.
  EXPECT_EQ(set.Primary(), 0u);
}

// With both secondaries stopped nobody can take the role. The step-down has to be refused with 262
// and leave member 0 in place, or the set would have no primary at all.
TEST(ReplicaSet, APrimaryWithNoOneToTakeOverStaysPrimary) {
  TestReplicaSet set;
  set.member(1).Stop();
  set.member(2).Stop();
  BsonPtr reply;
  ASSERT_FALSE(
      RunOnPeer(set.member(0).host(), *Json(R"({"replSetStepDown": 60, "$db": "admin"})"), reply));
  bson_iter_t code;
  EXPECT_EQ(FindKey(*reply, "code", code) ? bson_iter_int32(&code) : 0, 262) << ToJson(*reply);
  EXPECT_EQ(set.Primary(), 0u);
}

TEST(ReplicaSet, AStepDownSkipsAMemberThatIsGone) {
  TestReplicaSet set;
  set.member(1).Stop();
  // Member 1 would be next in turn, but it is stopped, so the role passes to member 2.
  EXPECT_EQ(set.StepDown(), 2u);
  // The seeds are the two members still running, and the old primary is named first, so the driver
  // has to learn which of them takes writes.
  ClientPtr client = Connect(SetUri(set, set.member(0).host() + "," + set.member(2).host()));
  CollectionPtr users = Collection(client.get(), "mgo-test", "users");
  const Outcome write = InsertMany(users.get(), {R"({"_id": 1})"});
  EXPECT_TRUE(write.ok) << write.message();
  // Asks member 2 directly, which shows that the write landed there and not on the old primary.
  EXPECT_EQ(CountOn(set.member(2)), 1);
}

}  // namespace
}  // namespace mongotest::test
