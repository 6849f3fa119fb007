/*
 * Checks the query chain twice: at compile time through concepts and static_asserts, which break
 * the build when a stage gains or loses an operation, and at run time through a recording driver.
 * A run-time test builds a chain from the fixture's Query, ends it in List, Delete or Count, and
 * compares the QueryParam that reached the driver with the expected one. Building a chain records
 * nothing, so a terminal operation has to run before there is anything to compare. The driver is
 * shared between the fixture and its Query, which lets a test plant rows, errors and counts before
 * or between calls.
 */
#include "x/kelvo/builder.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "x/kelvo/query.h"
#include "x/kelvo/testkit/fixture_records.h"
#include "x/kelvo/testkit/recording_driver.h"

namespace kelvo {
namespace {

using testkit::RecordingDriver;
using testkit::User;

// The state table, checked at compile time: what each stage offers and what it returns.
template <class S>
concept CanSort = requires(S s) {
  s.Sort("Name");
};
// The stage has to be a template parameter: a missing method then makes the concept false, whereas
// the same expression written directly on a concrete type would stop the compilation.
template <class S>
concept CanSkip = requires(S s) {
  s.Skip(1);
};
template <class S>
concept CanMax = requires(S s) {
  s.Max(1);
};
template <class S>
concept CanLimit = requires(S s) {
  s.Limit(1, 2);
};
// The return types are part of the check, so a List or Delete that gave something merely
// convertible to Error would fail here. List is tried with a plain and with an optional vector.
template <class S>
concept CanFinish = requires(S s, std::vector<User>& users,
                             std::optional<std::vector<User>>& maybe) {
  { s.List(users) } -> std::same_as<Error>;
  { s.List(maybe) } -> std::same_as<Error>;
  { s.Delete() } -> std::same_as<Error>;
  { s.Count() } -> std::same_as<std::int64_t>;
};

static_assert(CanSort<SecondStage> && CanSkip<SecondStage> && CanMax<SecondStage> &&
              CanLimit<SecondStage> && CanFinish<SecondStage>);
static_assert(!CanSort<ThirdStage> && CanSkip<ThirdStage> && CanMax<ThirdStage> &&
              CanLimit<ThirdStage> && CanFinish<ThirdStage>);
// After Limit the terminal operations are what is left, so its Skip and Max can't be overwritten
// from the stage it returns.
static_assert(!CanSort<FinalStage> && !CanSkip<FinalStage> && !CanMax<FinalStage> &&
              !CanLimit<FinalStage> && CanFinish<FinalStage>);

// Skip and Max lead to the stage without Sort, and so does Sort itself, even with no texts.
// Several sort keys therefore go into one Sort call.
static_assert(requires(SecondStage s) {
  { s.Sort("a", std::string("b")) } -> std::same_as<ThirdStage>;
  { s.Sort() } -> std::same_as<ThirdStage>;
  { s.Skip(1) } -> std::same_as<ThirdStage>;
  { s.Max(1) } -> std::same_as<ThirdStage>;
  { s.Limit(1, 2) } -> std::same_as<FinalStage>;
});
static_assert(requires(ThirdStage s) {
  { s.Skip(1) } -> std::same_as<ThirdStage>;
  { s.Max(1) } -> std::same_as<ThirdStage>;
  { s.Limit(1, 2) } -> std::same_as<FinalStage>;
});
// A wider stage goes wherever a narrower one is expected, never the other way round.
static_assert(std::convertible_to<SecondStage, ThirdStage>);
static_assert(std::convertible_to<SecondStage, FinalStage>);
static_assert(std::convertible_to<ThirdStage, FinalStage>);
static_assert(!std::convertible_to<ThirdStage, SecondStage>);
static_assert(!std::convertible_to<FinalStage, ThirdStage>);
// Sort takes texts only.
template <class S, class T>
concept CanSortBy = requires(S s, T key) {
  s.Sort(key);
};
static_assert(CanSortBy<SecondStage, std::string> && CanSortBy<SecondStage, const char*>);
// Field is what the driver finds in QueryParam's Sort, yet it is refused as an argument: the
// direction comes from a text's leading minus.
static_assert(!CanSortBy<SecondStage, int> && !CanSortBy<SecondStage, Field>);
// Only Find makes stages.
static_assert(!std::constructible_from<SecondStage, std::shared_ptr<Builder>>);
static_assert(!std::constructible_from<FinalStage, std::shared_ptr<Builder>>);

// Whole chains that the table forbids.
template <class Q>
concept SortAfterSkip = requires(Q q) {
  q.Find().Skip(1).Sort("Name");
};
template <class Q>
concept SortTwice = requires(Q q) {
  q.Find().Sort("Name").Sort("ID");
};
template <class Q>
concept LimitTwice = requires(Q q) {
  q.Find().Limit(0, 1).Limit(0, 2);
};
template <class Q>
concept SkipAfterLimit = requires(Q q) {
  q.Find().Limit(0, 1).Skip(1);
};
template <class Q>
concept SortAfterLimit = requires(Q q) {
  q.Find().Limit(0, 1).Sort("Name");
};
template <class Q>
concept AllowedChain = requires(Q q, std::vector<User>& users) {
  q.Find().Sort("-Name").Skip(1).Max(2).Skip(3).Limit(4, 5).List(users);
};
static_assert(!SortAfterSkip<Query> && !SortTwice<Query> && !LimitTwice<Query> &&
              !SkipAfterLimit<Query> && !SortAfterLimit<Query>);
// A negated concept also holds when a method is merely misspelt or gone. This permitted chain uses
// the same methods and so shows that the refusals above come from the order of the calls.
static_assert(AllowedChain<Query>);

// Last needs at least one recorded call, since it takes the back of the list. Listed returns a
// copy, so its result can still be compared after later calls. Its parameter is the narrowest
// stage, to which the wider ones convert.
class BuilderTest : public ::testing::Test {
 protected:
  // What the driver received on its last call.
  [[nodiscard]] const QueryParam& Last() const { return driver_->calls.back().qp; }

  // Runs the chain's List and returns what the driver was given.
  QueryParam Listed(const FinalStage& stage) {
    std::vector<User> users;
    EXPECT_FALSE(stage.List(users));
    return Last();
  }

  // Must stay declared before q_: members are initialised in declaration order, and q_ is built
  // from this pointer.
  std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
  Query q_{driver_};
};

TEST_F(BuilderTest, SortAppendsOneEntryPerTextInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<Field> want;
  };
  // The codes are spelled out, 4 for descending and 3 for ascending, so a changed constant shows
  // up here. The next test compares with kDescending and kAscending and would follow such a
  // change.
  const Case cases[] = {
      {"descending then ascending",
       {"-Name", "Accounts"},
       {{"Name", std::int64_t{4}}, {"Accounts", std::int64_t{3}}}},
      {"minus alone", {"-"}, {{"", std::int64_t{4}}}},
      {"only the first minus is a direction", {"--x"}, {{"-x", std::int64_t{4}}}},
      {"no texts", {}, {}},
  };
  for (const Case& c : cases) {
    SecondStage s = q_.Find();
    // The returned stage is dropped and s is used again. The entries still add up, because the
    // stages of one chain share a builder.
    for (const std::string& text : c.texts) (void)s.Sort(text);
    EXPECT_EQ(Listed(s).Sort, c.want) << c.name;
  }
  // The codes are 64-bit signed integers, not just equal numbers.
  (void)q_.Find().Sort("-Name").Count();
  EXPECT_TRUE(Last().Sort.at(0).Value.Is<std::int64_t>());
}

TEST_F(BuilderTest, SortWithSeveralTextsAtOnce) {
  EXPECT_EQ(Listed(q_.Find().Sort("-Name", std::string("Accounts"))).Sort,
            (std::vector<Field>{{"Name", kDescending}, {"Accounts", kAscending}}));
}

TEST_F(BuilderTest, LimitSetsSkipAndMax) {
  struct Case {
    std::int64_t max_before, fi, li;
    std::int64_t want_skip, want_max;
  };
  // fi becomes Skip and li minus fi becomes Max: (10, 20) gives 10 and 10, (5, 5) gives a Max of
  // 0, and (20, 10) gives -10, which is passed on without clamping.
  const Case cases[] = {
      {0, 10, 20, 10, 10}, {7, 10, 0, 10, 7},  // li 0 keeps Max as it was
      {0, 5, 5, 5, 0},     {0, 20, 10, 20, -10}, {7, 0, 3, 0, 3},
  };
  for (const Case& c : cases) {
    const QueryParam qp = Listed(q_.Find().Max(c.max_before).Limit(c.fi, c.li));
    EXPECT_EQ(qp.Skip, c.want_skip) << "Limit(" << c.fi << ", " << c.li << ")";
    EXPECT_EQ(qp.Max, c.want_max) << "Limit(" << c.fi << ", " << c.li << ")";
  }
}

TEST_F(BuilderTest, LastSkipAndMaxCount) {
  const QueryParam qp = Listed(q_.Find().Skip(3).Max(9).Skip(7).Max(2));
  EXPECT_EQ(qp.Skip, 7);
  EXPECT_EQ(qp.Max, 2);
}

TEST_F(BuilderTest, TerminalOperationsPassTheBuilderAndTheDriverResultsThrough) {
  driver_->result = Error("no reachable servers");
  driver_->count = 42;
  const FinalStage s = q_.Find(M{{"Name", "ann"}}).Sort("Name").Skip(1).Max(2);
  // Max stands before Skip in this initialiser, so "2, 1" matches Skip(1).Max(2).
  const QueryParam want{{M{{"Name", "ann"}}}, {{"Name", kAscending}}, 2, 1};

  std::vector<User> users;
  EXPECT_EQ(s.List(users), Error("no reachable servers"));
  EXPECT_EQ(s.Delete(), Error("no reachable servers"));
  EXPECT_EQ(s.Count(), 42);
  // The count is changed between two calls on one stage, which shows that the driver is asked
  // again and that a negative number passes through as it is.
  driver_->count = -1;
  EXPECT_EQ(s.Count(), -1);

  ASSERT_EQ(driver_->calls.size(), 4U);
  EXPECT_EQ(driver_->calls[0].op, "Query");
  EXPECT_EQ(driver_->calls[1].op, "Delete");
  EXPECT_EQ(driver_->calls[2].op, "Count");
  // The four calls see equal parameters, so a terminal operation neither consumes nor alters what
  // the chain has built.
  for (const auto& call : driver_->calls) EXPECT_EQ(call.qp, want) << call.op;
}

TEST_F(BuilderTest, ListFillsTheCallersTypedList) {
  driver_->rows = {M{{"ID", "1"}, {"Name", "ann"}}, M{{"ID", "2"}, {"Name", "bob"}}};
  std::vector<User> users;
  ASSERT_FALSE(q_.Find().List(users));
  ASSERT_EQ(users.size(), 2U);
  // The row has no entries for the last two fields, which keep the defaults of a new User.
  EXPECT_EQ(users[0], (User{"1", "ann", "", std::nullopt}));
  EXPECT_EQ(users[1].Name, "bob");
}

TEST_F(BuilderTest, AnOptionalListStaysAbsentWhenNothingIsFound) {
  std::optional<std::vector<User>> users;
  ASSERT_FALSE(q_.Find().List(users));
  EXPECT_FALSE(users.has_value());

  driver_->rows = {M{{"Name", "ann"}}};
  ASSERT_FALSE(q_.Find().List(users));
  ASSERT_TRUE(users.has_value());
  ASSERT_EQ(users->size(), 1U);
  EXPECT_EQ(users->at(0).Name, "ann");
}

TEST_F(BuilderTest, StagesOfAChainShareOneBuilder) {
  const SecondStage first = q_.Find(M{{"Name", "ann"}});
  const ThirdStage later = first.Sort("-Name").Skip(2);
  (void)later.Max(5);
  (void)first.Limit(4, 0);  // an earlier stage changes the same builder

  // Skip(2) is overwritten by the 4 of Limit(4, 0), while the li of 0 leaves the 5 from Max(5) in
  // place. Both stages must report this same state.
  const QueryParam want{{M{{"Name", "ann"}}}, {{"Name", kDescending}}, 5, 4};
  EXPECT_EQ(Listed(first), want);
  EXPECT_EQ(Listed(later), want);
  // Running a terminal operation again runs the same query again.
  EXPECT_EQ(Listed(first), want);
}

TEST_F(BuilderTest, SeparateFindsShareNothing) {
  const SecondStage a = q_.Find();
  const SecondStage b = q_.Find(M{{"Name", "x"}});
  (void)a.Skip(3);
  // b is listed after a has changed, so a shared builder would show up here as a Skip of 3.
  const QueryParam listed_b = Listed(b);
  EXPECT_EQ(listed_b.Skip, 0);
  EXPECT_EQ(listed_b.Samples.size(), 1U);
  EXPECT_EQ(Listed(a).Skip, 3);
}

}  // namespace
}  // namespace kelvo
