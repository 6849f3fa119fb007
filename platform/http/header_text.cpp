#include "platform/http/header_text.h"

#include <array>
#include <string_view>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace platform::http {
namespace {

// A table: every field name of every answer is checked a character at a time.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

bool IsTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

}  // namespace

void AppendCanonicalHeaderKey(std::string& out, std::string_view name) {
  // Appended whole, then fixed in place: one append instead of one per character
  // (this runs for every field of every answer).
  const std::size_t at = out.size();
  out += name;
  for (const char c : name) {
    if (!IsTokenChar(c)) return;
  }
  bool upper = true;
  for (std::size_t i = at; i < out.size(); ++i) {
    char& ch = out[i];
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    upper = ch == '-';
  }
}

namespace {

// Beast's spelling of each field it knows beside the canonical one, made once: most
// answer fields are set by their enum, so their names come from here rather than being
// canonicalised a character at a time for every answer.
struct FieldNames {
  std::string_view beast;
  std::string canonical;
};

const std::vector<FieldNames>& KnownFieldNames() {
  using boost::beast::http::field;
  static const std::vector<FieldNames> table = [] {
    std::vector<FieldNames> names(static_cast<std::size_t>(field::xref) + 1);
    for (std::size_t i = 1; i < names.size(); ++i) {
      const std::string_view beast = boost::beast::http::to_string(static_cast<field>(i));
      names[i] = {beast, CanonicalHeaderKey(beast)};
    }
    return names;
  }();
  return table;
}

}  // namespace

void AppendCanonicalFieldName(std::string& out, boost::beast::http::field known,
                              std::string_view name) {
  // Telling a name set by its enum from one spelled otherwise costs one comparison.
  const std::vector<FieldNames>& table = KnownFieldNames();
  const auto index = static_cast<std::size_t>(known);
  if (known != boost::beast::http::field::unknown && index < table.size() &&
      name == table[index].beast) {
    out += table[index].canonical;
  } else {
    AppendCanonicalHeaderKey(out, name);
  }
}

void AppendCanonicalFieldName(std::string& out, boost::beast::http::field known) {
  const std::vector<FieldNames>& table = KnownFieldNames();
  const auto index = static_cast<std::size_t>(known);
  if (known != boost::beast::http::field::unknown && index < table.size()) {
    out += table[index].canonical;
  }
}

bool HasToken(std::string_view list, std::string_view token) {
  for (const auto part : boost::beast::http::token_list{list}) {
    if (boost::beast::iequals(part, token)) return true;
  }
  return false;
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  AppendCanonicalHeaderKey(out, name);
  return out;
}

}  // namespace platform::http
