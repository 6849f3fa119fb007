/*
 * Runs the driver against real test servers and checks both sides: what the caller's list or the
 * collection holds, and which commands the client sent. Connection gives a test its client and
 * collection, records commands through libmongoc's monitoring callback, and can seed or read
 * documents without the driver. The tests of MongodrvTest share one server; the last two start
 * their own, because they stop it or make its primary step down. Where a listing is made to fail,
 * the list must come back as it was handed in.
 */
#include "x/kelvo/drv/mongodrv/mongodrv.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mongo/connect.h"
#include "platform/mongo/error.h"
#include "platform/mongo/handles.h"
#include "platform/mongo/init.h"
#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/fixture/test_replica_set.h"
#include "tools/mongotest/fixture/test_server.h"
#include "x/kelvo/drv/mongodrv/testkit/records.h"
#include "x/kelvo/query.h"
#include "x/kelvo/testkit/fixture_records.h"

namespace kelvo::mongodrv {
namespace {

using kelvo::testkit::User;
using kelvo::testkit::UserAccount;
using Data = std::map<std::string, std::string>;
using Users = std::optional<std::vector<User>>;

// A client of its own over the test server, the collection named after the running
// test, and the names of the commands the client sent.
class Connection {
 public:
  // Needs a running test, since the collection takes that test's name. The object's own address
  // becomes the callback context, so it must stay where it was built. The timeouts bound how long
  // a lost server can hold a test up.
  explicit Connection(const std::string& host, int server_selection_ms = 5000) {
    platform::mongo::Init();
    platform::mongo::UriPtr uri;
    platform::Must(platform::mongo::ParseUri(
        "mongodb://" + host + "/?serverSelectionTimeoutMS=" + std::to_string(server_selection_ms) +
            "&connectTimeoutMS=5000&socketTimeoutMS=10000",
        uri));
    platform::Must(platform::mongo::NewClient(*uri, client_));
    std::unique_ptr<mongoc_apm_callbacks_t, decltype(&mongoc_apm_callbacks_destroy)> callbacks(
        mongoc_apm_callbacks_new(), &mongoc_apm_callbacks_destroy);
    // A lambda without captures, as libmongoc takes a plain function pointer; the Connection comes
    // back through the context. Commands from Seed and Stored go through the same client and are
    // counted too.
    mongoc_apm_set_command_started_cb(callbacks.get(), [](const mongoc_apm_command_started_t* e) {
      static_cast<Connection*>(mongoc_apm_command_started_get_context(e))
          ->commands_.push_back({mongoc_apm_command_started_get_command_name(e), SessionOf(*e),
                                 mongoc_apm_command_started_get_server_id(e)});
    });
    mongoc_client_set_apm_callbacks(client_.get(), callbacks.get(), this);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    coll_.reset(mongoc_client_get_collection(client_.get(), "mgo-test", name.c_str()));
  }

  [[nodiscard]] mongoc_collection_t& coll() const { return *coll_; }
  [[nodiscard]] mongoc_client_t& client() const { return *client_; }

  // Stores documents given as extended JSON, bypassing the driver.
  void Seed(const std::vector<std::string>& docs) {
    // The views point at documents held by `owners`, which stay put when the vector grows. `docs`
    // must not be empty, as libmongoc refuses an insert of nothing. A failed ASSERT leaves only
    // Seed, not the calling test.
    std::vector<mongotest::BsonPtr> owners;
    std::vector<const bson_t*> views;
    for (const std::string& json : docs) {
      owners.push_back(mongotest::Json(json));
      views.push_back(owners.back().get());
    }
    bson_error_t error;
    ASSERT_TRUE(mongoc_collection_insert_many(coll_.get(), views.data(), views.size(), nullptr,
                                              nullptr, &error))
        << error.message;
  }

  // Every stored document as relaxed extended JSON, in the server's order; "_id" left
  // out when the server made it.
  [[nodiscard]] std::vector<std::string> Stored() const {
    const platform::mongo::DocumentPtr all = platform::mongo::NewDocument();
    const platform::mongo::CursorPtr cursor(
        mongoc_collection_find_with_opts(coll_.get(), all.get(), nullptr, nullptr));
    std::vector<std::string> out;
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
      // `doc` belongs to the cursor and lasts only until the next mongoc_cursor_next, so the
      // fields are copied one by one, which also lets "_id" be left out.
      platform::mongo::DocumentPtr copy = platform::mongo::NewDocument();
      bson_iter_t it;
      bson_iter_init(&it, doc);
      while (bson_iter_next(&it)) {
        if (std::string_view(bson_iter_key(&it)) == "_id" && BSON_ITER_HOLDS_OID(&it)) continue;
        bson_append_iter(copy.get(), nullptr, 0, &it);
      }
      std::unique_ptr<char, decltype(&bson_free)> json(
          bson_as_relaxed_extended_json(copy.get(), nullptr), &bson_free);
      out.emplace_back(json.get());
    }
    bson_error_t error;
    // mongoc_cursor_next returns false both at the end and on a failure; only this check tells
    // them apart.
    EXPECT_FALSE(mongoc_cursor_error(cursor.get(), &error)) << error.message;
    return out;
  }

  // A command the client sent: its name, its session ("lsid" as extended JSON, empty
  // without one) and the id of the server it went to.
  struct Command {
    std::string name;
    std::string session;
    std::uint32_t server;
  };

  // How many of the commands sent so far were `name`.
  [[nodiscard]] int Sent(const std::string& name) const {
    int n = 0;
    for (const Command& c : commands_) n += c.name == name ? 1 : 0;
    return n;
  }

  // The commands named `name` sent so far, in order.
  [[nodiscard]] std::vector<Command> SentAs(const std::string& name) const {
    std::vector<Command> out;
    for (const Command& c : commands_) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }

 private:
  // Reads the session while the event is alive: the command document belongs to the event, and
  // only the JSON text made from it is kept.
  static std::string SessionOf(const mongoc_apm_command_started_t& e) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, mongoc_apm_command_started_get_command(&e), "lsid") ||
        !BSON_ITER_HOLDS_DOCUMENT(&it)) {
      return "";
    }
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&it, &length, &data);
    bson_t lsid;
    if (!bson_init_static(&lsid, data, length)) return "";
    std::unique_ptr<char, decltype(&bson_free)> json(
        bson_as_canonical_extended_json(&lsid, nullptr), &bson_free);
    return json.get();
  }

  // Before the client: its destructor still reports the commands it sends.
  std::vector<Command> commands_;
  // Members are destroyed in reverse order, so the collection below goes before the client it came
  // from.
  platform::mongo::ClientPtr client_;
  platform::mongo::CollectionPtr coll_;
};

std::vector<std::string> Names(const Users& users) {
  std::vector<std::string> names;
  if (users) {
    for (const User& u : *users) names.push_back(u.Name);
  }
  return names;
}

// Pastes the texts in without escaping, so they must hold no quotes or backslashes. `accounts` is
// raw JSON: the default stores null, and "[]" would store an empty array.
std::string UserJson(const std::string& id, const std::string& name,
                     const std::string& description = "", const std::string& accounts = "null") {
  return R"({"_id": ")" + id + R"(", "name": ")" + name + R"(", "description": ")" + description +
         R"(", "accounts": )" + accounts + "}";
}

// The server is started once for the suite, while each test gets its own Connection, Driver and
// Query. Data of different tests stays apart because each test's collection has its own name.
class MongodrvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<mongotest::TestServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  static std::unique_ptr<mongotest::TestServer> server_;
  // Order matters: the driver borrows the collection of db_, and q_ the driver, so each is built
  // after what it uses and destroyed before it.
  Connection db_{server_->host()};
  Driver driver_{db_.coll()};
  kelvo::Query q_{driver_};
};
std::unique_ptr<mongotest::TestServer> MongodrvTest::server_;

TEST_F(MongodrvTest, QueryWithoutSamplesListsEveryDocumentDecoded) {
  db_.Seed({UserJson("1", "a", "first",
                     R"([{"kind": "email", "data": {"email": "a@x", "pwd": "h"}}, {"kind": "k"}])"),
            UserJson("2", "b"), R"({"_id": "3", "name": "c", "accounts": []})"});
  Users users;
  ASSERT_FALSE(q_.Find().List(users));
  // The three documents cover the ways a list can be stored: an array with elements, null, which
  // decodes to an absent list, and [], which decodes to a present but empty one. The third
  // document has no description and the second account no data; those fields come out empty.
  const std::vector<User> want{
      {"1", "a", "first",
       std::vector<UserAccount>{{"email", Data{{"email", "a@x"}, {"pwd", "h"}}}, {"k", {}}}},
      {"2", "b", "", std::nullopt},
      {"3", "c", "", std::vector<UserAccount>{}}};
  EXPECT_EQ(users, want);
}

TEST_F(MongodrvTest, QuerySortsSkipsAndLimitsAsAsked) {
  db_.Seed({UserJson("1", "a", "y"), UserJson("2", "b", "x"), UserJson("3", "c", "y"),
            UserJson("4", "d", "x"), UserJson("5", "e", "y"), UserJson("6", "f", "x")});
  const Field name_down{"Name", kDescending};
  const Field name_up{"Name", kAscending};
  struct Case {
    const char* name;
    std::vector<Field> sort;
    std::int64_t skip;
    std::int64_t max;
    std::vector<std::string> want;
  };
  // The seeded descriptions alternate y, x, so x belongs to b, d, f and y to a, c, e. Description
  // up and name down therefore gives f, d, b and then e, c, a. A skip of 2 with a max of 3 drops a
  // and b and returns c, d, e.
  const Case cases[] = {
      {"no order: the server's", {}, 0, 0, {"a", "b", "c", "d", "e", "f"}},
      {"descending", {name_down}, 0, 0, {"f", "e", "d", "c", "b", "a"}},
      {"the second key breaks ties",
       {{"Description", kAscending}, name_down},
       0,
       0,
       {"f", "d", "b", "e", "c", "a"}},
      {"field names in any case", {{"NAME", kDescending}}, 0, 0, {"f", "e", "d", "c", "b", "a"}},
      {"skip 2, max 3: the third to fifth", {name_up}, 2, 3, {"c", "d", "e"}},
      {"skip and max below 1 do nothing", {name_up}, -1, -2, {"a", "b", "c", "d", "e", "f"}},
      {"skip alone", {name_up}, 4, 0, {"e", "f"}},
      {"max alone", {name_down}, 0, 2, {"f", "e"}},
      {"skip past the end", {name_up}, 10, 0, {}},
      {"skip and max without order", {}, 2, 3, {"c", "d", "e"}},
      {"code 5 ascends", {{"Name", std::int64_t{5}}}, 0, 2, {"a", "b"}},
      {"a text code ascends", {{"Name", "4"}}, 0, 2, {"a", "b"}},
  };
  for (const Case& c : cases) {
    QueryParam qp;
    qp.Sort = c.sort;
    qp.Skip = c.skip;
    qp.Max = c.max;
    Users users;
    const QueryParam before = qp;
    Destination res(users);
    ASSERT_FALSE(driver_.Query(qp, res)) << c.name;
    EXPECT_EQ(Names(users), c.want) << c.name;
    EXPECT_EQ(qp, before) << c.name;
  }
  // The same through the builder.
  Users users;
  // The names run f, e, d, c, b, a here; Limit(1, 3) keeps positions 1 and 2, counted from 0, so
  // two rows and not three.
  ASSERT_FALSE(q_.Find().Sort("-Name").Limit(1, 3).List(users));
  EXPECT_EQ(Names(users), (std::vector<std::string>{"e", "d"}));
}

TEST_F(MongodrvTest, QueryMatchesAnyOfItsSamples) {
  db_.Seed({UserJson("1", "a", "", R"([{"kind": "email", "data": {"email": "a@x"}}])"),
            UserJson("2", "b", "",
                     R"([{"kind": "email", "data": {"email": "b@x"}}, {"kind": "phone"}])"),
            UserJson("3", "c", "Admin")});
  struct Case {
    const char* name;
    std::vector<M> samples;
    std::vector<std::string> want;
  };
  // MongoDB matches a dotted path against the elements of an array. The $and made from a list of
  // samples asks for some account of kind phone and some account with the given email, and
  // different accounts may meet the two: for user b the second is the phone and the first has the
  // email. User a has no phone account, so the pair with a's email finds no one.
  const Case cases[] = {
      {"by name", {{{"Name", "a"}}}, {"a"}},
      {"keys in any case", {{{"NAME", "b"}}}, {"b"}},
      {"values keep their case", {{{"Name", "A"}}}, {}},
      {"nested samples reach into the list",
       {{{"Accounts", M{{"Kind", "email"}, {"Data", M{{"email", "b@x"}}}}}}},
       {"b"}},
      {"a list of samples: all of them",
       {{{"Accounts", SampleList{{{"Kind", "phone"}}, {{"Data", M{{"email", "b@x"}}}}}}}},
       {"b"}},
      {"a list of samples that no one matches in full",
       {{{"Accounts", SampleList{{{"Kind", "phone"}}, {{"Data", M{{"email", "a@x"}}}}}}}},
       {}},
      {"two samples: either", {{{"Name", "a"}}, {{"Description", "Admin"}}}, {"a", "c"}},
      {"an empty sample: every document", {M{}}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    QueryParam qp;
    qp.Samples = c.samples;
    Users users;
    Destination res(users);
    ASSERT_FALSE(driver_.Query(qp, res)) << c.name;
    EXPECT_EQ(Names(users), c.want) << c.name;
  }
  Users by_record;
  // User c is found though its stored _id and description differ from the record's empty ones, so
  // empty fields put no condition on the match.
  ASSERT_FALSE(q_.Find(User{"", "c", "", std::nullopt}).List(by_record));
  EXPECT_EQ(Names(by_record), std::vector<std::string>{"c"});
  Users by_text;
  ASSERT_FALSE(q_.Find(R"({"Accounts": {"Kind": "phone"}})").List(by_text));
  EXPECT_EQ(Names(by_text), std::vector<std::string>{"b"});
}

TEST_F(MongodrvTest, QueryFillsAListOfSamples) {
  db_.Seed({R"({"_id": 1, "a": {"b": [1, "x"]}})"});
  std::vector<M> rows;
  Destination res(rows);
  ASSERT_FALSE(driver_.Query({}, res));
  EXPECT_EQ(rows, (std::vector<M>{{{"_id", 1}, {"a", M{{"b", ValueList{1, "x"}}}}}}));
}

TEST_F(MongodrvTest, InsertStoresEachObjectInOneCall) {
  const User u1{"1", "a", "", std::nullopt};
  const User u2{"2", "b", "", std::vector<UserAccount>{{"email", Data{{"email", "b@x"}}}}};
  const User u3{"3", "c", "d", std::vector<UserAccount>{}};
  const std::vector<User> two{u1, u2};
  // Spaced exactly as libbson prints relaxed extended JSON, since the text from Stored is compared
  // as a whole; an empty array comes out with two spaces between its brackets.
  const std::string j1 = R"({ "_id" : "1", "name" : "a", "description" : "", "accounts" : null })";
  const std::string j2 = R"({ "_id" : "2", "name" : "b", "description" : "", )"
                         R"("accounts" : [ { "kind" : "email", "data" : { "email" : "b@x" } } ] })";
  const std::string j3 = R"({ "_id" : "3", "name" : "c", "description" : "d", "accounts" : [  ] })";
  struct Case {
    const char* name;
    std::vector<Value> objs;
    std::vector<std::string> want;
  };
  // Lists handed over by value give one document per element. `&two` is a reference, so its
  // elements become the fields "0" and "1" of a single document; that one has no _id of its own,
  // and the generated ObjectId is left out by Stored.
  const Case cases[] = {
      {"a reference to a record", {Opaque::Of(&u1)}, {j1}},
      {"a shared reference to a record", {Opaque::Of(std::make_shared<User>(u2))}, {j2}},
      {"a record", {Opaque::Of(u3)}, {j3}},
      {"a list of three records", {Opaque::Of(std::vector<User>{u1, u2, u3})}, {j1, j2, j3}},
      {"a list, then a record", {Opaque::Of(two), Opaque::Of(u3)}, {j1, j2, j3}},
      {"a present optional list", {Opaque::Of(Users(two))}, {j1, j2}},
      {"a list of references", {Opaque::Of(std::vector<const User*>{&u2, &u1})}, {j2, j1}},
      {"a list of values",
       {ValueList{M{{"_id", "x"}}, Opaque::Of(u1)}},
       {R"({ "_id" : "x" })", j1}},
      {"a list of samples", {SampleList{{{"_id", "y"}}}}, {R"({ "_id" : "y" })"}},
      {"a reference to a list: one document",
       {Opaque::Of(&two)},
       {R"({ "0" : )" + j1 + R"(, "1" : )" + j2 + " }"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client per case starts the command count at zero. The collection's name is the same
    // for all cases, so it is dropped first; the result is ignored because the collection may not
    // exist yet.
    Connection db(server_->host());
    Driver driver(db.coll());
    mongoc_collection_drop(&db.coll(), nullptr);
    ASSERT_FALSE(driver.Insert(c.objs));
    EXPECT_EQ(db.Sent("insert"), 1);
    EXPECT_EQ(db.Stored(), c.want);
  }
}

TEST_F(MongodrvTest, InsertOfNothingMakesTheOneCallAndReturnsItsAnswer) {
  // libmongoc answers an insert of no documents itself, before anything is sent.
  // (It aborts the process on a null array, so the array is there, and empty.)
  const bson_t* none[1] = {nullptr};
  bson_error_t error;
  // This direct call yields the failure to compare with, so the driver is held to libmongoc's own
  // answer.
  ASSERT_FALSE(mongoc_collection_insert_many(&db_.coll(), none, 0, nullptr, nullptr, &error));
  const platform::Error libmongoc = platform::mongo::ToError(error);
  ASSERT_TRUE(libmongoc);
  EXPECT_EQ(libmongoc.message(), "Cannot do an empty insert");

  EXPECT_EQ(q_.Insert(std::vector<User>{}), libmongoc);
  EXPECT_EQ(q_.Insert(), libmongoc);
  EXPECT_EQ(q_.Insert(Users()), libmongoc);
  EXPECT_EQ(db_.Sent("insert"), 0);
  EXPECT_EQ(db_.Stored(), std::vector<std::string>{});
}

TEST_F(MongodrvTest, InsertRefusesWhatBsonCannotHoldAndStoresNothing) {
  testkit::Item too_big;
  // 2^63 is 9223372036854775808, one above the largest int64, so it is the smallest uint64 that is
  // refused.
  too_big.Big = std::uint64_t{1} << 63;
  const User bad_text{"2", "\xff", "", std::nullopt};
  struct Case {
    const char* name;
    std::vector<Value> objs;
    std::string want;
  };
  // Each refusal happens while encoding. In the second case the first user encodes well and still
  // is not sent, since Insert makes its call only after the last object is done. The key is built
  // with an explicit length, as a plain literal would end at the NUL.
  const Case cases[] = {
      {"uint64 above int64",
       {Opaque::Of(too_big)},
       R"(BSON cannot hold field "big": uint64 9223372036854775808 is above the int64 range)"},
      {"text that is not UTF-8, after a good record",
       {Opaque::Of(std::vector<User>{{"1", "ok", "", std::nullopt}, bad_text})},
       R"(BSON cannot hold field "name": its text is not valid UTF-8)"},
      {"a key holding NUL",
       {M{{std::string("k\0", 2), 1}}},
       R"(BSON cannot hold field "k\x00": its key holds a NUL byte)"},
      {"a null object", {Opaque::Of(User{}), nullptr}, "BSON cannot hold null as a document"},
      {"a null reference",
       {Opaque::Of(static_cast<const User*>(nullptr))},
       "BSON cannot hold a null reference as a document"},
      {"a number", {std::int64_t{3}}, "BSON cannot hold int64 as a document"},
  };
  for (const Case& c : cases) {
    const platform::Error err = driver_.Insert(c.objs);
    EXPECT_EQ(err.message(), c.want) << c.name;
    EXPECT_EQ(err.kind(), platform::ErrorKind::kInvalidValue) << c.name;
  }
  EXPECT_EQ(db_.Sent("insert"), 0);
  EXPECT_EQ(db_.Stored(), std::vector<std::string>{});
}

TEST_F(MongodrvTest, InsertReturnsTheServersFailureUnchanged) {
  db_.Seed({UserJson("1", "a")});
  const mongotest::BsonPtr again = mongotest::Json(UserJson("1", "a"));
  const bson_t* docs[] = {again.get()};
  bson_error_t error;
  // The same _id in the same collection, inserted past the driver, gives the failure to compare
  // with; that the driver's record has another name makes no difference to it.
  ASSERT_FALSE(mongoc_collection_insert_many(&db_.coll(), docs, 1, nullptr, nullptr, &error));

  const platform::Error err = q_.Insert(User{"1", "b", "", std::nullopt});
  EXPECT_EQ(err, platform::mongo::ToError(error));
  EXPECT_EQ(err.kind(), platform::ErrorKind::kDuplicateKey);
}

TEST_F(MongodrvTest, DeleteRemovesEveryMatch) {
  struct Case {
    const char* name;
    QueryParam qp;
    std::vector<std::string> left;
  };
  // Description x belongs to b and d. If the max of 1 counted, at least one of them would remain;
  // both are gone.
  const Case cases[] = {
      {"no samples: everything", {}, {}},
      {"one sample", {.Samples = {{{"Name", "b"}}}}, {"a", "c", "d"}},
      {"two samples: either", {.Samples = {{{"Name", "b"}}, {{"NAME", "d"}}}}, {"a", "c"}},
      {"nothing matches", {.Samples = {{{"Name", "z"}}}}, {"a", "b", "c", "d"}},
      {"sort, skip and max play no part",
       {.Samples = {{{"Description", "x"}}}, .Sort = {{"Name", kDescending}}, .Max = 1, .Skip = 1},
       {"a", "c"}},
  };
  for (const Case& c : cases) {
    mongoc_collection_drop(&db_.coll(), nullptr);
    db_.Seed(
        {UserJson("1", "a"), UserJson("2", "b", "x"), UserJson("3", "c"), UserJson("4", "d", "x")});
    ASSERT_FALSE(driver_.Delete(c.qp)) << c.name;
    Users users;
    Destination res(users);
    ASSERT_FALSE(driver_.Query({}, res));
    EXPECT_EQ(Names(users), c.left) << c.name;
  }
  mongoc_collection_drop(&db_.coll(), nullptr);
  db_.Seed({UserJson("1", "a"), UserJson("2", "b")});
  ASSERT_FALSE(q_.Find(M{{"Name", "a"}}).Delete());
  EXPECT_EQ(db_.Stored().size(), 1u);
}

TEST_F(MongodrvTest, CountIsMinusOneAndSchemaSucceedsWithoutAskingTheServer) {
  db_.Seed({UserJson("1", "a"), UserJson("2", "b")});
  const int finds = db_.Sent("find");
  EXPECT_EQ(driver_.Count({}), -1);
  EXPECT_EQ(driver_.Count({.Samples = {{{"Name", "a"}}}, .Max = 5}), -1);
  EXPECT_EQ(q_.Find(M{{"Name", "a"}}).Count(), -1);
  EXPECT_FALSE(q_.Schema(M{{"x", 1}}));
  EXPECT_FALSE(driver_.Schema(nullptr));
  EXPECT_FALSE(driver_.Schema(Opaque::Of(User{})));
  EXPECT_EQ(db_.Sent("find"), finds);
  // The commands a count could travel as: libmongoc counts documents through an aggregate and
  // estimates their number through count.
  EXPECT_EQ(db_.Sent("count") + db_.Sent("aggregate"), 0);
}

TEST_F(MongodrvTest, DecodingFailureNamesTheFieldAndLeavesTheListAsHandedIn) {
  // The first user decodes and is appended before the second fails, so the list has really grown
  // and must be put back. The path counts from 0: accounts.0.kind is the kind of the first
  // account.
  db_.Seed({UserJson("1", "a"), R"({"_id": "2", "name": "b", "accounts": [{"kind": 7}]})"});
  const std::string want =
      R"(cannot decode field "accounts.0.kind": stored int32, the record holds text)";

  // Three starting states try both ways back: an absent list is reset to absent, an empty one is
  // cut to size 0 but stays present, and one holding a record is cut to size 1.
  Users absent;
  platform::Error err = q_.Find().List(absent);
  EXPECT_EQ(err.message(), want);
  EXPECT_EQ(err.kind(), platform::ErrorKind::kDecoding);
  EXPECT_FALSE(absent.has_value());

  Users empty = std::vector<User>{};
  EXPECT_EQ(q_.Find().List(empty).message(), want);
  EXPECT_EQ(empty, Users(std::vector<User>{}));

  const User kept{"0", "kept", "", std::nullopt};
  std::vector<User> holding{kept};
  Destination res(holding);
  EXPECT_EQ(driver_.Query({}, res).message(), want);
  EXPECT_EQ(holding, std::vector<User>{kept});
}

// 150 users "0".."149", more than the server's first batch of 101; the one at
// `bad_at` holds a number for its name.
std::vector<std::string> ManyUsers(int bad_at = -1) {
  constexpr int kCount = 150;
  std::vector<std::string> docs;
  docs.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    // With the default of -1 no index matches, so all 150 are good. An index below 101 puts the
    // bad record in the first batch.
    docs.push_back(i == bad_at ? R"({"_id": ")" + std::to_string(i) + R"(", "name": 7})"
                               : UserJson(std::to_string(i), "u"));
  }
  return docs;
}

TEST_F(MongodrvTest, FindFailureIsTheServersAndLeavesTheListAsHandedIn) {
  db_.Seed({UserJson("1", "a")});
  // Makes the server answer the next find with this error, once. The fail point is set through the
  // admin database, where MongoDB takes it.
  const mongotest::BsonPtr fail = mongotest::Json(
      R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
          "data": {"failCommands": ["find"], "errorCode": 2, "errmsg": "no such plan"}})");
  ASSERT_FALSE(platform::mongo::RunCommand(db_.client(), "admin", *fail));

  const User kept{"0", "kept", "", std::nullopt};
  Users users = std::vector<User>{kept};
  const platform::Error err = q_.Find().List(users);
  EXPECT_EQ(err.kind(), platform::ErrorKind::kServer) << err.message();
  EXPECT_NE(err.message().find("no such plan"), std::string::npos) << err.message();
  EXPECT_EQ(users, Users(std::vector<User>{kept}));
}

TEST_F(MongodrvTest, CursorFailureAfterTheFirstBatchLeavesTheListAsHandedIn) {
  db_.Seed(ManyUsers());
  // The find succeeds and 101 users are already appended when the getMore fails, so the list has
  // to go back to absent, not just stop growing.
  const mongotest::BsonPtr fail = mongotest::Json(
      R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
          "data": {"failCommands": ["getMore"], "errorCode": 91}})");
  ASSERT_FALSE(platform::mongo::RunCommand(db_.client(), "admin", *fail));

  Users users;
  const platform::Error err = q_.Find().List(users);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.kind(), platform::ErrorKind::kUnavailable) << err.message();
  // Exactly one: the failed getMore is not sent again. Having fired once, the fail point is spent,
  // and the next listing completes.
  EXPECT_EQ(db_.Sent("getMore"), 1);
  EXPECT_FALSE(users.has_value());

  ASSERT_FALSE(q_.Find().List(users));
  EXPECT_EQ(users->size(), 150u);
}

TEST_F(MongodrvTest, ListingPastTheFirstBatchGoesOnInTheFindsSessionAtItsServer) {
  db_.Seed(ManyUsers());
  Users users;
  ASSERT_FALSE(q_.Find().List(users));
  ASSERT_EQ(users->size(), 150u);
  // The IDs show that the 101 users of the first batch and the 49 of the second arrive in order,
  // with none lost or doubled at the seam.
  for (std::size_t i = 0; i < users->size(); ++i) EXPECT_EQ((*users)[i].ID, std::to_string(i));

  const std::vector<Connection::Command> finds = db_.SentAs("find");
  const std::vector<Connection::Command> more = db_.SentAs("getMore");
  ASSERT_EQ(finds.size(), 1u);
  ASSERT_EQ(more.size(), 1u);
  // Ruling out the empty text first keeps the next comparison from passing on two commands without
  // a session.
  EXPECT_NE(finds[0].session, "");
  EXPECT_EQ(more[0].session, finds[0].session);
  EXPECT_EQ(more[0].server, finds[0].server);
  // The cursor was read to its end, so the server had already closed it and nothing is left to
  // kill.
  EXPECT_EQ(db_.Sent("killCursors"), 0);
}

TEST_F(MongodrvTest, DecodingFailureInTheFirstBatchClosesTheServersCursor) {
  // User 3 is in the first batch while 49 more wait on the server, so the server's cursor is still
  // open when decoding fails. Returning from Retrieve destroys the client's cursor, which sends
  // killCursors in the find's session; no getMore goes out.
  db_.Seed(ManyUsers(3));
  Users users;
  const platform::Error err = q_.Find().List(users);
  EXPECT_EQ(err.message(), R"(cannot decode field "name": stored int32, the record holds text)");
  EXPECT_FALSE(users.has_value());
  EXPECT_EQ(db_.Sent("getMore"), 0);
  const std::vector<Connection::Command> kills = db_.SentAs("killCursors");
  ASSERT_EQ(kills.size(), 1u);
  EXPECT_EQ(kills[0].session, db_.SentAs("find").at(0).session);
}

TEST(MongodrvStoppedServer, OperationsReturnTheClientsFailure) {
  // A server of its own, as it is stopped half-way and the shared one must go on serving other
  // tests. The server selection timeout of one second keeps the failing calls short.
  mongotest::TestServer server;
  Connection db(server.host(), 1000);
  Driver driver(db.coll());
  kelvo::Query q(driver);
  ASSERT_FALSE(q.Insert(User{"1", "a", "", std::nullopt}));
  server.Stop();

  Users users;
  const platform::Error err = q.Find().List(users);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.kind(), platform::ErrorKind::kUnavailable) << err.message();
  EXPECT_FALSE(users.has_value());
  EXPECT_EQ(q.Find().Delete().kind(), platform::ErrorKind::kUnavailable);
  EXPECT_EQ(q.Insert(User{"2", "b", "", std::nullopt}).kind(), platform::ErrorKind::kUnavailable);
}

// The primary steps down between the first batch and the getMore, which is sent to
// the member that holds the cursor: the listing either reads all of it there or fails
// with the list as handed in, never a part; the next listing finds the new primary.
TEST(MongodrvReplicaSet, APrimaryThatStepsDownBetweenBatches) {
  mongotest::TestReplicaSet set;
  platform::mongo::Init();
  platform::mongo::UriPtr uri;
  platform::Must(platform::mongo::ParseUri("mongodb://" + set.seed_list() + "/?replicaSet=" +
                                               set.name() + "&serverSelectionTimeoutMS=5000",
                                           uri));
  platform::mongo::ClientPtr client;
  platform::Must(platform::mongo::NewClient(*uri, client));
  struct Watch {
    mongotest::TestReplicaSet* set;
    bool stepped = false;
    std::vector<std::pair<std::string, std::uint32_t>> sent;  // command, server id
  } watch{&set, false, {}};
  std::unique_ptr<mongoc_apm_callbacks_t, decltype(&mongoc_apm_callbacks_destroy)> callbacks(
      mongoc_apm_callbacks_new(), &mongoc_apm_callbacks_destroy);
  // libmongoc calls this before it sends the command, so the step-down takes place after the first
  // batch was read and before the getMore leaves. `stepped` keeps a later getMore from causing
  // another.
  mongoc_apm_set_command_started_cb(callbacks.get(), [](const mongoc_apm_command_started_t* e) {
    auto& w = *static_cast<Watch*>(mongoc_apm_command_started_get_context(e));
    const std::string name = mongoc_apm_command_started_get_command_name(e);
    w.sent.emplace_back(name, mongoc_apm_command_started_get_server_id(e));
    if (name == "getMore" && !w.stepped) {
      w.stepped = true;
      w.set->StepDown();
    }
  });
  mongoc_client_set_apm_callbacks(client.get(), callbacks.get(), &watch);
  const platform::mongo::CollectionPtr coll(
      mongoc_client_get_collection(client.get(), "mgo-test", "users"));
  Driver driver(*coll);
  kelvo::Query q(driver);
  std::vector<User> many;
  many.reserve(150);
  for (int i = 0; i < 150; ++i) many.push_back(User{std::to_string(i), "u", "", std::nullopt});
  ASSERT_FALSE(q.Insert(many));

  const User kept{"kept", "kept", "", std::nullopt};
  Users users = std::vector<User>{kept};
  const platform::Error err = q.Find().List(users);
  // Without a getMore the step-down never ran, and the checks below would prove nothing.
  ASSERT_TRUE(watch.stepped) << "the listing sent no getMore";
  if (err) {
    EXPECT_EQ(users, Users(std::vector<User>{kept})) << err.message();
  } else {
    // The kept record and the 150 stored ones.
    EXPECT_EQ(users->size(), 151u);
  }
  // Worked out before the second listing, so the find and getMore entries in `watch.sent` are
  // still those of the first; a getMore is compared with the find before it.
  std::uint32_t find_server = 0;
  for (const auto& [name, server] : watch.sent) {
    if (name == "find") find_server = server;
    if (name == "getMore") {
      EXPECT_EQ(server, find_server) << "the getMore left the cursor's member";
    }
  }

  // Each member holds its own data: the new primary has none of the 150.
  Users again;
  const platform::Error next = q.Find().List(again);
  EXPECT_FALSE(next) << next.message();
  EXPECT_FALSE(again.has_value());
  // An empty result needs no getMore, so the last command sent is the second find.
  EXPECT_NE(watch.sent.back().second, find_server) << "the listing stayed at the old primary";
}

}  // namespace
}  // namespace kelvo::mongodrv
