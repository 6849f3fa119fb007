/*
 * Reads a directory into entries and renders them as a page of links. The two public halves meet
 * only in the vector of DirectoryEntry: ReadDirectory fills it in the order the system gives, and
 * DirectoryListing sorts its own copy, so that order never shows. Each name then goes out twice,
 * through UrlPathEscape for the reference and HtmlEscape for the text.
 */
#include "platform/http/fileserver/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/http/html.h"

namespace platform::http::fileserver {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool IsUnescapedInPath(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':  // unreserved
    case '$':
    case '+':
    case ',':
    case ';':
    case '=':  // sub-delimiters without "&"
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

}  // namespace

Error ReadDirectory(UniqueFd dir, std::vector<DirectoryEntry>& entries) {
  const int fd = dir.get();
  UniqueDir stream(::fdopendir(fd));
  if (!stream) return Error(std::strerror(errno));
  // Until here `dir` owns the descriptor, so a failed fdopendir still closes it. `fd` stays usable
  // for fstatat while the stream is open.
  dir.Release();  // closedir closes it now

  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return Error(std::strerror(errno));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    // Some file systems leave the type unknown. A link is not followed, so it counts as no
    // directory, just as with DT_LNK.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      is_directory = ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(status.st_mode);
    }
    entries.push_back({std::string(name), is_directory});
  }
}

std::string DirectoryListing(std::vector<DirectoryEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  std::string page = "<pre>\n";
  for (const DirectoryEntry& entry : entries) {
    const std::string name = entry.is_directory ? entry.name + "/" : entry.name;
    page += "<a href=\"";
    page += UrlPathEscape(name);
    page += "\">";
    page += HtmlEscape(name);
    page += "</a>\n";
  }
  page += "</pre>\n";
  return page;
}

std::string UrlPathEscape(std::string_view segment) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string escaped;
  const std::size_t colon = segment.find(':');
  // npos is the largest value, so a name without "/" passes too: "c:d" becomes "./c:d", while
  // "a/b:c" gets no prefix.
  if (colon != std::string_view::npos && colon < segment.find('/')) escaped = "./";
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnescapedInPath(byte)) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0f];
    }
  }
  return escaped;
}

}  // namespace platform::http::fileserver
