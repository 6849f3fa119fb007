#include "platform/http/url.h"

#include <array>
#include <string_view>
#include <vector>

namespace platform::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

bool KeptInPath(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsCanonicalPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Look at every element between two slashes (the last one ends at the end).
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") return false;
    if (element.empty() && end != path.size()) return false;  // "//"
    start = end + 1;
  }
  return true;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  // Elements of the result, as views into `path`; ".." pops, "." and "" vanish.
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (const std::string_view element : elements) {
    out += '/';
    out += element;
  }
  if (out.empty() || path.back() == '/') out += '/';
  return out;
}

bool UnescapePathTo(std::string_view escaped, std::string& out) {
  out.clear();
  if (escaped.find('%') == std::string_view::npos) {
    out.assign(escaped);
    return true;
  }
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out += escaped[i];
      continue;
    }
    if (i + 2 >= escaped.size()) return false;
    const int high = HexValue(escaped[i + 1]);
    const int low = HexValue(escaped[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::optional<std::string> UnescapePath(std::string_view escaped) {
  std::string out;
  if (!UnescapePathTo(escaped, out)) return std::nullopt;
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    if (KeptInPath(c)) {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4U];
    out += kHex[byte & 0xFU];
  }
  return out;
}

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

void AppendCanonicalFieldName(std::string& out, boost::beast::http::field known,
                              std::string_view name) {
  using boost::beast::http::field;
  // Most answer fields are set by their enum; the table saves about 1,000 of the
  // 18,400 instructions of a small file's answer (callgrind).
  static const std::vector<std::string> canonical = [] {
    std::vector<std::string> names(static_cast<std::size_t>(field::xref) + 1);
    for (std::size_t i = 1; i < names.size(); ++i) {
      names[i] = CanonicalHeaderKey(boost::beast::http::to_string(static_cast<field>(i)));
    }
    return names;
  }();
  if (known != field::unknown && name == std::string_view(boost::beast::http::to_string(known))) {
    out += canonical[static_cast<std::size_t>(known)];
  } else {
    AppendCanonicalHeaderKey(out, name);
  }
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  AppendCanonicalHeaderKey(out, name);
  return out;
}

}  // namespace platform::http
