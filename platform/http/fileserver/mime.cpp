/*
 * Resolves a file extension to a media type through a hash map keyed by lower-case extension. The
 * constructor fills the map from the built-in list, and the default table then reads the machine's
 * file into it; since the first entry for an extension stays, that order decides which source
 * wins. Adding and looking up fold case the same way, so the keys meet. Lookups hand out views
 * into the map's strings, valid only while the table lives.
 */
#include "platform/http/fileserver/mime.h"

#include <array>
#include <fstream>
#include <sstream>
#include <utility>

namespace platform::http::fileserver {
namespace {

constexpr auto kBuiltIn = std::to_array<std::pair<std::string_view, std::string_view>>({
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".cjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".apng", "image/apng"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
    {".bmp", "image/bmp"},
    {".wasm", "application/wasm"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".ogv", "video/ogg"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".wav", "audio/wav"},
    {".flac", "audio/flac"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".opus", "audio/ogg"},
    {".vtt", "text/vtt; charset=utf-8"},
});

// Folds ASCII letters only, whatever the locale; other bytes pass through unchanged.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Text types are served as UTF-8 unless the entry names a charset of its own.
std::string WithCharset(std::string_view type) {
  std::string full(type);
  // "text/x-log" gains the suffix, while "image/svg+xml" and a type that already has "charset="
  // stay as they are.
  if (full.starts_with("text/") && full.find("charset=") == std::string::npos) {
    full += "; charset=utf-8";
  }
  return full;
}

}  // namespace

MimeTable::MimeTable() {
  for (const auto& [extension, type] : kBuiltIn) Add(extension, type);
}

void MimeTable::Add(std::string_view extension, std::string_view type) {
  // try_emplace leaves an existing entry untouched, so a repeated extension keeps its first type.
  types_.try_emplace(Lower(extension), WithCharset(type));
}

void MimeTable::AddMimeTypes(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    // Cuts the comment wherever it starts, so entries before a "#" still count.
    if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string type;
    // Skips blank lines and those whose first word has no "/". From "text/x-log log LOG2", the
    // loop below adds ".log" and ".log2".
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    std::string extension;
    while (words >> extension) Add("." + extension, type);
  }
}

std::string_view MimeTable::TypeOf(std::string_view extension) const {
  if (extension.empty()) return {};
  const auto found = types_.find(Lower(extension));
  return found == types_.end() ? std::string_view{} : std::string_view{found->second};
}

const MimeTable& DefaultMimeTable() {
  static const MimeTable table = [] {
    MimeTable built;
    // If the file cannot be opened, the built-in entries stand alone.
    std::ifstream machine("/etc/mime.types");
    if (machine) built.AddMimeTypes(machine);
    return built;
  }();
  return table;
}

std::string_view ExtensionOf(std::string_view path) {
  // Scans backwards and stops at the first "/" or ".": "a/app.js.gz" gives ".gz", "v1.2/readme"
  // gives "", and ".profile" is an extension as a whole.
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string_view TypeByExtension(std::string_view extension) {
  return DefaultMimeTable().TypeOf(extension);
}

}  // namespace platform::http::fileserver
