// The JSON writer of platform/json over records built from the input: texts of any
// bytes, integers, floating point, lists, maps and optionals, nested, under layouts
// of any prefix and indent made of JSON whitespace, with any keys left out. The
// output must parse as JSON (Boost.JSON, strictly) and give back what was written:
// every text as it was, each byte that is not part of valid UTF-8 as U+FFFD; every
// number as the same value; the members in order, the omitted ones gone. A value
// JSON cannot carry (NaN, an infinity) must fail and leave the buffer as it was.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <boost/describe/class.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "fuzz/require.h"
#include "platform/json/writer.h"

namespace fuzzrecords {

struct Leaf {
  std::string Text{};
  std::int64_t Signed = 0;
  std::uint64_t Unsigned = 0;
  double Real = 0;
  float Single = 0;
  bool On = false;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
BOOST_DESCRIBE_STRUCT(Leaf, (), (Text, Signed, Unsigned, Real, Single, On))

struct Node {
  std::string Name{};
  std::vector<Leaf> Leaves{};
  std::map<std::string, std::string> Tags{};
  std::map<std::int32_t, std::vector<std::string>> Numbered{};
  std::optional<std::vector<std::int16_t>> Maybe{};
  friend bool operator==(const Node&, const Node&) = default;
};
BOOST_DESCRIBE_STRUCT(Node, (), (Name, Leaves, Tags, Numbered, Maybe))

}  // namespace fuzzrecords

namespace {

namespace json = boost::json;
using fuzzrecords::Leaf;
using fuzzrecords::Node;

using fuzz::Require;

// `text` with each byte that is not part of a valid UTF-8 sequence (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF) replaced by U+FFFD.
std::string Sanitized(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (at(k) & 0xC0) == 0x80;
      code = code << 6 | (at(k) & 0x3Fu);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF &&
            !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string Text(FuzzedDataProvider& input) { return input.ConsumeRandomLengthString(64); }

// Mostly any finite value; now and then one of the edges, JSON's missing ones included.
template <class F>
F Real(FuzzedDataProvider& input) {
  using limits = std::numeric_limits<F>;
  switch (input.ConsumeIntegralInRange(0, 15)) {
    case 0:
      return limits::quiet_NaN();
    case 1:
      return input.ConsumeBool() ? limits::infinity() : -limits::infinity();
    case 2:
      return -F{0};
    case 3:
      return limits::denorm_min();
    case 4:
      return limits::max();
    case 5:
      return limits::min();
    case 6:
      return static_cast<F>(1e21);
    case 7:
      return static_cast<F>(1e-6);
    default:
      return input.ConsumeFloatingPoint<F>();
  }
}

Leaf MakeLeaf(FuzzedDataProvider& input) {
  Leaf leaf;
  leaf.Text = Text(input);
  leaf.Signed = input.ConsumeIntegral<std::int64_t>();
  leaf.Unsigned = input.ConsumeIntegral<std::uint64_t>();
  leaf.Real = Real<double>(input);
  leaf.Single = Real<float>(input);
  leaf.On = input.ConsumeBool();
  return leaf;
}

Node MakeNode(FuzzedDataProvider& input) {
  Node node;
  node.Name = Text(input);
  for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n)
    node.Leaves.push_back(MakeLeaf(input));
  for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) node.Tags[Text(input)] = Text(input);
  for (int n = input.ConsumeIntegralInRange(0, 2); n > 0; --n) {
    auto& texts = node.Numbered[input.ConsumeIntegral<std::int32_t>()];
    for (int k = input.ConsumeIntegralInRange(0, 2); k > 0; --k) texts.push_back(Text(input));
  }
  if (input.ConsumeBool()) {
    node.Maybe.emplace();
    for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
      node.Maybe->push_back(input.ConsumeIntegral<std::int16_t>());
    }
  }
  return node;
}

// JSON whitespace only, so that the text stays JSON whatever the layout.
std::string Whitespace(FuzzedDataProvider& input) {
  std::string out;
  for (int n = input.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    out += " \t\r\n"[input.ConsumeIntegralInRange(0, 3)];
  }
  return out;
}

struct Check {
  const std::vector<std::string_view>& omit;

  [[nodiscard]] bool Omitted(std::string_view key) const {
    for (const std::string_view o : omit) {
      if (o == key) return true;
    }
    return false;
  }

  // The members of `object` are exactly `expected`, keys given raw, in that order,
  // less the omitted ones; `same` compares each value.
  template <class Pairs, class Same>
  void Members(const json::object& object, const Pairs& expected, Same same) const {
    // Two keys that differ only in bytes that are not UTF-8 become one key; the
    // parser then keeps one member of the two, which is all there is to check.
    std::vector<std::string> keys;
    for (const auto& entry : expected) {
      if (!Omitted(entry.first)) keys.push_back(Sanitized(entry.first));
    }
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
      Require(object.size() < keys.size());
      return;
    }
    auto member = object.begin();
    for (const auto& [key, value] : expected) {
      if (Omitted(key)) continue;
      Require(member != object.end());
      Require(std::string_view(member->key()) == Sanitized(key));
      same(member->value(), value);
      ++member;
    }
    Require(member == object.end());
  }

  void Same(const json::value& got, const std::string& text) const {
    Require(got.is_string() && std::string_view(got.get_string()) == Sanitized(text));
  }
  void Same(const json::value& got, std::int64_t n) const {
    Require((got.is_int64() && got.get_int64() == n) ||
            (got.is_uint64() && n >= 0 && got.get_uint64() == static_cast<std::uint64_t>(n)));
  }
  void Same(const json::value& got, std::uint64_t n) const {
    Require((got.is_uint64() && got.get_uint64() == n) ||
            (got.is_int64() && got.get_int64() >= 0 &&
             static_cast<std::uint64_t>(got.get_int64()) == n));
  }
  void Same(const json::value& got, double x) const {
    // The number's own text is checked apart, by strtod; here only that it is one.
    Require(got.is_number());
    (void)x;
  }

  void Same(const json::value& got, const Leaf& leaf) const {
    Require(got.is_object());
    const json::object& object = got.get_object();
    std::vector<std::pair<std::string, int>> fields{{"Text", 0}, {"Signed", 1}, {"Unsigned", 2},
                                                    {"Real", 3}, {"Single", 4}, {"On", 5}};
    Members(object, fields, [&](const json::value& v, int which) {
      switch (which) {
        case 0:
          return Same(v, leaf.Text);
        case 1:
          return Same(v, leaf.Signed);
        case 2:
          return Same(v, leaf.Unsigned);
        case 3:
          return Same(v, leaf.Real);
        case 4:
          return Same(v, static_cast<double>(leaf.Single));
        default:
          Require(v.is_bool() && v.get_bool() == leaf.On);
      }
    });
  }

  template <class T>
  void SameList(const json::value& got, const std::vector<T>& list) const {
    Require(got.is_array() && got.get_array().size() == list.size());
    for (std::size_t i = 0; i < list.size(); ++i) Same(got.get_array()[i], list[i]);
  }

  void Same(const json::value& got, const Node& node) const {
    Require(got.is_object());
    std::vector<std::pair<std::string, int>> fields{
        {"Name", 0}, {"Leaves", 1}, {"Tags", 2}, {"Numbered", 3}, {"Maybe", 4}};
    Members(got.get_object(), fields, [&](const json::value& v, int which) {
      switch (which) {
        case 0:
          return Same(v, node.Name);
        case 1:
          return SameList(v, node.Leaves);
        case 2: {
          Require(v.is_object());
          return Members(v.get_object(), node.Tags,
                         [&](const json::value& t, const std::string& s) { Same(t, s); });
        }
        case 3: {
          Require(v.is_object());
          // Integer keys in ascending byte order of their text.
          std::map<std::string, const std::vector<std::string>*> by_text;
          for (const auto& [key, texts] : node.Numbered) by_text[std::to_string(key)] = &texts;
          return Members(v.get_object(), by_text,
                         [&](const json::value& t, const std::vector<std::string>* texts) {
                           SameList(t, *texts);
                         });
        }
        default: {
          if (!node.Maybe) return Require(v.is_null());
          std::vector<std::int64_t> wide(node.Maybe->begin(), node.Maybe->end());
          return SameList(v, wide);
        }
      }
    });
  }
};

// A floating-point value written alone reads back as itself, or fails when JSON
// cannot carry it.
template <class F>
void CheckNumber(F x) {
  std::string out = "kept";
  const platform::Error err = platform::json::AppendIndented(out, x, {});
  if (!std::isfinite(x)) {
    Require(static_cast<bool>(err) && out == "kept");
    return;
  }
  Require(!err && out.starts_with("kept"));
  const std::string number = out.substr(4);
  char* end = nullptr;
  if constexpr (sizeof(F) == sizeof(float)) {
    Require(std::strtof(number.c_str(), &end) == x);
  } else {
    Require(std::strtod(number.c_str(), &end) == x);
  }
  Require(end == number.c_str() + number.size());
  boost::system::error_code ec;
  Require(json::parse(number, ec).is_number() && !ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string prefix = Whitespace(input);
  const std::string indent = Whitespace(input);
  std::vector<std::string> omit_storage;
  for (int n = input.ConsumeIntegralInRange(0, 2); n > 0; --n) {
    // A key of the records, or any text.
    static constexpr const char* kKeys[] = {"Text", "Real",  "Single", "Leaves",
                                            "Tags", "Maybe", "Name"};
    omit_storage.push_back(input.ConsumeBool() ? std::string(input.PickValueInArray(kKeys))
                                               : Text(input));
  }
  const std::vector<std::string_view> omit(omit_storage.begin(), omit_storage.end());
  std::vector<Node> nodes;
  for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) nodes.push_back(MakeNode(input));

  bool finite = true;
  for (const Node& node : nodes) {
    for (const Leaf& leaf : node.Leaves) {
      CheckNumber(leaf.Real);
      CheckNumber(leaf.Single);
      // Only what is written counts: a left-out field may hold anything.
      const Check check{omit};
      if (check.Omitted("Leaves")) continue;
      if (!check.Omitted("Real")) finite = finite && std::isfinite(leaf.Real);
      if (!check.Omitted("Single")) finite = finite && std::isfinite(leaf.Single);
    }
  }

  const platform::json::Layout layout{.prefix = prefix, .indent = indent, .omit_keys = omit};
  std::string out = "[prior]";
  const platform::Error err = platform::json::AppendIndented(out, nodes, layout);
  if (!finite) {
    Require(static_cast<bool>(err) && out == "[prior]");
    return 0;
  }
  Require(!err && out.starts_with("[prior]"));
  boost::system::error_code ec;
  const json::value parsed = json::parse(std::string_view(out).substr(7), ec);
  Require(!ec);
  Check{omit}.SameList(parsed, nodes);
  return 0;
}
