// The product binary's connection to MongoDB at start-up: the host and port it is
// given, credentials used and kept out of the log, the dial failures that end the
// process with status 2 before anything listens, and libmongoc's own warnings
// decorated like every other line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/mongo/connect.h"
#include "platform/mongo/init.h"
#include "tests/support/product_server.h"
#include "tools/mongotest/fixture/test_replica_set.h"
#include "tools/mongotest/fixture/test_server.h"

namespace start_test {

using testing_support::AcceptsConnections;

namespace {

// The end of the decoration, an ANSI colour reset and "]: ", which stands right before the message
// text of a log line.
constexpr const char* kDecorated = "\x1b[0m]: ";

// True for an empty list as well, so a caller has to show by another check that something was
// logged.
bool AllDecorated(const std::vector<std::string>& lines) {
  return std::ranges::all_of(
      lines, [](const std::string& line) { return line.find(kDecorated) != std::string::npos; });
}

TEST(Connection, HostAndPortAreUsedAsGiven) {
  // The fixture gives the product a free port in PORT and waits until it listens there.
  const testing_support::ProductServer product;
  testing_support::Process& server = product.process();
  const std::vector<std::string> messages = product.Messages();
  EXPECT_EQ(messages.at(0), "MongoHost " + product.db_host());
  // StdoutLines keeps the decoration that Messages leaves out, hence a search here and an exact
  // comparison above.
  EXPECT_NE(server.StdoutLines().at(0).find("core.New:"), std::string::npos);
  EXPECT_EQ(server.Stderr(), "");
}

TEST(Connection, CredentialsAreUsedAndLeftOutOfTheLog) {
  // The password holds ':', '@' and '/', which separate the parts of a URI, so it works in DBHOST
  // only percent-encoded: "pa:ss@w/rd" becomes "pa%3Ass%40w%2Frd".
  const mongotest::TestServer secured({.user = "admin", .password = "pa:ss@w/rd"});
  const std::vector<std::string> hosts = {
      "admin:pa%3Ass%40w%2Frd@" + secured.host(),
      "admin:pa%3Ass%40w%2Frd@" + secured.host() + "/?authSource=admin",
  };
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const int port = testing_support::FreePort();
    const testing_support::ProductServer product(
        {.env = {{"PORT", std::to_string(port)}, {"DBHOST", host}}, .wait_until_listening = false});
    testing_support::Process& server = product.process();
    // This line is logged by Start, which runs only after the database connection is made, so
    // seeing it proves that the login was accepted.
    ASSERT_TRUE(server.WaitForLine("Server Starting at :")) << server.Stderr();
    const std::vector<std::string> messages = product.Messages();
    // The first '@' is the one that ends the credentials, because the password's own is written
    // %40. For "admin:pa%3Ass%40w%2Frd@h:1/?authSource=admin" the log must show
    // "h:1/?authSource=admin".
    EXPECT_EQ(messages.at(0), "MongoHost " + host.substr(host.find('@') + 1));
    for (const std::string& line : server.StdoutLines()) {
      EXPECT_EQ(line.find("pa%3A"), std::string::npos) << line;
      // The colon belongs to the search text: the second host legitimately logs
      // "authSource=admin", which a search for "admin" alone would reject.
      EXPECT_EQ(line.find("admin:"), std::string::npos) << line;
    }
  }
}

TEST(Connection, SeveralHostsAreUsedAsGiven) {
  const mongotest::TestReplicaSet set;
  const std::string dbhost = set.seed_list() + "/?replicaSet=" + set.name();
  const int port = testing_support::FreePort();
  const testing_support::ProductServer product(
      {.env = {{"PORT", std::to_string(port)}, {"DBHOST", dbhost}}, .wait_until_listening = false});
  testing_support::Process& server = product.process();
  ASSERT_TRUE(server.WaitForLine("Server Starting at :")) << server.Stderr();
  // The whole seed list and its option are expected, since without credentials nothing is cut from
  // the logged text.
  EXPECT_EQ(product.Messages().at(0), "MongoHost " + dbhost);
  EXPECT_EQ(server.Stderr(), "");
}

// What libmongoc itself says when this client dials `uri`.
std::string LibmongocDialText(const std::string& uri_text) {
  platform::mongo::Init();
  platform::mongo::UriPtr uri;
  // The first step that fails supplies the text, so a string that does not parse never gets as far
  // as a client.
  if (const platform::Error err = platform::mongo::ParseUri(uri_text, uri)) return err.message();
  platform::mongo::ClientPtr client;
  if (const platform::Error err = platform::mongo::NewClient(*uri, client)) return err.message();
  // Creating a client opens no connection, so a refused login shows only at this first command.
  return platform::mongo::Ping(*client).message();
}

TEST(Connection, RefusedLoginAndUnparsableStringEndTheProcessWithLibmongocsText) {
  const mongotest::TestServer secured({.user = "admin", .password = "secret"});
  struct Row {
    std::string name;
    std::string dbhost;
  };
  const std::vector<Row> rows = {
      {"wrong password", "admin:wrong@" + secured.host()},
      {"unknown user", "nobody:secret@" + secured.host()},
      {"port that is no number", "127.0.0.1:notaport"},
      {"unknown scheme part", "127.0.0.1:1/?authMechanism=NOSUCH"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // DBHOST carries no scheme, so it is added here. Taking the expected text from the library
    // itself keeps its wording out of the test.
    const std::string expected = LibmongocDialText("mongodb://" + row.dbhost);
    ASSERT_FALSE(expected.empty());
    const int port = testing_support::FreePort();
    const testing_support::ProductServer product(
        {.env = {{"PORT", std::to_string(port)}, {"DBHOST", row.dbhost}},
         .wait_until_listening = false});
    testing_support::Process& server = product.process();
    // Waiting for the exit first means that the output compared below is complete.
    EXPECT_EQ(server.WaitForExit(), 2);
    EXPECT_EQ(server.Stderr(), expected + "\n");
    const std::vector<std::string> messages = product.Messages();
    EXPECT_TRUE(messages.at(0).starts_with("MongoHost ")) << messages.at(0);
    for (const std::string& message : messages) {
      EXPECT_FALSE(message.starts_with("Server Starting")) << message;
    }
    EXPECT_TRUE(AllDecorated(server.StdoutLines()));
    EXPECT_FALSE(AcceptsConnections(port));
  }
}

// Makes the test server hold back its answer to every ping for `ms` milliseconds.
void BlockPings(const mongotest::TestServer& server, int32_t ms) {
  platform::mongo::Init();
  platform::mongo::UriPtr uri;
  platform::Must(platform::mongo::ParseUri("mongodb://" + server.host(), uri));
  platform::mongo::ClientPtr client;
  platform::Must(platform::mongo::NewClient(*uri, client));
  // BCON reads the "{" and "[" strings as the start of a nested document or array, so each needs
  // its closing partner. The mode is "alwaysOn" because with a limited count a repeated ping would
  // get through and the dial would succeed.
  const platform::mongo::DocumentPtr command(BCON_NEW(
      "configureFailPoint", "failCommand", "mode", "alwaysOn", "data", "{", "failCommands", "[",
      "ping", "]", "blockConnection", BCON_BOOL(true), "blockTimeMS", BCON_INT32(ms), "}"));
  platform::Must(platform::mongo::RunCommand(*client, "admin", *command));
}

TEST(Connection, NoAnswerEndsTheProcessWithNoReachableServersBeforeAnythingListens) {
  // A server that takes connections but answers no ping within the dial's time.
  const mongotest::TestServer silent;
  BlockPings(silent, 30'000);
  const std::string refusing = "127.0.0.1:" + std::to_string(testing_support::FreePort());
  struct Row {
    std::string name;
    std::string dbhost;
    std::string failure;  // standard error
  };
  const std::vector<Row> rows = {
      {"nothing listens", refusing,
       "no reachable servers: " + refusing + ": connection refused calling hello\n"},
      // The server answered the handshake, so there is nothing to say about it.
      {"the ping is not answered", silent.host(), "no reachable servers\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int port = testing_support::FreePort();
    const auto start = std::chrono::steady_clock::now();
    const testing_support::ProductServer product(
        {.env = {{"PORT", std::to_string(port)}, {"DBHOST", row.dbhost}},
         .wait_until_listening = false});
    testing_support::Process& server = product.process();
    ASSERT_TRUE(server.WaitForLine("MongoHost"));
    // While the dial waits, the HTTP port is not taken.
    EXPECT_FALSE(AcceptsConnections(port));
    EXPECT_EQ(server.WaitForExit(std::chrono::seconds(40)), 2);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds_until_exit_" + std::to_string(&row - rows.data()),
                   std::to_string(waited));
    EXPECT_EQ(server.Stderr(), row.failure);
    EXPECT_EQ(product.Messages(), std::vector<std::string>{"MongoHost " + row.dbhost});
    EXPECT_FALSE(AcceptsConnections(port));
  }
}

TEST(Connection, LibmongocWarningIsDecoratedLikeEveryOtherLine) {
  const int port = testing_support::FreePort();
  const mongotest::TestServer database;
  const testing_support::ProductServer product(
      {.env = {{"PORT", std::to_string(port)}, {"DBHOST", database.host() + "/?noSuchOption=1"}},
       .wait_until_listening = false});
  testing_support::Process& server = product.process();
  // An unknown option only causes a warning, so start-up must still get this far.
  ASSERT_TRUE(server.WaitForLine("Server Starting at :")) << server.Stderr();
  const std::vector<std::string> lines = server.StdoutLines();
  EXPECT_TRUE(AllDecorated(lines));
  const std::vector<std::string> messages = product.Messages();
  // The indexing below is unchecked, so the test stops here when a message is lacking.
  ASSERT_GE(messages.size(), 2U);
  EXPECT_EQ(messages[0], "MongoHost " + database.host() + "/?noSuchOption=1");
  // libmongoc reports the option name in lower case, so "noSuchOption" comes back as
  // "nosuchoption".
  EXPECT_EQ(messages[1], "libmongoc mongoc warning: Unsupported URI option \"nosuchoption\"");
  // The warning must appear in the log on stdout alone, not on stderr too.
  EXPECT_EQ(server.Stderr(), "");
}

}  // namespace
}  // namespace start_test
