// Samples given to kelvo's Find as JSON text. A text that decodes must give the sample
// that the JSON says, member by member (numbers as 64-bit floating point, the later of
// two members with one name); any other text must be refused with a failure.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "fuzz/require.h"
#include "x/kelvo/query.h"

namespace {

namespace json = boost::json;

using fuzz::Require;

bool SameSample(const json::object& object, const kelvo::M& sample);

bool SameValue(const json::value& expected, const kelvo::Value& value) {
  switch (expected.kind()) {
    case json::kind::null:
      return value.Is<std::nullptr_t>();
    case json::kind::bool_:
      return value.If<bool>() && *value.If<bool>() == expected.get_bool();
    case json::kind::int64:
      return value.If<double>() && *value.If<double>() == static_cast<double>(expected.get_int64());
    case json::kind::uint64:
      return value.If<double>() &&
             *value.If<double>() == static_cast<double>(expected.get_uint64());
    case json::kind::double_:
      // The parser makes NaN of a zero with a huge exponent ("0e400"); it is zero.
      return value.If<double>() &&
             *value.If<double>() ==
                 (std::isnan(expected.get_double()) ? 0.0 : expected.get_double());
    case json::kind::string:
      return value.If<std::string>() &&
             *value.If<std::string>() == std::string_view(expected.get_string());
    case json::kind::array: {
      const auto* list = value.If<kelvo::ValueList>();
      if (!list || list->size() != expected.get_array().size()) return false;
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (!SameValue(expected.get_array()[i], (*list)[i])) return false;
      }
      return true;
    }
    case json::kind::object:
      return value.If<kelvo::M>() && SameSample(expected.get_object(), *value.If<kelvo::M>());
  }
  return false;
}

bool SameSample(const json::object& object, const kelvo::M& sample) {
  std::size_t distinct = 0;
  for (auto member = object.begin(); member != object.end(); ++member) {
    bool later_one = false;
    for (auto next = member + 1; next != object.end(); ++next) {
      later_one = later_one || next->key() == member->key();
    }
    if (later_one) continue;
    ++distinct;
    const auto found = sample.find(std::string(member->key()));
    if (found == sample.end() || !SameValue(member->value(), found->second)) return false;
  }
  return distinct == sample.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvo::Error failure;
  const kelvo::M sample = kelvo::detail::DecodeSample(text, failure);

  boost::system::error_code ec;
  const json::value expected = json::parse(text, ec);
  if (ec || !(expected.is_object() || expected.is_null())) {
    Require(static_cast<bool>(failure) && sample.empty());
    return 0;
  }
  Require(!failure);
  if (expected.is_null()) {
    Require(sample.empty());
  } else {
    Require(SameSample(expected.get_object(), sample));
  }
  return 0;
}
