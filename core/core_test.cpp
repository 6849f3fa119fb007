#include "core/core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/session.h"
#include "platform/error/error.h"
#include "platform/log/log.h"
#include "platform/mongo/connect.h"
#include "platform/mongo/error.h"
#include "tools/mongotest/fixture/test_replica_set.h"
#include "tools/mongotest/fixture/test_server.h"

namespace core {
namespace {

namespace mongo = platform::mongo;

// Records the process logger's messages with the function that logged each.
struct Logged {
  std::string message;
  std::string function;
};
// Keeps a reference to the caller's vector, which must therefore outlive any logging through this
// output. Write reports the full length and no error, so the logger sees a complete write.
class RecordingOutput : public platform::log::Output {
 public:
  explicit RecordingOutput(std::vector<Logged>& lines) : lines_(lines) {}
  platform::log::WriteResult Write(std::string_view message,
                                   const std::source_location& caller) override {
    lines_.push_back({std::string(message), caller.function_name()});
    return {.bytes = message.size(), .error = platform::Error()};
  }

 private:
  std::vector<Logged>& lines_;
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::log::Default().SetFlags(platform::log::kNoFlags);
    platform::log::Default().SetOutput(std::make_unique<RecordingOutput>(logged_));
  }
  void TearDown() override {
    ::unsetenv("DBHOST");
    ::unsetenv("DBTIMEOUTMS");
  }

  static Core NewWith(const std::string& dbhost) {
    ::setenv("DBHOST", dbhost.c_str(), 1);
    return New();
  }

  // Inserts {_id: id} through `session` and reads it back; the failure, if any.
  static platform::Error RoundTrip(const Session& session, int id) {
    const mongo::CollectionPtr users = session.Collection(kDatabase, kUsers);
    const mongo::DocumentPtr doc(BCON_NEW("_id", BCON_INT32(id)));
    bson_error_t error;
    // The _id is unique within a collection, so a second call with the same id on one server fails
    // here; callers pass a different id each time.
    if (!mongoc_collection_insert_one(users.get(), doc.get(), nullptr, nullptr, &error)) {
      return mongo::ToError(error);
    }
    const mongo::CursorPtr cursor(
        mongoc_collection_find_with_opts(users.get(), doc.get(), nullptr, nullptr));
    const bson_t* found = nullptr;
    const bool any = mongoc_cursor_next(cursor.get(), &found);
    // mongoc_cursor_next returns false both for no match and for a failed read. Asking the cursor
    // for its error first keeps "not found" for a real miss.
    if (platform::Error err = mongo::CursorError(*cursor)) return err;
    return any ? platform::Error() : platform::Error("not found");
  }

  std::vector<Logged> logged_;
  // GoogleTest builds a new fixture for each test, so each has its own server object. A Core local
  // to the test body is destroyed before this member, while the server still exists.
  mongotest::TestServer server_;
};

TEST_F(CoreTest, NewLogsTheHostFromCoreNewAndConnects) {
  const Core c = NewWith(server_.host());
  ASSERT_EQ(logged_.size(), 1U);
  EXPECT_EQ(logged_[0].message, "MongoHost " + server_.host() + "\n");
  // The text of function_name() differs between compilers, so only the qualified name is looked
  // for. It shows that the logger passes on the place of the call, not a place of its own.
  EXPECT_NE(logged_[0].function.find("core::New"), std::string::npos) << logged_[0].function;
  EXPECT_TRUE(RoundTrip(c.Session(), 1).ok());
}

TEST_F(CoreTest, SessionsTakeOverTheRootSettings) {
  const Core c = NewWith(server_.host() + "/?w=0&readPreference=secondaryPreferred");
  const Session s = c.Session();
  const mongoc_uri_t* uri = mongoc_client_get_uri(&s.client());
  struct Case {
    const char* option;
    int32_t value;
  };
  for (const Case& want :
       {Case{MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 60'000}, Case{MONGOC_URI_SOCKETTIMEOUTMS, 60'000},
        Case{MONGOC_URI_CONNECTTIMEOUTMS, 10'000}, Case{MONGOC_URI_MAXPOOLSIZE, 4096}}) {
    EXPECT_EQ(mongoc_uri_get_option_as_int32(uri, want.option, -1), want.value) << want.option;
  }
  // A retried read would wait out a time-out of its own.
  EXPECT_FALSE(mongoc_uri_get_option_as_bool(uri, MONGOC_URI_RETRYREADS, true));
  // Strong consistency and acknowledged writes, whatever the connection string asked.
  EXPECT_EQ(mongoc_read_prefs_get_mode(mongoc_client_get_read_prefs(&s.client())),
            MONGOC_READ_PRIMARY);
  EXPECT_TRUE(mongoc_write_concern_is_acknowledged(mongoc_client_get_write_concern(&s.client())));
}

// DBTIMEOUTMS sets both operation time-outs; a value that is no positive number of
// milliseconds stops the start instead of being read as something else.
TEST_F(CoreTest, DbTimeoutSetsTheOperationTimeOuts) {
  ::setenv("DBTIMEOUTMS", "2500", 1);
  {
    const Core c = NewWith(server_.host());
    const Session s = c.Session();
    const mongoc_uri_t* uri = mongoc_client_get_uri(&s.client());
    EXPECT_EQ(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, -1), 2500);
    EXPECT_EQ(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS, -1), 2500);
  }
  for (const char* bad : {"0", "-5", "2s", "abc", "99999999999"}) {
    ::setenv("DBTIMEOUTMS", bad, 1);
    EXPECT_THROW((void)NewWith(server_.host()), platform::Failure) << bad;
  }
}

TEST_F(CoreTest, StrongerWriteConcernOfTheConnectionStringIsKept) {
  const Core c = NewWith(server_.host() + "/?w=majority");
  const Session s = c.Session();
  // "majority" already counts as acknowledged, so SetPoolSettings does not replace it with w=1.
  EXPECT_TRUE(mongoc_write_concern_get_wmajority(mongoc_client_get_write_concern(&s.client())));
}

// The test replica set keeps no copies: each member has its own store, so a read that
// reached a secondary would not find what the primary took.
TEST_F(CoreTest, ReadsGoToThePrimaryWhateverTheConnectionStringAsks) {
  mongotest::TestReplicaSet set;
  const std::string dbhost =
      set.seed_list() + "/?replicaSet=" + set.name() + "&readPreference=secondary";
  const Core c = NewWith(dbhost);
  EXPECT_TRUE(RoundTrip(c.Session(), 1).ok());

  // The same string on a client of its own reads from a secondary and misses.
  mongo::UriPtr uri;
  platform::Must(mongo::ParseUri("mongodb://" + dbhost, uri));
  mongo::ClientPtr client;
  // This client is made from the parsed string alone, without SetPoolSettings, so
  // readPreference=secondary stays in force.
  platform::Must(mongo::NewClient(*uri, client));
  const mongo::CollectionPtr users(mongoc_client_get_collection(client.get(), kDatabase, kUsers));
  const mongo::DocumentPtr filter(BCON_NEW("_id", BCON_INT32(1)));
  const mongo::CursorPtr cursor(
      mongoc_collection_find_with_opts(users.get(), filter.get(), nullptr, nullptr));
  const bson_t* found = nullptr;
  EXPECT_FALSE(mongoc_cursor_next(cursor.get(), &found));
  // Without this check a failed read would also pass as the expected miss.
  EXPECT_TRUE(mongo::CursorError(*cursor).ok());
}

TEST_F(CoreTest, TwoSessionsAtOnceAreIndependent) {
  const Core c = NewWith(server_.host());
  // Session has no default constructor, so each thread fills a pointer. The closing brace joins
  // both threads before either pointer is read.
  std::unique_ptr<Session> first;
  std::unique_ptr<Session> second;
  {
    const std::jthread a([&] { first = std::make_unique<Session>(c.Session()); });
    const std::jthread b([&] { second = std::make_unique<Session>(c.Session()); });
  }
  // Both leases are held at once, so the pool has to hand out two different clients.
  ASSERT_NE(&first->client(), &second->client());
  EXPECT_TRUE(RoundTrip(*first, 1).ok());
  EXPECT_TRUE(RoundTrip(*second, 2).ok());
  // Ending one leaves the other as it was.
  first.reset();
  EXPECT_TRUE(RoundTrip(*second, 3).ok());
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them. Their ids run from 10 to 17, clear of the 1, 2 and 3 used above.
  std::vector<platform::Error> results(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back(
          [&c, &results, i] { results[i] = RoundTrip(c.Session(), 10 + static_cast<int>(i)); });
    }
  }
  for (const platform::Error& err : results) EXPECT_TRUE(err.ok()) << err.message();
}

TEST_F(CoreTest, SessionGoesBackWhenAnExceptionPasses) {
  const Core c = NewWith(server_.host());
  mongoc_client_t* leased = nullptr;
  try {
    const Session s = c.Session();
    // Only the address is kept for the comparison below; the client is not used through it once
    // the Session has ended.
    leased = &s.client();
    ASSERT_TRUE(RoundTrip(s, 1).ok());
    throw std::runtime_error("failed mid-use");
  } catch (const std::runtime_error&) {
  }
  // Only one client was ever made: the next Session gets it back from the pool, where
  // a leaked lease would have the pool make a second one.
  const Session again = c.Session();
  EXPECT_EQ(&again.client(), leased);
  EXPECT_TRUE(RoundTrip(again, 2).ok());
}

// The two cases fail at different steps of New: the wrong password at the login during the dial,
// the malformed port when the string is parsed.
TEST_F(CoreTest, DialFailuresThrowWithTheirKind) {
  const mongotest::TestServer secured({.user = "admin", .password = "secret"});
  struct Case {
    std::string dbhost;
    platform::ErrorKind kind;
  };
  const Case cases[] = {
      {"admin:wrong@" + secured.host(), platform::ErrorKind::kAuthentication},
      {"127.0.0.1:notaport", platform::ErrorKind::kInvalidValue},
  };
  for (const Case& c : cases) {
    try {
      (void)NewWith(c.dbhost);
      ADD_FAILURE() << c.dbhost << ": New returned";
    } catch (const platform::Failure& failure) {
      EXPECT_EQ(failure.error().kind(), c.kind) << c.dbhost << ": " << failure.what();
    }
  }
}

TEST_F(CoreTest, CredentialsAreUsedAndLeftOutOfTheLog) {
  const mongotest::TestServer secured({.user = "admin", .password = "pa:ss@w/rd"});
  // Here %3A, %40 and %2F stand for ":", "@" and "/". A bare "/" would end the part that
  // HostWithoutCredentials searches for the at-sign; encoded, the last at-sign is the one before
  // the host, so the log shows the host alone.
  const Core c = NewWith("admin:pa%3Ass%40w%2Frd@" + secured.host());
  EXPECT_TRUE(RoundTrip(c.Session(), 1).ok());
  ASSERT_EQ(logged_.size(), 1U);
  EXPECT_EQ(logged_[0].message, "MongoHost " + secured.host() + "\n");
}

}  // namespace
}  // namespace core
