// The database failing under the users endpoint: gone for a while, closing or holding
// connections on purpose (failCommand), and a primary that steps down with DBHOST
// naming the replica set. A failed listing ends its own connection without an answer;
// files are served all along; the endpoint answers again once the database does; no
// secret reaches any output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/mongo/connect.h"
#include "platform/mongo/init.h"
#include "tests/faults/fault_server.h"
#include "tests/support/http_client.h"
#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/fixture/test_replica_set.h"
#include "tools/mongotest/fixture/test_server.h"

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HttpConnection;

enum class Outcome {
  kAnswered,
  kClosed,       // without an answer
  kServerError,  // 500: what a file that cannot be opened gets
  kOther,
};

struct ApiAnswer {
  Outcome outcome = Outcome::kOther;
  std::string raw;
};

// One request on its own connection, which the server closes after the answer (or
// instead of one).
ApiAnswer Request(FaultServer& server, const char* target) {
  ApiAnswer answer;
  try {
    HttpConnection connection(server.port(), "127.0.0.1", std::chrono::seconds(60));
    connection.Send(std::string("GET ") + target +
                    " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    answer.raw = connection.ReadToClose();
  } catch (const std::exception& e) {
    answer.raw = std::string("client failure: ") + e.what();
    return answer;
  }
  server.Keep(answer.raw);
  if (answer.raw.empty()) {
    answer.outcome = Outcome::kClosed;
  } else if (answer.raw.starts_with("HTTP/1.1 200 ") &&
             (std::string_view(target) != "/api" ||
              answer.raw.find("\r\nContent-Type: application/json\r\n") != std::string::npos)) {
    // The listing is JSON; the front end's fallback page for the path is not.
    answer.outcome = Outcome::kAnswered;
  } else if (answer.raw.starts_with("HTTP/1.1 500 ")) {
    answer.outcome = Outcome::kServerError;
  }
  return answer;
}

// The answer's body: what follows the header.
std::string BodyOf(const std::string& raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

// Runs `json` in "admin" through libmongoc at `uri`, as a fault test against a real
// mongod would; fails the test when it is refused.
void RunAdminCommand(const std::string& uri, const std::string& json) {
  platform::mongo::Init();
  platform::mongo::UriPtr parsed;
  platform::mongo::ClientPtr client;
  platform::Error err = platform::mongo::ParseUri(uri, parsed);
  if (!err) err = platform::mongo::NewClient(*parsed, client);
  if (!err) err = platform::mongo::RunCommand(*client, "admin", *mongotest::Json(json));
  if (err) ADD_FAILURE() << json << ": " << err.message();
}

class DatabaseFault : public testing::Test {
 protected:
  void TearDown() override {
    if (!server_) return;
    EXPECT_TRUE(server_->process().Running());
    server_->ExpectNoSecrets();
  }

  std::unique_ptr<FaultServer> server_;
};

// Load from a few client threads, bounded in count, until `stop`, sorting the answers:
// an /api answer should be the listing or a closed connection, a file answer 200 (or,
// when the server cannot open it, 500).
struct Load {
  std::atomic<bool> stop{false};
  std::atomic<int> api_answered{0};
  std::atomic<int> api_closed{0};
  std::atomic<int> files_served{0};
  std::atomic<int> files_refused{0};  // 500
  std::atomic<int> wrong{0};
  std::vector<std::jthread> threads;
  std::mutex mutex;
  std::string first_wrong;

  void Start(FaultServer& server) {
    constexpr int kMaxRequests = 5000;  // per thread
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([this, &server, t] {
        const bool api = t % 2 == 0;
        for (int i = 0; i < kMaxRequests && !stop.load(); ++i) {
          const ApiAnswer answer = Request(server, api ? "/api" : "/app.css");
          if (api && answer.outcome == Outcome::kAnswered) {
            ++api_answered;
          } else if (api && answer.outcome == Outcome::kClosed) {
            ++api_closed;
          } else if (!api && answer.outcome == Outcome::kAnswered) {
            ++files_served;
          } else if (!api && answer.outcome == Outcome::kServerError) {
            ++files_refused;
          } else {
            ++wrong;
            std::lock_guard lock(mutex);
            if (first_wrong.empty()) first_wrong = answer.raw.substr(0, 200);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(api ? 20 : 5));
        }
      });
    }
  }
  void Stop() {
    stop = true;
    threads.clear();
  }
};

TEST_F(DatabaseFault, GoneForTenSecondsUnderLoad) {
  mongotest::TestServerOptions login{.user = kDbUser, .password = kDbPassword, .replica_set = {}};
  auto mongo = std::make_unique<mongotest::TestServer>(login);
  const uint16_t port = mongo->port();
  server_ = std::make_unique<FaultServer>(FaultServerOptions{.dbhost = WithLogin(mongo->host())});
  ASSERT_EQ(Request(*server_, "/api").outcome, Outcome::kAnswered);

  Load load;
  load.Start(*server_);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  mongo->Stop();
  const int files_before = load.files_served.load();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  // Files were served while the database was gone.
  EXPECT_GT(load.files_served.load(), files_before);
  login.port = port;
  mongo = std::make_unique<mongotest::TestServer>(login);
  const auto back = Clock::now();
  // A fresh request after the return is answered; bounded wait, the figure is printed.
  Outcome outcome = Outcome::kOther;
  while (Clock::now() - back < std::chrono::seconds(30)) {
    outcome = Request(*server_, "/api").outcome;
    if (outcome == Outcome::kAnswered) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - back).count();
  std::printf("/api answered again %.2f s after the database came back\n", seconds);
  load.Stop();
  EXPECT_EQ(outcome, Outcome::kAnswered);
  EXPECT_EQ(load.wrong.load(), 0) << load.first_wrong;
  EXPECT_EQ(load.files_refused.load(), 0);
  EXPECT_GT(load.api_answered.load(), 0);
}

TEST_F(DatabaseFault, FailCommandClosingOrHoldingTheConnection) {
  mongotest::TestServer mongo({.user = kDbUser, .password = kDbPassword, .replica_set = {}});
  server_ = std::make_unique<FaultServer>(FaultServerOptions{.dbhost = WithLogin(mongo.host())});
  ASSERT_EQ(Request(*server_, "/api").outcome, Outcome::kAnswered);
  const std::string admin = "mongodb://" + WithLogin(mongo.host());

  // Closed connections: the listings that meet them end without an answer (a driver
  // may retry a read once), then the endpoint answers again.
  RunAdminCommand(admin, R"({"configureFailPoint": "failCommand", "mode": {"times": 2},
                             "data": {"failCommands": ["find"], "closeConnection": true}})");
  std::vector<Outcome> outcomes;
  for (int i = 0; i < 4; ++i) {
    outcomes.push_back(Request(*server_, "/api").outcome);
    EXPECT_EQ(Request(*server_, "/app.css").outcome, Outcome::kAnswered);
  }
  EXPECT_EQ(outcomes.front(), Outcome::kClosed);
  EXPECT_EQ(outcomes.back(), Outcome::kAnswered);
  for (std::size_t i = 1; i < outcomes.size(); ++i) {
    EXPECT_NE(outcomes[i], Outcome::kOther) << i;
    // Once answered, answered: the fail point had two firings only.
    if (outcomes[i - 1] == Outcome::kAnswered) {
      EXPECT_EQ(outcomes[i], Outcome::kAnswered) << i;
    }
  }

  // A held connection: the listing waits, files do not wait for it.
  RunAdminCommand(admin, R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
                             "data": {"failCommands": ["find"], "blockConnection": true,
                                      "blockTimeMS": 3000}})");
  auto held = std::async(std::launch::async, [&] { return Request(*server_, "/api"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it reach the database
  EXPECT_EQ(Request(*server_, "/app.css").outcome, Outcome::kAnswered);
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the file waited for the held listing";
  EXPECT_EQ(held.get().outcome, Outcome::kAnswered);
  EXPECT_EQ(Request(*server_, "/api").outcome, Outcome::kAnswered);
}

TEST_F(DatabaseFault, APrimaryStepsDownWithDbhostNamingTheSet) {
  mongotest::TestReplicaSet set;
  server_ = std::make_unique<FaultServer>(
      FaultServerOptions{.dbhost = set.seed_list() + "/?replicaSet=" + set.name()});
  const ApiAnswer before = Request(*server_, "/api");
  ASSERT_EQ(before.outcome, Outcome::kAnswered) << before.raw;
  ASSERT_NE(BodyOf(before.raw).find('{'), std::string::npos) << "no users were seeded";

  Load load;
  load.Start(*server_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(set.StepDown(), 1u);
  // The new primary holds none of the users seeded on the old one (data is not
  // replicated), so a listing from it is told apart by its body.
  ApiAnswer after;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    after = Request(*server_, "/api");
    if (after.outcome == Outcome::kAnswered && BodyOf(after.raw) != BodyOf(before.raw)) break;
  }
  load.Stop();
  EXPECT_EQ(after.outcome, Outcome::kAnswered) << after.raw;
  EXPECT_NE(BodyOf(after.raw), BodyOf(before.raw)) << "the listing never came from the new primary";
  EXPECT_EQ(load.wrong.load(), 0) << load.first_wrong;
  EXPECT_EQ(load.files_refused.load(), 0);
  EXPECT_GT(load.files_served.load(), 0);
}

#ifndef SANITIZED_BUILD
TEST_F(DatabaseFault, OutOfDescriptorsUnderLoadServingResumesByItself) {
  mongotest::TestServer mongo({.user = kDbUser, .password = kDbPassword, .replica_set = {}});
  // Room for what the server holds at rest: four descriptors of each event loop (one
  // loop per core), the files each loop keeps open once it has served them, the
  // database's connections; and for a few dozen connections more.
  const unsigned cores = std::max(2U, std::thread::hardware_concurrency());
  const unsigned long limit = 6UL * cores + 40;
  server_ = std::make_unique<FaultServer>(
      FaultServerOptions{.dbhost = WithLogin(mongo.host()), .open_files_limit = limit});
  Load load;
  load.Start(*server_);
  {
    // More idle connections than the server has descriptors, for a while.
    std::vector<std::unique_ptr<HttpConnection>> flood;
    for (unsigned long i = 0; i < limit + 20; ++i) {
      flood.push_back(std::make_unique<HttpConnection>(server_->port()));
    }
    EXPECT_TRUE(server_->process().WaitForLine("retrying in 5ms"));
    EXPECT_TRUE(server_->process().WaitForLine("retrying in 40ms"));
  }
  const int served_at_release = load.files_served.load();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (load.files_served.load() < served_at_release + 20 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  load.Stop();
  EXPECT_GE(load.files_served.load(), served_at_release + 20) << "serving did not resume";
  // Out of descriptors a file may fail to open (500) and a listing to connect (closed):
  // each on its own connection, nothing else.
  EXPECT_EQ(load.wrong.load(), 0) << load.first_wrong;
  EXPECT_EQ(Request(*server_, "/app.css").outcome, Outcome::kAnswered);
  EXPECT_EQ(Request(*server_, "/api").outcome, Outcome::kAnswered);
}
#endif

}  // namespace
}  // namespace faults
