// The path text a request carries, through the helpers that decide which file it
// names: percent-decoding, the router's canonical form, the static handler's
// cleaning and joining. Each cleaning is idempotent and leaves no
// "." or ".." element and no empty one; escaping and decoding are inverse; and a
// path in the router's canonical form, joined below a root as the static handler
// joins it, never leaves that root.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "fuzz/require.h"
#include "platform/http/fileserver/file_path.h"
#include "platform/http/header_text.h"
#include "platform/http/url.h"

namespace {

namespace http = platform::http;
namespace files = platform::http::fileserver;

using fuzz::Require;

// True when no element of `path` between slashes is empty, "." or "..", but for a
// leading run of ".." in a relative path when `leading_up` allows it.
bool ElementsAreClean(std::string_view path, bool leading_up) {
  if (path.starts_with('/')) path.remove_prefix(1);
  bool in_leading_run = leading_up;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    if (element == ".." && in_leading_run) {
      // allowed
    } else {
      in_leading_run = false;
      if (element.empty() || element == "." || element == "..") return false;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
    if (path.empty()) return true;  // a trailing "/"
  }
  return true;
}

// Beast's iequals would do, but the one of Boost 1.81 reads a byte past the end of
// both texts when they differ in case at the last character.
bool SameButCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The router's canonical form of a URL path.
  const std::string canonical = http::CanonicalPath(text);
  Require(canonical.starts_with('/'));
  Require(http::CanonicalPath(canonical) == canonical);
  Require(http::IsCanonicalPath(canonical));
  Require(http::IsCanonicalPath(text) == (canonical == text));
  Require(ElementsAreClean(canonical, /*leading_up=*/false));

  // Percent-escapes.
  const std::string escaped = http::EscapePath(text);
  Require(http::UnescapePath(escaped) == std::string(text));
  const std::optional<std::string> decoded = http::UnescapePath(text);
  std::string reused = "left over";
  Require(http::UnescapePathTo(text, reused) == decoded.has_value());
  if (decoded) Require(reused == *decoded);

  // The static handler's cleaning of file system paths.
  const std::string cleaned = http::CleanPath(text);
  Require(!cleaned.empty() && http::CleanPath(cleaned) == cleaned);
  Require(cleaned == "." || cleaned == "/" || !cleaned.ends_with('/'));
  if (cleaned != ".") Require(ElementsAreClean(cleaned, /*leading_up=*/!text.starts_with('/')));
  if (!text.empty())
    Require(files::JoinPath("public", text) == http::CleanPath("public/" + std::string(text)));

  // A routed (canonical) path joined below a folder as it stands, as the static
  // handler joins it, needs no cleaning: it names something inside that folder.
  if (http::IsCanonicalPath(text)) {
    std::string joined = "public" + std::string(text);
    if (joined.ends_with('/')) joined.pop_back();
    Require(http::CleanPath(joined) == joined);
    Require(joined == "public" || joined.starts_with("public/"));
  }

  // Header names: canonical once and for all, and the same name without case.
  const std::string key = http::CanonicalHeaderKey(text);
  Require(http::CanonicalHeaderKey(key) == key);
  Require(SameButCase(key, text));
  return 0;
}
