/*
 * Checks what NewUser and MustList return together with the operations that reach the driver, in
 * their order. Each test builds a Fixture, whose Service talks to a ScriptedDriver. The queue in
 * answers feeds the lookups and listings one at a time, while the driver's result decides how an
 * insertion ends, so both must be set before the call under test. Afterwards the tests read the
 * driver's call log, directly or through Ops and Inserted.
 */
#include "core/usersvc/service.h"

#include <sodium.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "x/kelvo/testkit/recording_driver.h"

namespace core::usersvc {
namespace {

using kelvo::M;

// A recording driver whose listings answer in turn: each Query takes the next rows and
// result, and finds nothing once they are used up.
class ScriptedDriver : public kelvo::testkit::RecordingDriver {
 public:
  // What one Query gives back. Rows and a failure may come together, which lets a test show that
  // the failure wins over a match.
  struct Answer {
    std::vector<M> rows;
    platform::Error result;
  };
  std::deque<Answer> answers;

  // Loads the next answer into the inherited rows and result, then lets the base class record the
  // call and reply from them. With the queue empty, the default Answer applies: no rows and no
  // failure.
  platform::Error Query(const kelvo::QueryParam& qp, kelvo::Destination& res) override {
    Answer next;
    if (!answers.empty()) {
      next = std::move(answers.front());
      answers.pop_front();
    }
    rows = std::move(next.rows);
    // The same member also holds the outcome meant for Insert, so it is set aside during the
    // query. Without this, a scripted insertion failure would already come out of the name lookup,
    // and Insert would never be reached.
    const platform::Error insert_result = result;
    result = next.result;
    platform::Error err = RecordingDriver::Query(qp, res);
    result = insert_result;
    return err;
  }

  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    ops.reserve(calls.size());
    for (const Call& call : calls) ops.push_back(call.op);
    return ops;
  }
  // The user handed to the one Insert.
  const User& Inserted() const {
    // Looks at the latest call only, so it must be used right after a NewUser that succeeded;
    // after a refusal the last entry is a Query and the check on op fails.
    const Call& call = calls.back();
    EXPECT_EQ(call.op, "Insert");
    EXPECT_EQ(call.values.size(), 1U);
    const User* user = call.values.at(0).Get<kelvo::Opaque>().As<User>();
    EXPECT_NE(user, nullptr);
    return *user;
  }
};

struct Fixture {
  // Must stay declared before service, whose initialiser reads it: members are initialised in the
  // order of declaration.
  std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
  Service service{kelvo::Query(driver)};
};

const M kNameSample{{"Name", "admin"}};
const M kAddressSample{
    {"Accounts", M{{"Kind", "email"}, {"Data", M{{"email", "admin@example.com"}}}}}};

TEST(NewUserTest, LooksUpNameThenAddressThenStoresOneEmailAccount) {
  Fixture f;
  ASSERT_FALSE(f.service.NewUser("admin", "Administration account", "admin@example.com", "pw"));
  ASSERT_EQ(f.driver->Ops(), (std::vector<std::string>{"Query", "Query", "Insert"}));
  EXPECT_EQ(f.driver->calls[0].qp.Samples, std::vector<M>{kNameSample});
  EXPECT_TRUE(f.driver->calls[0].qp.Sort.empty());
  EXPECT_EQ(f.driver->calls[1].qp.Samples, std::vector<M>{kAddressSample});

  const User& user = f.driver->Inserted();
  EXPECT_EQ(user.ID.size(), 36U);
  EXPECT_EQ(user.Name, "admin");
  EXPECT_EQ(user.Description, "Administration account");
  ASSERT_TRUE(user.Accounts);
  ASSERT_EQ(user.Accounts->size(), 1U);
  const UserAccount& account = user.Accounts->front();
  EXPECT_EQ(account.Kind, "email");
  ASSERT_TRUE(account.Data);
  ASSERT_EQ(account.Data->size(), 2U);
  EXPECT_EQ(account.Data->at("email"), "admin@example.com");
  const std::string& pwd = account.Data->at("pwd");
  EXPECT_NE(pwd, "pw");
  // The salt rules out comparing with a fixed hash, so the stored text is verified instead; 2 is
  // the length of "pw".
  EXPECT_EQ(crypto_pwhash_str_verify(pwd.c_str(), "pw", 2), 0) << pwd;
}

TEST(NewUserTest, EmptyPasswordStoresOnlyTheAddress) {
  Fixture f;
  ASSERT_FALSE(f.service.NewUser("user1", "user account", "user1@example.com", ""));
  const User& user = f.driver->Inserted();
  ASSERT_TRUE(user.Accounts);
  // Comparing the whole map shows that "pwd" is missing altogether, not stored as an empty text.
  EXPECT_EQ(user.Accounts->front().Data,
            (std::map<std::string, std::string>{{"email", "user1@example.com"}}));
}

TEST(NewUserTest, TwoUsersGetDifferentIdsAndHashes) {
  Fixture f;
  ASSERT_FALSE(f.service.NewUser("a", "", "a@example.com", "same"));
  // A copy, because Inserted returns a reference to a user held by the driver, and the next
  // NewUser adds to that driver's log.
  const User first = f.driver->Inserted();
  ASSERT_FALSE(f.service.NewUser("b", "", "b@example.com", "same"));
  const User& second = f.driver->Inserted();
  EXPECT_NE(first.ID, second.ID);
  EXPECT_NE(first.Accounts->front().Data->at("pwd"), second.Accounts->front().Data->at("pwd"));
}

// One way for NewUser to fail. The ops show where it stopped: a list without "Insert" proves that
// nothing was sent for storing.
struct RefusalCase {
  std::string name;
  std::deque<ScriptedDriver::Answer> answers;  // for the lookups, in turn
  platform::Error insert_result;
  platform::Error expected;
  std::vector<std::string> ops;  // what reached the driver
};

TEST(NewUserTest, Refusals) {
  const platform::Error down("No suitable servers found");
  const std::vector<M> someone = {M{{"Name", "admin"}}};
  // Each inner pair in answers is one lookup's rows and result. In "address taken", {{}, {}} lets
  // the name lookup find nothing and {someone, {}} makes the address lookup match, so two queries
  // are logged and no insertion. In "both taken" the second pair is left unused, as the name
  // already ends the call.
  const std::vector<RefusalCase> cases = {
      {"name taken: the address is not looked up",
       {{someone, {}}},
       {},
       platform::Error("User name Already exists"),
       {"Query"}},
      {"address taken",
       {{{}, {}}, {someone, {}}},
       {},
       platform::Error("User Email Already exists"),
       {"Query", "Query"}},
      {"both taken: the name's failure",
       {{someone, {}}, {someone, {}}},
       {},
       platform::Error("User name Already exists"),
       {"Query"}},
      {"name lookup fails: its failure, nothing stored", {{{}, down}}, {}, down, {"Query"}},
      {"name lookup fails after a match: its failure", {{someone, down}}, {}, down, {"Query"}},
      {"address lookup fails: its failure, nothing stored",
       {{{}, {}}, {{}, down}},
       {},
       down,
       {"Query", "Query"}},
      {"insertion fails: its failure unchanged",
       {},
       platform::Error("E11000 duplicate key"),
       platform::Error("E11000 duplicate key"),
       {"Query", "Query", "Insert"}},
  };
  for (const RefusalCase& c : cases) {
    // A new driver for each case, so that neither logged calls nor unused answers carry over to
    // the next.
    Fixture f;
    f.driver->answers = c.answers;
    f.driver->result = c.insert_result;
    EXPECT_EQ(f.service.NewUser("admin", "d", "admin@example.com", "pw"), c.expected) << c.name;
    EXPECT_EQ(f.driver->Ops(), c.ops) << c.name;
  }
}

TEST(NewUserTest, NamesAndAddressesGoToTheLookupsAsGiven) {
  Fixture f;
  ASSERT_FALSE(f.service.NewUser(" Admin ", "", "", ""));
  EXPECT_EQ(f.driver->calls[0].qp.Samples.at(0), (M{{"Name", " Admin "}}));
  // An empty address is still looked up, not skipped.
  EXPECT_EQ(f.driver->calls[1].qp.Samples.at(0),
            (M{{"Accounts", M{{"Kind", "email"}, {"Data", M{{"email", ""}}}}}}));
}

TEST(MustListTest, EverythingUnfilteredAbsentWhenEmpty) {
  Fixture f;
  EXPECT_EQ(f.service.MustList(), std::nullopt);
  ASSERT_EQ(f.driver->Ops(), std::vector<std::string>{"Query"});
  // A default QueryParam carries neither samples nor a sort order, so the listing asks for
  // everything.
  EXPECT_EQ(f.driver->calls[0].qp, kelvo::QueryParam{});
}

TEST(MustListTest, TheStoredUsersInOrder) {
  Fixture f;
  // The IDs run 2 then 1, so sorting by ID or by name on the way would show.
  f.driver->answers = {{{M{{"ID", "2"}, {"Name", "b"}}, M{{"ID", "1"}, {"Name", "a"}}}, {}}};
  const std::optional<std::vector<User>> users = f.service.MustList();
  ASSERT_TRUE(users);
  EXPECT_EQ(*users, (std::vector<User>{{.ID = "2", .Name = "b"}, {.ID = "1", .Name = "a"}}));
}

TEST(MustListTest, ThrowsTheListingsFailure) {
  Fixture f;
  f.driver->answers = {{{}, platform::Error("connection refused")}};
  // Caught by hand because the message matters as well as the type: it must be the driver's text
  // unchanged.
  try {
    (void)f.service.MustList();
    FAIL() << "no failure raised";
  } catch (const platform::Failure& failure) {
    EXPECT_STREQ(failure.what(), "connection refused");
  }
}

}  // namespace
}  // namespace core::usersvc
