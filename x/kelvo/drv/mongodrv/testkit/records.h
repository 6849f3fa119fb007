// Records for the driver's tests: every kind of field the codec handles.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/reflect/record.h"
#include "x/kelvo/value.h"

namespace kelvo::mongodrv::testkit {

struct Place {
  std::string City;
  std::int64_t Zip = 0;
  friend bool operator==(const Place&, const Place&) = default;
};
BOOST_DESCRIBE_STRUCT(Place, (), (City, Zip))

struct Item {
  std::string ID;
  std::string Name;
  bool Active = false;
  std::int8_t Small = 0;
  std::int32_t Count = 0;
  std::uint32_t Wide = 0;
  std::uint64_t Big = 0;
  float Ratio = 0;
  double Score = 0;
  Place Home;
  std::vector<std::string> Tags;
  std::optional<std::vector<Place>> Places;
  std::optional<std::map<std::string, std::int32_t>> Marks;
  std::array<std::int32_t, 2> Pair{};
  kelvo::Value Extra;
  friend bool operator==(const Item&, const Item&) = default;
};
BOOST_DESCRIBE_STRUCT(Item, (),
                      (ID, Name, Active, Small, Count, Wide, Big, Ratio, Score, Home, Tags, Places,
                       Marks, Pair, Extra))
PLATFORM_REFLECT_TAGS(Item, {"ID", {.stored = "_id"}}, {"Score", {.stored = "points"}})

// A record that refers to another one instead of holding it.
struct Holder {
  std::shared_ptr<Place> Where;
  friend bool operator==(const Holder&, const Holder&) = default;
};
BOOST_DESCRIBE_STRUCT(Holder, (), (Where))

// Field names longer than the encoder's key buffer.
struct LongNames {
  std::int32_t AFieldNameMuchLongerThanThirtyTwoCharacters = 0;
  std::int32_t Short = 0;
  friend bool operator==(const LongNames&, const LongNames&) = default;
};
BOOST_DESCRIBE_STRUCT(LongNames, (), (AFieldNameMuchLongerThanThirtyTwoCharacters, Short))

}  // namespace kelvo::mongodrv::testkit
