/*
 * Checks the translation of samples and of sort fields without a server. hm2bm is called directly,
 * while Match and Sort are read back through the filter() and sort() of an Executor. Each test
 * walks a table of cases and prints the case's name on a mismatch. The Executor tests borrow a
 * collection from Unconnected, and Retrieve and Delete are not called here.
 */
#include "x/kelvo/drv/mongodrv/executor.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mongo/connect.h"
#include "platform/mongo/handles.h"
#include "platform/mongo/init.h"
#include "x/kelvo/testkit/fixture_records.h"

namespace kelvo::mongodrv {
namespace {

// The translation of one sample.
TEST(Hm2bm, TranslatesEachSample) {
  // The record travels as an Opaque whose type is not a map, so hm2bm takes its last branch: the
  // key is lower-cased and the value copied as it is.
  const Value user = Opaque::Of(kelvo::testkit::User{.Name = "root"});
  struct Case {
    const char* name;
    M sample;
    M want;
  };
  // Prefixes go on from the inside out. For {"A": {"B": [{"C": 1}]}} the inner call makes {"$and":
  // [{"b.c": 1}]}, and the outer one puts "a." before that key only, so "b.c" stays as it is
  // inside. A nested empty map adds no entry, while an empty list of samples still gives an
  // "$and".
  const Case cases[] = {
      {"a key is lower-cased", {{"Name", "admin"}}, {{"name", "admin"}}},
      {"nested maps become dotted keys",
       {{"Accounts", M{{"Kind", "email"}, {"Data", M{{"email", "a@b.c"}}}}}},
       {{"accounts.kind", "email"}, {"accounts.data.email", "a@b.c"}}},
      {"a list of samples becomes $and",
       {{"Accounts", SampleList{{{"Kind", "email"}}, {{"Data", M{{"email", "a@b.c"}}}}}}},
       {{"$and", SampleList{{{"accounts.kind", "email"}}, {{"accounts.data.email", "a@b.c"}}}}}},
      {"an empty sample", {}, {}},
      {"keys are lower-cased at every depth",
       {{"Accounts", M{{"Data", M{{"Email", "x"}}}}}},
       {{"accounts.data.email", "x"}}},
      {"a text keeps its case", {{"Name", "Admin"}}, {{"name", "Admin"}}},
      {"null stays null", {{"Name", nullptr}}, {{"name", nullptr}}},
      {"a nested empty map gives nothing", {{"Data", M{}}, {"Kind", 1}}, {{"kind", 1}}},
      {"an empty list of samples", {{"Accounts", SampleList{}}}, {{"$and", SampleList{}}}},
      {"a list of values passes unchanged, maps in it too",
       {{"Tags", ValueList{M{{"Key", "V"}}, "x"}}},
       {{"tags", ValueList{M{{"Key", "V"}}, "x"}}}},
      {"a list of samples inside a nested map is prefixed",
       {{"A", M{{"B", SampleList{{{"C", 1}}}}}}},
       {{"a.$and", SampleList{{{"b.c", 1}}}}}},
      {"a dotted key keeps its dot", {{"Accounts.Kind", "email"}}, {{"accounts.kind", "email"}}},
      {"unicode keys", {{"\xc3\x84rger", M{{"\xce\xa3", 2.5}}}}, {{"\xc3\xa4rger.\xcf\x83", 2.5}}},
      {"a record passes unchanged", {{"Owner", user}}, {{"owner", user}}},
      {"a plain map in an Opaque is a nested map",
       {{"Data", Opaque::Of(std::map<std::string, Value>{{"Email", "x"}})}},
       {{"data.email", "x"}}},
      {"numbers keep their kind",
       {{"A", std::int8_t{1}}, {"B", std::uint64_t{2}}, {"C", 1.5f}},
       {{"a", std::int8_t{1}}, {"b", std::uint64_t{2}}, {"c", 1.5f}}},
  };
  for (const Case& c : cases) EXPECT_EQ(hm2bm(c.sample), c.want) << c.name;
}

TEST(Hm2bm, LeavesTheSampleAsItWas) {
  // Each call builds a fresh value, so the comparison below is against one that hm2bm has never
  // seen.
  const auto make = [] {
    return M{{"Accounts", SampleList{{{"Kind", "email"}}}}, {"Data", M{{"X", 1}}}};
  };
  const M sample = make();
  (void)hm2bm(sample);
  EXPECT_EQ(sample, make());
}

// Entries that come to one key: exactly one of them survives.
TEST(Hm2bm, KeepsOneOfCollidingEntries) {
  // `candidates` lists both values that may survive: a later entry overwrites an earlier one, so
  // the winner hangs on the order in which hm2bm walks the sample.
  struct Case {
    const char* name;
    M sample;
    std::string key;
    std::vector<Value> candidates;
  };
  const Case cases[] = {
      {"keys that differ in case", {{"Name", "a"}, {"NAME", "b"}}, "name", {"a", "b"}},
      {"a nested key and a dotted one", {{"A", M{{"b", 1}}}, {"a.b", 2}}, "a.b", {1, 2}},
      {"two lists of samples",
       {{"X", SampleList{{{"K", 1}}}}, {"Y", SampleList{{{"K", 2}}}}},
       "$and",
       {SampleList{{{"x.k", 1}}}, SampleList{{{"y.k", 2}}}}},
  };
  for (const Case& c : cases) {
    const M got = hm2bm(c.sample);
    ASSERT_EQ(got.size(), 1u) << c.name;
    // Checked before got.at(), which throws when the key is absent.
    ASSERT_EQ(got.count(c.key), 1u) << c.name;
    EXPECT_NE(std::find(c.candidates.begin(), c.candidates.end(), got.at(c.key)),
              c.candidates.end())
        << c.name;
  }
}

// Match and Sort run before anything is sent, so the collection's client needs no server.
class Unconnected {
 public:
  // Init comes before the first libmongoc object. Making the client and taking the collection only
  // build local handles; libmongoc connects when an operation first needs a server.
  Unconnected() {
    platform::mongo::Init();
    platform::mongo::UriPtr uri;
    platform::Must(platform::mongo::ParseUri("mongodb://127.0.0.1:1", uri));
    platform::Must(platform::mongo::NewClient(*uri, client_));
    coll_.reset(mongoc_client_get_collection(client_.get(), "db", "c"));
  }
  [[nodiscard]] mongoc_collection_t& coll() const { return *coll_; }

 private:
  // Declared before coll_ and so destroyed after it: a collection must not outlive its client.
  platform::mongo::ClientPtr client_;
  platform::mongo::CollectionPtr coll_;
};

TEST(ExecutorMatch, GivesAbsentOneOrAnOrFilter) {
  struct Case {
    const char* name;
    std::vector<M> samples;
    std::optional<M> want;
  };
  // No samples and one empty sample are kept apart: the first leaves the optional unset, the
  // second holds an empty M. Inside $or an empty sample stays in its place as {}.
  const Case cases[] = {
      {"no samples: absent", {}, std::nullopt},
      {"one sample, unwrapped", {{{"Name", "admin"}}}, M{{"name", "admin"}}},
      {"an empty sample: an empty filter", {M{}}, M{}},
      {"two samples: $or in sample order",
       {{{"Name", "admin"}}, {{"Name", "user1"}}},
       M{{"$or", SampleList{{{"name", "admin"}}, {{"name", "user1"}}}}}},
      {"three samples, one of them empty",
       {{{"A", 1}}, M{}, {{"B", M{{"C", 2}}}}},
       M{{"$or", SampleList{{{"a", 1}}, {}, {{"b.c", 2}}}}}},
  };
  for (const Case& c : cases) {
    const Unconnected unconnected;
    Executor ex(unconnected.coll());
    ex.Match(c.samples);
    EXPECT_EQ(ex.filter(), c.want) << c.name;
  }
}

TEST(ExecutorSort, DescendsOnlyForCodeFour) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
    std::vector<std::string> want;
  };
  // Only an int64 of 4 brings the minus sign; the text "4" fails the If<std::int64_t> check and
  // ascends. An empty name with code 4 becomes "-" alone.
  const Case cases[] = {
      {"no entries: no order", {}, {}},
      {"descending then ascending",
       {{"Name", std::int64_t{4}}, {"Description", std::int64_t{3}}},
       {"-name", "description"}},
      {"any other code ascends",
       {{"A", std::int64_t{5}}, {"B", "4"}, {"C", nullptr}, {"D", std::int64_t{-4}}},
       {"a", "b", "c", "d"}},
      {"order and duplicates kept",
       {{"Z", std::int64_t{3}}, {"Z", std::int64_t{4}}, {"A", std::int64_t{3}}},
       {"z", "-z", "a"}},
      {"names are lower-cased by unicode", {{"\xc3\x84ra", std::int64_t{4}}}, {"-\xc3\xa4ra"}},
      {"an empty name", {{"", std::int64_t{4}}, {"", std::int64_t{3}}}, {"-", ""}},
  };
  for (const Case& c : cases) {
    const Unconnected unconnected;
    // A new Executor for every case, since Sort with no fields leaves an earlier order in place.
    Executor ex(unconnected.coll());
    ex.Sort(c.fields);
    EXPECT_EQ(ex.sort(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kelvo::mongodrv
