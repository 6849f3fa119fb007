/*
 * Cleans, checks, decodes and encodes URL paths by text rules alone. CleanPath does the lexical
 * work, and CanonicalPath adds the leading slash before it and restores a trailing one after it.
 * IsCanonicalPath checks the same rules without building a string. Decoding and cleaning are
 * separate steps: an escaped dot or slash is ordinary text to the cleaning functions until it has
 * been decoded.
 */
#include "platform/http/url.h"

#include <array>
#include <string_view>

namespace platform::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The slash is kept, so a whole path can be escaped in one go. The percent sign is not, so a
// literal one becomes %25 and survives decoding.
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
  // The bound is inclusive so that the empty element after a trailing slash is visited too: for
  // "/a/" the last round has start and end both at 3, which the test for "//" lets pass.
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
  // Built in place, a ".." cutting the output back to its previous "/": no list of
  // elements and a single allocation.
  const bool rooted = path.starts_with('/');
  std::string clean;
  clean.reserve(path.size() + 1);
  if (rooted) clean.push_back('/');
  const std::size_t base = clean.size();  // a ".." never removes the root
  // Output up to this length can't be cut by a later "..". For "../a/../.." the mark stands at 2:
  // the second ".." cuts "../a" back to "..", and the third finds nothing to remove and is
  // appended, giving "../..".
  std::size_t kept_dotdots = base;        // nor the ".." that lead a relative path
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(begin, end - begin);
    begin = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (clean.size() > kept_dotdots) {
        const std::size_t slash = clean.rfind('/');
        // Cuts the last element together with its slash, "a/b" to "a", but never below base: "/a"
        // goes back to "/", and a lone "a" to the empty string.
        clean.resize(slash == std::string::npos || slash < base ? base : slash);
        continue;
      }
      if (rooted) continue;  // above the root is the root
      if (clean.size() > base) clean += '/';
      clean += "..";  // a relative path may climb above its start
      kept_dotdots = clean.size();
      continue;
    }
    if (clean.size() > base) clean += '/';
    clean += element;
  }
  // Nothing is left when every element was dropped or cancelled, as in "a/..".
  if (clean.size() == base) return rooted ? "/" : ".";
  return clean;
}

std::string CanonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted;
  if (!path.starts_with('/')) {
    rooted = "/";
    rooted += path;
    // The view now points into rooted, which is declared outside the block so that it outlives the
    // calls below.
    path = rooted;
  }
  std::string clean = CleanPath(path);
  // CleanPath drops a trailing slash, so it is put back here; the root already ends in one and
  // must not become "//".
  if (path.back() == '/' && clean != "/") clean += '/';
  return clean;
}

// The output is cleared before the input is read, so escaped must not view out's own storage.
// After a failure out may hold the part decoded so far. Decoding is a single pass: "%252F" gives
// "%2F", not a slash.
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
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 reaches it, so it is
    // refused before any read past the end.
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
    // Where char is signed, a byte from 0x80 up would be negative and index outside the table. As
    // unsigned, 0xE9 gives 14 and 9, so "%E9".
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4U];
    out += kHex[byte & 0xFU];
  }
  return out;
}

}  // namespace platform::http
