// Text samples: a JSON object decoded into an M.
#include <cmath>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "x/kelvo/query.h"

namespace kelvo::detail {

namespace {

Value FromJson(const boost::json::value& json);

M FromJsonObject(const boost::json::object& object) {
  M sample;
  // Of two members with one name the later wins.
  for (const auto& member : object) {
    sample.insert_or_assign(std::string(member.key()), FromJson(member.value()));
  }
  return sample;
}

Value FromJson(const boost::json::value& json) {
  switch (json.kind()) {
    case boost::json::kind::null:
      return nullptr;
    case boost::json::kind::bool_:
      return json.get_bool();
    // Every number is a 64-bit floating-point value, whole numbers too.
    case boost::json::kind::int64:
      return static_cast<double>(json.get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(json.get_uint64());
    case boost::json::kind::double_:
      // Boost.JSON 1.81 reads a zero with an exponent past 308 ("0e400") as NaN; the
      // text names zero, and JSON has no NaN to mean.
      return std::isnan(json.get_double()) ? 0.0 : json.get_double();
    case boost::json::kind::string:
      return std::string_view(json.get_string());
    case boost::json::kind::array: {
      ValueList values;
      values.reserve(json.get_array().size());
      for (const auto& element : json.get_array()) values.push_back(FromJson(element));
      return values;
    }
    case boost::json::kind::object:
      return FromJsonObject(json.get_object());
  }
  return nullptr;
}

}  // namespace

M DecodeSample(std::string_view text, Error& failure) {
  boost::system::error_code ec;
  const boost::json::value json = boost::json::parse(text, ec);
  if (ec) {
    if (!failure) failure = Error(fmt::format("sample text is not valid JSON: {}", ec.message()));
    return {};
  }
  if (json.is_object()) return FromJsonObject(json.get_object());
  if (json.is_null()) return {};
  if (!failure) failure = Error(fmt::format("sample text is not a JSON object: {}", text));
  return {};
}

}  // namespace kelvo::detail
