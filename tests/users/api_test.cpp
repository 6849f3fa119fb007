// The users endpoint end to end: the real server binary against mongotest, with the
// collection filled through libmongoc after start-up (the endpoint lists whatever is
// stored), asked over real sockets.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/product_server.h"
#include "tests/users/store.h"

namespace users_test {
namespace {

using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::ProductServer;

// The tests share one server process and one store client, so state left in the database or in the
// server's output by one test is there for the next. A test must therefore leave the server
// running and must not count on a fresh log.
class ApiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server comes first because the store connects to the address it reports. Start-up also
    // stores the demo users here, which SetUp removes again before the first test.
    server_ = std::make_unique<ProductServer>(
        testing_support::ProductOptions{.env = {{"DEMOPWD", "demo-password"}}});
    store_ = std::make_unique<Store>(server_->db_host());
  }
  static void TearDownTestSuite() {
    // The client goes before the server, whose destructor also stops the mongotest this client
    // talks to.
    store_.reset();
    server_.reset();
  }
  // Clearing before each test, not after it, also covers the demo users and whatever a test that
  // ended early left behind.
  void SetUp() override { store_->Clear(); }
  void TearDown() override {
    // A fail point belongs to mongotest and outlives the test that set it. Turned off here, it
    // cannot spoil later tests even when an ASSERT ends a test before its own cleanup.
    store_->FailPointOff();
    // This holds for the refused listing too: its panic entry is looked for on standard output,
    // not here.
    EXPECT_EQ(server_->process().Stderr(), "");
  }

  static HttpResponse Get(std::string_view method = "GET", std::string_view target = "/api") {
    return HttpRequest(server_->port(), method, target);
  }

  // Static, because gtest makes a new ApiTest object for each test while the pair has to last for
  // the whole suite.
  static std::unique_ptr<ProductServer> server_;
  static std::unique_ptr<Store> store_;
};

std::unique_ptr<ProductServer> ApiTest::server_;
std::unique_ptr<Store> ApiTest::store_;

TEST_F(ApiTest, TheWorkedExampleByteForByte) {
  store_->Insert({R"({"_id": "3f2a9c1e-7b4d-4e8a-9c6f-1d2e3f4a5b6c", "name": "user1",
                      "description": "user account",
                      "accounts": [{"kind": "email",
                                    "data": {"email": "user1@example.com",
                                             "pwd": "$argon2id$v=19$m=65536,t=2,p=1$x$y"}}]})"});
  const HttpResponse response = Get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "application/json");
  // Every line after the first starts with one extra space, and each nesting level adds one more:
  // the user's brace stands at two, "ID" at three, the final bracket at one. The stored "pwd" must
  // be gone while "email" stays.
  EXPECT_EQ(response.body,
            "[\n"
            "  {\n"
            "   \"ID\": \"3f2a9c1e-7b4d-4e8a-9c6f-1d2e3f4a5b6c\",\n"
            "   \"Name\": \"user1\",\n"
            "   \"Description\": \"user account\",\n"
            "   \"Accounts\": [\n"
            "    {\n"
            "     \"Kind\": \"email\",\n"
            "     \"Data\": {\n"
            "      \"email\": \"user1@example.com\"\n"
            "     }\n"
            "    }\n"
            "   ]\n"
            "  }\n"
            " ]\n");
}

// A row of the listing table: the documents go in as JSON in this order, `body` is the complete
// expected answer, and `name` only labels a failure.
struct ListingCase {
  std::string name;
  std::vector<std::string> documents;
  std::string body;
};

TEST_F(ApiTest, ListingsOfWhatIsStored) {
  const std::vector<ListingCase> cases = {
      {"an empty collection", {}, "null\n"},
      {"a user without accounts",
       {R"({"_id": "a", "name": "n", "description": ""})"},
       "[\n  {\n   \"ID\": \"a\",\n   \"Name\": \"n\",\n   \"Description\": \"\",\n"
       "   \"Accounts\": null\n  }\n ]\n"},
      {"an account with only pwd, and one without data",
       {R"({"_id": "a", "name": "n", "description": "d",
            "accounts": [{"kind": "email", "data": {"pwd": "h"}}, {"kind": "other"}]})"},
       "[\n  {\n   \"ID\": \"a\",\n   \"Name\": \"n\",\n   \"Description\": \"d\",\n"
       "   \"Accounts\": [\n"
       "    {\n     \"Kind\": \"email\",\n     \"Data\": {}\n    },\n"
       "    {\n     \"Kind\": \"other\",\n     \"Data\": null\n    }\n"
       "   ]\n  }\n ]\n"},
      {"several data keys, sorted, without pwd",
       {R"({"_id": "a", "name": "n", "description": "d",
            "accounts": [{"kind": "k", "data": {"zip": "1", "pwd": "h", "Zone": "2",
                                                "email": "3", "alias": "4"}}]})"},
       "[\n  {\n   \"ID\": \"a\",\n   \"Name\": \"n\",\n   \"Description\": \"d\",\n"
       "   \"Accounts\": [\n    {\n     \"Kind\": \"k\",\n     \"Data\": {\n"
       "      \"Zone\": \"2\",\n      \"alias\": \"4\",\n      \"email\": \"3\",\n"
       "      \"zip\": \"1\"\n     }\n    }\n   ]\n  }\n ]\n"},
      {"two users in stored order",
       {R"({"_id": "b", "name": "second", "description": ""})",
        R"({"_id": "a", "name": "first", "description": ""})"},
       "[\n  {\n   \"ID\": \"b\",\n   \"Name\": \"second\",\n   \"Description\": \"\",\n"
       "   \"Accounts\": null\n  },\n  {\n   \"ID\": \"a\",\n   \"Name\": \"first\",\n"
       "   \"Description\": \"\",\n   \"Accounts\": null\n  }\n ]\n"},
      {"markup and a line separator in a name",
       {"{\"_id\": \"a\", \"name\": \"<b>Tom & Jerry</b>\xe2\x80\xa8\", \"description\": \"\"}"},
       "[\n  {\n   \"ID\": \"a\",\n"
       "   \"Name\": \"\\u003cb\\u003eTom \\u0026 Jerry\\u003c/b\\u003e\\u2028\",\n"
       "   \"Description\": \"\",\n   \"Accounts\": null\n  }\n ]\n"},
  };
  for (const ListingCase& c : cases) {
    // SetUp runs once for the whole table, so without this each row would also list the documents
    // of the rows before it.
    store_->Clear();
    store_->Insert(c.documents);
    const HttpResponse response = Get();
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.Header("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
  }
}

TEST_F(ApiTest, TextThatIsNoUtf8IsWrittenAsReplacementCharacters) {
  const platform::mongo::DocumentPtr doc = platform::mongo::NewDocument();
  BSON_APPEND_UTF8(doc.get(), "_id", "a");
  // 0xff never occurs in UTF-8, and 0xc3 opens a two-byte sequence that "(" cannot complete. Each
  // bad byte becomes one U+FFFD, and the "(" after it must survive.
  const std::string name = "x\xff\xc3(y";
  bson_append_utf8(doc.get(), "name", -1, name.data(), static_cast<int>(name.size()));
  BSON_APPEND_UTF8(doc.get(), "description", "");
  // The document is built field by field and stored unchecked because neither the JSON route nor
  // libmongoc's validation is meant for such bytes.
  store_->InsertUnchecked(*doc);
  const HttpResponse response = Get();
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("\"Name\": \"x\\ufffd\\ufffd(y\",\n"), std::string::npos)
      << response.body;
}

TEST_F(ApiTest, EveryMethodGetsTheListingAndHeadItsHeaders) {
  store_->Insert({R"({"_id": "a", "name": "n", "description": "d"})"});
  const HttpResponse get = Get();
  // The answers below are compared with this one, so the test stops here if it is no proper
  // listing.
  ASSERT_EQ(get.status, 200);
  for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "SEARCH"}) {
    HttpConnection connection(server_->port());
    // The query and the body are there to show that neither changes the answer.
    const HttpResponse response = connection.Request(method, "/api?x=1", {}, "ignored body");
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(response.Header("Content-Type"), "application/json") << method;
    EXPECT_EQ(response.body, get.body) << method;
  }
  const HttpResponse head = Get("HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Type"), "application/json");
  // HEAD announces the length of the body that GET would have sent.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
  // Nothing follows the header: the connection carries the next answer straight away.
  HttpConnection connection(server_->port());
  EXPECT_EQ(connection.Request("HEAD", "/api").body, "");
  EXPECT_EQ(connection.Request("GET", "/api").body, get.body);
}

TEST_F(ApiTest, OnlyTheExactPathIsTheEndpoint) {
  for (const std::string target : {"/api/", "/api/x", "/apis"}) {
    const HttpResponse response = Get("GET", target);
    EXPECT_EQ(response.status, 200) << target;
    // These paths answer 200 as well, so only the content type tells that the listing was not
    // served.
    EXPECT_NE(response.Header("Content-Type"), "application/json") << target;
  }
}

TEST_F(ApiTest, AFailedListingClosesWithoutAnAnswerAndTheNextRequestIsServed) {
  store_->FailCommands({"find"}, "alwaysOn", "listing refused for the test");
  HttpConnection failed(server_->port());
  // Sent as raw text because no response will come that a client could parse; ReadToClose then
  // returns whatever arrived before the server closed the connection.
  failed.Send("GET /api HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(failed.ReadToClose(), "") << "no byte of an answer";
  // The log line and the closing of the connection reach the test by separate ways, so the line is
  // waited for.
  const auto panic = server_->process().WaitForLine("http: panic serving 127.0.0.1:");
  ASSERT_TRUE(panic);
  EXPECT_NE(panic->find("listing refused for the test"), std::string::npos) << *panic;
  // The entry goes on with the call trace, one frame a line.
  const std::vector<std::string> lines = server_->process().StdoutLines();
  const auto at = std::find(lines.begin(), lines.end(), *panic);
  // Both checks come before the dereference below: the entry must be found, and a line must follow
  // it.
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at + 1, lines.end());
  EXPECT_TRUE((at + 1)->starts_with(" 0# ")) << *(at + 1);

  store_->FailPointOff();
  const HttpResponse next = Get();
  EXPECT_EQ(next.status, 200);
  // SetUp emptied the collection, so a working listing is "null" again, now from the same process
  // that logged the panic.
  EXPECT_EQ(next.body, "null\n");
}

// Uses a server of its own, since it leaves a find blocked and a request unanswered, which would
// disturb the tests that share ApiTest's server.
TEST(SlowDatabaseTest, ASlowListingHoldsUpNoFileRequest) {
  const ProductServer server;
  const Store store(server.db_host());
  // The next find waits a minute before it is answered: far longer than the file
  // requests below take, however slow the machine.
  store.FailCommands({"find"}, R"({"times": 1})", "", 60'000);
  HttpConnection slow(server.port());
  slow.Send("GET /api HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // Many file requests, on as many connections, so that they reach every server thread.
  for (int i = 0; i < 32; ++i) {
    const HttpResponse response = HttpRequest(server.port(), "GET", "/");
    ASSERT_EQ(response.status, 200) << i;
  }
  pollfd waiting{slow.fd(), POLLIN, 0};
  // With a zero time-out poll only looks: 0 means that neither data nor a close has arrived. Had
  // the listing already ended, the file requests above would have proved nothing about a slow one.
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the listing answered before the database did";
  // The listing's answer is not awaited: the server goes with this test.
}

// A listing whose database is gone, or holds its find unanswered, gives up within its
// operation time-out in all (a shortened one here, DBTIMEOUTMS), not once for the wait
// for a server and again for the find; its connection closes without an answer, the
// failure is logged, and the first request once the database is back is served.
TEST(GoneDatabaseTest, AListingGivesUpWithinItsTimeOutAndTheNextOneIsServedOnceItIsBack) {
  using Clock = std::chrono::steady_clock;
  constexpr int kTimeoutMs = 2000;
  struct Case {
    const char* name;
    bool stop;           // the database stops; else it holds every find
    const char* logged;  // in the "http: panic serving" entry
  };
  const Case cases[] = {
      {"the database stopped", true, "No suitable servers found"},
      {"the database holds the find", false, "socket"},
  };
  for (const Case& c : cases) {
    auto mongo = std::make_unique<mongotest::TestServer>();
    const std::uint16_t port = mongo->port();
    const ProductServer server(testing_support::ProductOptions{
        .env = {{"DBHOST", mongo->host()}, {"DBTIMEOUTMS", std::to_string(kTimeoutMs)}}});
    ASSERT_EQ(HttpRequest(server.port(), "GET", "/api").status, 200) << c.name;
    if (c.stop) {
      mongo->Stop();
    } else {
      Store(mongo->host()).FailCommands({"find"}, "alwaysOn", "", 20 * kTimeoutMs);
    }

    HttpConnection failed(server.port(), "127.0.0.1", std::chrono::seconds(30));
    const auto asked = Clock::now();
    failed.Send("GET /api HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(failed.ReadToClose(), "") << c.name << ": no byte of an answer";
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    // One time-out, not two: the margin is for a slow machine, far below a second one.
    EXPECT_LT(waited.count(), kTimeoutMs * 3 / 2) << c.name;
    EXPECT_GE(waited.count(), kTimeoutMs / 2) << c.name << ": it gave up before the time-out";
    const auto panic = server.process().WaitForLine("http: panic serving 127.0.0.1:");
    ASSERT_TRUE(panic) << c.name;
    EXPECT_NE(panic->find(c.logged), std::string::npos) << c.name << ": " << *panic;

    if (c.stop) {
      mongotest::TestServerOptions same_port;
      same_port.port = port;
      mongo = std::make_unique<mongotest::TestServer>(same_port);
    } else {
      Store(mongo->host()).FailPointOff();
    }
    // The first request after the return: no wait for a monitor's next round.
    const HttpResponse next = HttpRequest(server.port(), "GET", "/api");
    EXPECT_EQ(next.status, 200) << c.name;
  }
}

}  // namespace
}  // namespace users_test
