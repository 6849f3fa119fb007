#include "platform/http/loop_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace platform::http {
namespace {

// A connection that, told to stop while idle, ends at once as a real one does later.
class Member final : public LoopMember {
 public:
  Member(LoopContext& loop, bool idle) : loop_(loop), idle_(idle) { loop_.Join(*this); }
  ~Member() {
    // Left() checks whether the list is empty, so this member must be out of it first. The hook
    // would unlink itself only in the base destructor, too late for the last member to report the
    // drain.
    unlink();
    loop_.Left();
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;
  void StopIfIdle() override {
    if (idle_) told_ = true;
  }
  [[nodiscard]] bool told() const { return told_; }

 private:
  LoopContext& loop_;
  bool idle_;
  bool told_ = false;
};

TEST(LoopContext, AStopTellsTheIdleAndIsDrainedOnceTheLastMemberLeaves) {
  int drained = 0;
  LoopContext loop({}, [&] { ++drained; });
  auto idle = std::make_unique<Member>(loop, true);
  auto busy = std::make_unique<Member>(loop, false);
  loop.Answered();  // before the stop: not counted
  loop.BeginStop();
  EXPECT_TRUE(loop.stopping());
  EXPECT_TRUE(idle->told());
  EXPECT_FALSE(busy->told());
  idle.reset();
  EXPECT_EQ(drained, 0) << "drained with a connection still serving";
  loop.Answered();
  // The last member leaves after the stop has begun, so its destructor runs the callback.
  busy.reset();
  EXPECT_EQ(drained, 1);
  EXPECT_EQ(loop.finished(), 1U);
}

TEST(LoopContext, AStopWithNoConnectionIsDrainedAtOnce) {
  int drained = 0;
  LoopContext loop({}, [&] { ++drained; });
  { const Member gone(loop, true); }
  EXPECT_EQ(drained, 0) << "drained without a stop";
  loop.BeginStop();
  EXPECT_EQ(drained, 1);
}

}  // namespace
}  // namespace platform::http
