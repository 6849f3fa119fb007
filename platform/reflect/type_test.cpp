/*
 * Exercises the type-erased view the way a document codec would. Read turns a value into a Node
 * tree and Write fills a value from one, both steered only by the TypeInfo's kind and its op
 * table, and both calling themselves for fields, elements and map values. The round-trip tests run
 * Write, compare with a hand-built value, then Read and compare with the starting tree. The other
 * tests call single ops directly to pin down their edge cases: absence, truncation, ranges, null
 * pointers and defaults.
 */
#include "platform/reflect/type.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace fixture {

// The underlying type makes this an unsigned number one byte wide in the view, so the integer 2 in
// a tree becomes kHigh.
enum class Level : std::uint8_t { kLow = 1, kHigh = 2 };

struct Account {
  std::string Kind;
  std::optional<std::map<std::string, std::string>> Data;
  // The defaulted == of Profile needs this one, because its lists hold Accounts; it also lets the
  // tests compare whole values.
  friend bool operator==(const Account&, const Account&) = default;
};
BOOST_DESCRIBE_STRUCT(Account, (), (Kind, Data))

struct Limits {
  std::int32_t Low = 0;
  std::uint16_t High = 0;
  friend bool operator==(const Limits&, const Limits&) = default;
};
BOOST_DESCRIBE_STRUCT(Limits, (), (Low, High))

// Every kind of field the erased view gives access to.
struct Profile {
  std::string ID;
  bool Active = false;
  std::int64_t Visits = 0;
  float Ratio = 0;
  double Score = 0;
  Level Rank = Level::kLow;
  Limits Bounds;
  std::optional<std::vector<Account>> Accounts;
  // A second optional list, so that one round trip covers both a filled list and one that is
  // present but empty.
  std::optional<std::vector<Account>> Former;
  std::map<std::string, std::int32_t> Counters;
  std::vector<std::string> Labels;
  friend bool operator==(const Profile&, const Profile&) = default;
};
// The order here sets the index in RecordOps::fields. Accounts is the eighth name, index 7, which
// a test below relies on.
BOOST_DESCRIBE_STRUCT(Profile, (),
                      (ID, Active, Visits, Ratio, Score, Rank, Bounds, Accounts, Former, Counters,
                       Labels))
PLATFORM_REFLECT_TAGS(Profile, {"ID", {.stored = "_id"}})

// A record that holds a list of its own type.
struct Comment {
  std::string Text;
  // std::vector may be declared with a type that is still incomplete, which is what allows this
  // member.
  std::vector<Comment> Replies;
  friend bool operator==(const Comment&, const Comment&) = default;
};
BOOST_DESCRIBE_STRUCT(Comment, (), (Text, Replies))

}  // namespace fixture

namespace platform::reflect {
namespace {

// A generic tree, as a document decoder would produce one: absent, bool, integer,
// floating point, text, list, or map in order of entries.
// A map entry is its own struct, declared ahead: a std::pair of an incomplete Node
// cannot be named inside Node.
struct Entry;
struct Node {
  using Entries = std::vector<Entry>;
  // std::monostate comes first, so a default-made Node means absent. An empty list is a different
  // alternative, which keeps the two apart in comparisons.
  std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<Node>, Entries>
      v;
  friend bool operator==(const Node&, const Node&) = default;
};
struct Entry {
  std::string name;
  Node node;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Turns a map key into an entry name: text is copied and a number is printed, so 3 becomes "3".
// Keys other than text must be of kind kSigned, since read_signed is set for no other kind.
std::string KeyText(ConstRef key) {
  if (key.type->kind == Kind::kText) return std::string(key.type->scalar->read_text(key.ptr));
  return std::to_string(key.type->scalar->read_signed(key.ptr));
}

// Reads any value through the erased view only.
Node Read(ConstRef ref) {
  const TypeInfo& t = *ref.type;
  switch (t.kind) {
    case Kind::kBool:
      return {t.scalar->read_bool(ref.ptr)};
    case Kind::kSigned:
      return {t.scalar->read_signed(ref.ptr)};
    case Kind::kUnsigned:
      // The tree has one integer alternative, std::int64_t, so unsigned values are converted to
      // it; 65535 stays 65535.
      return {static_cast<std::int64_t>(t.scalar->read_unsigned(ref.ptr))};
    case Kind::kFloat:
      return {t.scalar->read_float(ref.ptr)};
    case Kind::kText:
      // read_text returns a view into the value, so the text is copied for the tree to own it.
      return {std::string(t.scalar->read_text(ref.ptr))};
    case Kind::kRecord: {
      Node::Entries entries;
      for (const FieldInfo& f : t.record->fields) {
        // Entries get the stored name, so ID with its tag appears as "_id" and Active as "active".
        // Write matches on the same names.
        entries.emplace_back(StoredName(f.name, f.tags), Read(f.Get(ref.ptr)));
      }
      return {std::move(entries)};
    }
    case Kind::kList: {
      // Has to be asked first: size gives 0 both for an absent list and for an empty one, and only
      // the absent one should become an empty Node.
      if (!t.list->present(ref.ptr)) return {};
      std::vector<Node> items;
      for (std::size_t i = 0; i < t.list->size(ref.ptr); ++i) {
        items.push_back(Read({&t.list->element(), t.list->at(ref.ptr, i)}));
      }
      return {std::move(items)};
    }
    case Kind::kMap: {
      if (!t.map->present(ref.ptr)) return {};
      Node::Entries entries;
      ForEachEntry(ref, [&](ConstRef k, ConstRef v) { entries.emplace_back(KeyText(k), Read(v)); });
      return {std::move(entries)};
    }
    case Kind::kPointer:
    case Kind::kOther:
      return {};
  }
  return {};
}

// Writes any value through the erased view only; false when the tree does not fit.
bool Write(MutRef ref, const Node& node) {
  const TypeInfo& t = *ref.type;
  const ScalarOps* s = t.scalar;
  switch (t.kind) {
    case Kind::kBool:
      // std::get throws when the node holds another alternative, so a tree must use the
      // alternative that belongs to the field's kind: a double for a float field, an integer for
      // an enum.
      s->write_bool(ref.ptr, std::get<bool>(node.v));
      return true;
    case Kind::kSigned:
      return s->write_signed(ref.ptr, std::get<std::int64_t>(node.v));
    case Kind::kUnsigned:
      // Reverses the conversion made in Read, after which write_unsigned checks the range of the
      // field's own type.
      return s->write_unsigned(ref.ptr, static_cast<std::uint64_t>(std::get<std::int64_t>(node.v)));
    case Kind::kFloat:
      s->write_float(ref.ptr, std::get<double>(node.v));
      return true;
    case Kind::kText:
      s->write_text(ref.ptr, std::get<std::string>(node.v));
      return true;
    case Kind::kRecord:
      for (const auto& [name, child] : std::get<Node::Entries>(node.v)) {
        // Stays false both when no field has this name and when writing the child failed, so
        // either one ends the write. Fields the tree does not mention keep their values, and those
        // written before a failure are not rolled back.
        bool written = false;
        for (const FieldInfo& f : t.record->fields) {
          if (StoredName(f.name, f.tags) == name) written = Write(f.Get(ref.ptr), child);
        }
        if (!written) return false;
      }
      return true;
    case Kind::kList:
      // Clears old elements first, since append only adds. For an absent node the reset is all
      // that is needed: an optional list ends up absent, a plain one empty.
      t.list->reset(ref.ptr);
      if (std::holds_alternative<std::monostate>(node.v)) return true;
      // Without this, a node with an empty list would leave an optional list absent, as the loop
      // would never call append.
      t.list->make_present(ref.ptr);
      for (const Node& item : std::get<std::vector<Node>>(node.v)) {
        // The child is written completely before the next append, which could move the elements
        // and leave this pointer dangling.
        if (!Write({&t.list->element(), t.list->append(ref.ptr)}, item)) return false;
      }
      return true;
    case Kind::kMap:
      t.map->reset(ref.ptr);
      if (std::holds_alternative<std::monostate>(node.v)) return true;
      t.map->make_present(ref.ptr);
      for (const auto& [key, child] : std::get<Node::Entries>(node.v)) {
        // emplace is null unless the keys are text, so a map written here must have std::string
        // keys.
        if (!Write({&t.map->mapped(), t.map->emplace(ref.ptr, key)}, child)) return false;
      }
      return true;
    case Kind::kPointer:
    case Kind::kOther:
      // PointerOps offers only deref, so there is no way to store through the view.
      return false;
  }
  return false;
}

// These helpers take the exact type of their alternative, so a literal such as "u-1" or 2 is
// converted before it reaches the variant.
Node Text(std::string s) { return {std::move(s)}; }
Node Int(std::int64_t i) { return {i}; }
Node Map(Node::Entries e) { return {std::move(e)}; }
Node List(std::vector<Node> items) { return {std::move(items)}; }

// Record descriptions are constants: ready before any static initialiser runs.
static_assert(detail::RecordTable<fixture::Account>::kFields[1].name == "Data");
static_assert(detail::RecordTable<fixture::Profile>::kFields[0].tags.stored == "_id");

TEST(TypeErasedView, RecordRoundTripsThroughAGenericTree) {
  // Entries compare in order, so the tree follows the declaration order of the fields, and map
  // entries follow the key order of std::map: "email" before "pwd". 0.5 and 2.25 are exact in
  // binary, so passing through float and double loses nothing.
  const Node tree = Map({
      {"_id", Text("u-1")},
      {"active", {true}},
      {"visits", Int(1234567890123)},
      {"ratio", {0.5}},
      {"score", {2.25}},
      {"rank", Int(2)},
      {"bounds", Map({{"low", Int(-7)}, {"high", Int(65535)}})},
      {"accounts", List({Map({{"kind", Text("email")},
                              {"data", Map({{"email", Text("a@b.c")}, {"pwd", Text("h")}})}}),
                         Map({{"kind", Text("phone")}, {"data", {}}})})},
      {"former", List({})},
      {"counters", Map({{"logins", Int(3)}})},
      {"labels", List({Text("x"), Text("y")})},
  });

  fixture::Profile written;
  ASSERT_TRUE(Write(RefOf(written), tree));

  // Former is present and empty while the second account has no Data at all, so the comparison
  // fails if Write confuses the two states.
  fixture::Profile expected{
      "u-1",
      true,
      1234567890123,
      0.5F,
      2.25,
      fixture::Level::kHigh,
      {-7, 65535},
      std::vector<fixture::Account>{
          {"email", std::map<std::string, std::string>{{"email", "a@b.c"}, {"pwd", "h"}}},
          {"phone", std::nullopt}},
      std::vector<fixture::Account>{},
      {{"logins", 3}},
      {"x", "y"}};
  EXPECT_EQ(written, expected);
  // The comparison above checks Write alone; this one checks that Read gives back each entry,
  // including the absent and the empty one.
  EXPECT_EQ(Read(RefOf(written)), tree);
}

TEST(TypeErasedView, AbsentAndEmptyListsStayApart) {
  fixture::Profile p;
  // Index 7 is Accounts. The field's type is fetched by calling a function, and its list ops then
  // work on the address that Get returns.
  const ListOps& list = *TypeOf<fixture::Profile>().record->fields[7].type().list;
  MutRef accounts = TypeOf<fixture::Profile>().record->fields[7].Get(&p);
  EXPECT_FALSE(list.present(accounts.ptr));
  list.make_present(accounts.ptr);
  EXPECT_TRUE(p.Accounts.has_value());
  EXPECT_TRUE(p.Accounts->empty());
  list.reset(accounts.ptr);
  EXPECT_FALSE(p.Accounts.has_value());
}

TEST(TypeErasedView, TruncateDropsTrailingElementsOnly) {
  std::optional<std::vector<std::int32_t>> absent;
  const ListOps& optional_ops = *TypeOf<decltype(absent)>().list;
  optional_ops.truncate(&absent, 0);
  EXPECT_FALSE(absent.has_value());  // an absent list stays absent

  std::vector<std::int32_t> numbers{1, 2, 3};
  const ListOps& ops = *TypeOf<std::vector<std::int32_t>>().list;
  ops.truncate(&numbers, 5);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3}));
  ops.truncate(&numbers, 1);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1}));
  // The extra parentheses stop the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((TypeOf<std::array<std::int32_t, 2>>().list->truncate), nullptr);
}

TEST(TypeErasedView, RecursiveRecordRoundTrips) {
  // The inner reply has an empty list, not an absent node: Replies is a plain vector, which is
  // present at all times and so reads back as a list.
  const Node tree = Map({{"text", Text("a")},
                         {"replies", List({Map({{"text", Text("b")}, {"replies", List({})}})})}});
  fixture::Comment c;
  ASSERT_TRUE(Write(RefOf(c), tree));
  EXPECT_EQ(c, (fixture::Comment{"a", {fixture::Comment{"b", {}}}}));
  EXPECT_EQ(Read(RefOf(c)), tree);
}

TEST(TypeErasedView, IntegersRefuseValuesOutOfTheirRange) {
  std::int8_t small = 0;
  std::uint16_t unsigned_small = 0;
  // 200 is above the std::int8_t maximum of 127, while -100 is within its minimum of -128.
  EXPECT_FALSE(TypeOf<std::int8_t>().scalar->write_signed(&small, 200));
  EXPECT_TRUE(TypeOf<std::int8_t>().scalar->write_signed(&small, -100));
  EXPECT_EQ(small, -100);
  EXPECT_FALSE(TypeOf<std::uint16_t>().scalar->write_unsigned(&unsigned_small, 70000));
  // 70000 exceeds 65535, and the refused write must leave the old 0 untouched instead of storing a
  // wrapped 4464.
  EXPECT_EQ(unsigned_small, 0);
}

TEST(TypeErasedView, KindsAndWidths) {
  struct Case {
    // Holding a reference is fine, as TypeOf returns an object that lasts for the whole process.
    const TypeInfo& type;
    Kind kind;
    std::size_t width;
  };
  const Case cases[] = {
      {TypeOf<bool>(), Kind::kBool, 0},
      {TypeOf<std::int16_t>(), Kind::kSigned, 2},
      {TypeOf<std::uint64_t>(), Kind::kUnsigned, 8},
      {TypeOf<fixture::Level>(), Kind::kUnsigned, 1},
      {TypeOf<float>(), Kind::kFloat, 4},
      {TypeOf<double>(), Kind::kFloat, 8},
      {TypeOf<std::string>(), Kind::kText, 0},
      {TypeOf<fixture::Account>(), Kind::kRecord, 0},
      {TypeOf<std::array<int, 3>>(), Kind::kList, 0},
      {TypeOf<std::map<int, int>>(), Kind::kMap, 0},
      {TypeOf<const fixture::Account*>(), Kind::kPointer, 0},
      {TypeOf<std::shared_ptr<fixture::Account>>(), Kind::kPointer, 0},
      {TypeOf<std::vector<bool>>(), Kind::kOther, 0},
  };
  // The C++ type name is added to the failure text because the cases share the same two checks.
  for (const Case& c : cases) {
    EXPECT_EQ(c.type.kind, c.kind) << c.type.cpp_type->name();
    EXPECT_EQ(c.type.width, c.width) << c.type.cpp_type->name();
  }
  EXPECT_TRUE((TypeOf<std::array<int, 3>>().list->fixed));
  EXPECT_EQ((TypeOf<std::map<int, int>>().map->emplace), nullptr);  // keys are not text
}

TEST(TypeErasedView, PointersDereferenceToTheirRecord) {
  fixture::Account account{"email", std::nullopt};
  const fixture::Account* p = &account;
  const fixture::Account* null = nullptr;
  const PointerOps& ops = *TypeOf<const fixture::Account*>().pointer;
  // The ops take the address of the value, and here the value is itself a pointer, hence &p and
  // not p.
  EXPECT_EQ(ops.deref(&p), &account);
  EXPECT_EQ(ops.deref(&null), nullptr);
  // The pointee is const in the pointer type, yet it resolves to the plain record's TypeInfo.
  EXPECT_EQ(ops.pointee().kind, Kind::kRecord);
}

TEST(TypeErasedView, CopyEqualAndDefault) {
  const TypeInfo& t = TypeOf<fixture::Limits>();
  fixture::Limits a{1, 2};
  std::shared_ptr<const void> copy = t.copy(&a);
  // The copy is a separate object on the heap, so this passes only if equal compares contents and
  // not addresses.
  EXPECT_TRUE(t.equal(copy.get(), &a));
  EXPECT_FALSE(t.is_default(&a));
  fixture::Limits zero;
  // Both members start at 0, so an untouched Limits equals Limits{}, while {1, 2} above does not.
  EXPECT_TRUE(t.is_default(&zero));
}

}  // namespace
}  // namespace platform::reflect
