#include "platform/mongo/handles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/mongo/connect.h"
#include "platform/mongo/init.h"

namespace platform::mongo {
namespace {

// A pool of one client: a lease that is not given back leaves nothing to pop. No
// server is needed, since neither popping nor pushing connects.
class PooledClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init();
    UriPtr uri;
    Must(ParseUri("mongodb://127.0.0.1:1/?maxPoolSize=1", uri));
    Must(NewPool(*uri, pool_));
  }
  // True when the pool still has its client; gives it back at once.
  bool PoolHasItsClient() {
    mongoc_client_t* client = mongoc_client_pool_try_pop(pool_.get());
    if (client == nullptr) return false;
    mongoc_client_pool_push(pool_.get(), client);
    return true;
  }

  PoolPtr pool_;
};

TEST_F(PooledClientTest, LeaseHoldsTheClientUntilItGoes) {
  {
    const PooledClient lease(*pool_);
    ASSERT_NE(lease.get(), nullptr);
    EXPECT_FALSE(PoolHasItsClient());
  }
  EXPECT_TRUE(PoolHasItsClient());
}

TEST_F(PooledClientTest, LeaseIsGivenBackWhenAnExceptionPasses) {
  EXPECT_THROW(
      {
        const PooledClient lease(*pool_);
        throw std::runtime_error("failed mid-use");
      },
      std::runtime_error);
  EXPECT_TRUE(PoolHasItsClient());
}

TEST_F(PooledClientTest, MovedLeaseIsGivenBackOnce) {
  {
    PooledClient first(*pool_);
    mongoc_client_t* const client = first.get();
    PooledClient second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(second.get(), client);
    const PooledClient third = std::move(second);
    EXPECT_EQ(third.get(), client);
    EXPECT_FALSE(PoolHasItsClient());
  }
  // Pushed back exactly once: the pool holds one client again, and only one.
  mongoc_client_t* const back = mongoc_client_pool_try_pop(pool_.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(mongoc_client_pool_try_pop(pool_.get()), nullptr);
  mongoc_client_pool_push(pool_.get(), back);
}

TEST(ReplyTest, HoldsWhatLibmongocFilledInAndCopiesItOut) {
  Reply reply;
  EXPECT_TRUE(bson_empty(&reply.get()));
  bson_t* out = reply.out();
  bson_init(out);
  BSON_APPEND_INT32(out, "n", 3);
  const DocumentPtr copy = reply.Take();
  bson_iter_t iter;
  ASSERT_TRUE(bson_iter_init_find(&iter, copy.get(), "n"));
  EXPECT_EQ(bson_iter_int32(&iter), 3);
  // A second fill drops the first.
  bson_init(reply.out());
  EXPECT_TRUE(bson_empty(&reply.get()));
}

}  // namespace
}  // namespace platform::mongo
