#include "platform/mongo/stream.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "platform/mongo/connect.h"
#include "platform/mongo/handles.h"
#include "platform/mongo/init.h"
#include "tools/mongotest/fixture/test_server.h"

namespace platform::mongo {
namespace {

// Counts the connections the client opens through the direct streams.
std::atomic<int> opened{0};

mongoc_stream_t* CountingInitiator(const mongoc_uri_t* uri, const mongoc_host_list_t* host,
                                   void* user_data, bson_error_t* error) {
  mongoc_stream_t* stream = InitiateDirectStream(uri, host, user_data, error);
  if (stream != nullptr) ++opened;
  return stream;
}

DocumentPtr Json(const std::string& text) {
  bson_error_t error;
  DocumentPtr doc(bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()),
                                     static_cast<ssize_t>(text.size()), &error));
  if (!doc) throw std::runtime_error(error.message);
  return doc;
}

class DirectStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    opened = 0;
  }

  // A client of its own whose connections are direct streams.
  ClientPtr Client(const std::string& options = "") {
    UriPtr uri;
    Must(ParseUri("mongodb://" + server_.host() + "/" + options, uri));
    ClientPtr client;
    Must(NewClient(*uri, client));
    mongoc_client_set_stream_initiator(client.get(), &CountingInitiator, nullptr);
    return client;
  }

  static void Command(mongoc_client_t& client, const std::string& json) {
    Must(RunCommand(client, "admin", *Json(json)));
  }

  // Stores `count` documents of about `size` bytes each in test.items.
  static void Store(mongoc_client_t& client, std::size_t count, std::size_t size) {
    const CollectionPtr items(mongoc_client_get_collection(&client, "test", "items"));
    for (std::size_t i = 0; i < count; ++i) {
      const DocumentPtr doc = NewDocument();
      BSON_APPEND_INT64(doc.get(), "n", static_cast<int64_t>(i));
      const std::string text(size, static_cast<char>('a' + i % 26));
      BSON_APPEND_UTF8(doc.get(), "text", text.c_str());
      bson_error_t error;
      ASSERT_TRUE(mongoc_collection_insert_one(items.get(), doc.get(), nullptr, nullptr, &error))
          << error.message;
    }
  }

  // Reads test.items back in order; checks each document; the number read, or -1 on a
  // failure, whose message goes to `failure`.
  static long Read(mongoc_client_t& client, std::size_t size, std::string* failure = nullptr) {
    const CollectionPtr items(mongoc_client_get_collection(&client, "test", "items"));
    const DocumentPtr opts = Json(R"({"sort": {"n": 1}})");
    const CursorPtr cursor(
        mongoc_collection_find_with_opts(items.get(), MatchAll().get(), opts.get(), nullptr));
    const bson_t* doc = nullptr;
    long read = 0;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
      bson_iter_t it;
      EXPECT_TRUE(bson_iter_init_find(&it, doc, "text"));
      uint32_t length = 0;
      const char* text = bson_iter_utf8(&it, &length);
      EXPECT_EQ(std::string(text, length), std::string(size, static_cast<char>('a' + read % 26)))
          << "document " << read;
      ++read;
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error)) {
      if (failure) *failure = error.message;
      return -1;
    }
    return read;
  }

  static DocumentPtr MatchAll() { return NewDocument(); }

  mongotest::TestServer server_;
};

// Answers far below, around and far above the read-ahead buffer, and a listing that
// takes more than one batch.
TEST_F(DirectStreamTest, SmallAndLargeAnswersReadWhole) {
  struct Case {
    std::size_t count;
    std::size_t size;
  };
  const Case cases[] = {{1, 10}, {30, 500}, {40, 16 * 1024}, {250, 100}};
  for (const Case& c : cases) {
    const ClientPtr client = Client();
    Command(*client, R"({"ping": 1})");
    Store(*client, c.count, c.size);
    EXPECT_EQ(Read(*client, c.size), static_cast<long>(c.count)) << c.count << " x " << c.size;
    const CollectionPtr items(mongoc_client_get_collection(client.get(), "test", "items"));
    (void)mongoc_collection_drop(items.get(), nullptr);
  }
  EXPECT_GT(opened.load(), 0);
}

TEST_F(DirectStreamTest, AConnectionTheServerClosesFailsItsOperationAndTheNextOneReconnects) {
  // A read is not tried again, so that the failure shows.
  const ClientPtr client = Client("?retryReads=false");
  Store(*client, 3, 10);
  const int before = opened.load();
  Command(*client, R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
                       "data": {"failCommands": ["find"], "closeConnection": true}})");
  std::string failure;
  EXPECT_EQ(Read(*client, 10, &failure), -1);
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(Read(*client, 10), 3);
  EXPECT_GT(opened.load(), before);
}

TEST_F(DirectStreamTest, AnAnswerLaterThanTheSocketTimeOutFailsAndTheConnectionIsReplaced) {
  const ClientPtr client = Client("?retryReads=false&socketTimeoutMS=300");
  Store(*client, 2, 10);
  const int before = opened.load();
  Command(*client, R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
                       "data": {"failCommands": ["find"], "blockConnection": true,
                                "blockTimeMS": 5000}})");
  std::string failure;
  EXPECT_EQ(Read(*client, 10, &failure), -1);
  // Without the time-out the server's answer would come, late but whole.
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(Read(*client, 10), 2);
  EXPECT_GT(opened.load(), before);
}

TEST_F(DirectStreamTest, AHostThatRefusesGivesTheConnectFailure) {
  UriPtr uri;
  Must(ParseUri("mongodb://127.0.0.1:1/?serverSelectionTryOnce=true&connectTimeoutMS=2000", uri));
  ClientPtr client;
  Must(NewClient(*uri, client));
  mongoc_client_set_stream_initiator(client.get(), &CountingInitiator, nullptr);
  const Error err = Ping(*client);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("127.0.0.1:1"), std::string::npos) << err.message();
  EXPECT_EQ(opened.load(), 0);
}

// One stream on its own, through libmongoc's stream calls.
class OneDirectStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    Must(ParseUri("mongodb://" + server_.host() + "/", uri_));
    bson_error_t error;
    stream_ = InitiateDirectStream(uri_.get(), mongoc_uri_get_hosts(uri_.get()), nullptr, &error);
    ASSERT_NE(stream_, nullptr) << error.message;
  }
  void TearDown() override {
    if (stream_ != nullptr) mongoc_stream_destroy(stream_);
  }

  mongotest::TestServer server_;
  UriPtr uri_;
  mongoc_stream_t* stream_ = nullptr;
};

// The server says nothing unasked, so a read can only run out of time.
TEST_F(OneDirectStreamTest, AReadWithNothingToReadTimesOut) {
  char byte = 0;
  errno = 0;
  EXPECT_EQ(mongoc_stream_read(stream_, &byte, 1, 1, 100), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(mongoc_stream_timed_out(stream_));
  EXPECT_FALSE(mongoc_stream_should_retry(stream_));
  EXPECT_FALSE(mongoc_stream_check_closed(stream_));
  mongoc_stream_poll_t poll = {stream_, POLLIN, 0};
  EXPECT_EQ(mongoc_stream_poll(&poll, 1, 0), 0);
  // Without any wait it is "nothing there yet", to be tried again.
  EXPECT_EQ(mongoc_stream_read(stream_, &byte, 1, 1, 0), -1);
  EXPECT_FALSE(mongoc_stream_timed_out(stream_));
  EXPECT_TRUE(mongoc_stream_should_retry(stream_));
}

TEST_F(OneDirectStreamTest, AConnectionTheServerEndedReadsAsClosed) {
  server_.Stop();
  mongoc_stream_poll_t poll = {stream_, POLLIN, 0};
  // The end of the connection makes it readable; 10 s only bound the wait.
  ASSERT_EQ(mongoc_stream_poll(&poll, 1, 10'000), 1);
  EXPECT_NE(poll.revents & POLLIN, 0);
  EXPECT_TRUE(mongoc_stream_check_closed(stream_));
  char byte = 0;
  EXPECT_EQ(mongoc_stream_read(stream_, &byte, 1, 1, 100), -1);
  EXPECT_FALSE(mongoc_stream_timed_out(stream_));
}

// The pooled clients of the server take them through UseDirectStreams.
TEST_F(DirectStreamTest, PooledClientsUseThemOnceSet) {
  UriPtr uri;
  Must(ParseUri("mongodb://" + server_.host() + "/", uri));
  PoolPtr pool;
  Must(NewPool(*uri, pool));
  for (int i = 0; i < 3; ++i) {
    const PooledClient client(*pool);
    UseDirectStreams(*client.get());
    Must(Ping(*client.get()));
  }
  const PooledClient client(*pool);
  Store(*client.get(), 5, 2000);
  EXPECT_EQ(Read(*client.get(), 2000), 5);
}

}  // namespace
}  // namespace platform::mongo
