// The table of media types by file-name extension: a built-in set for what a web
// front end ships, completed by the machine's /etc/mime.types where it exists.
//
//   TypeByExtension(".html") == "text/html; charset=utf-8"
//   TypeByExtension(".PNG")  == "image/png"        (extensions compare without case)
//   TypeByExtension(".nope") == ""                 (unknown: the caller sniffs)
//
// Text types carry "; charset=utf-8". The built-in entries win over the file, so
// the answers for the common web types do not depend on the machine.
//
// Thread-safety: the default table is built once, on first use, and only read
// afterwards; any thread may call.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::http::fileserver {

class MimeTable {
 public:
  // The built-in entries only.
  MimeTable();

  // Adds the entries of a mime.types file ("type ext ext ...", "#" comments) for
  // extensions that the table lacks.
  void AddMimeTypes(std::istream& in);

  // The media type of `extension` (with its leading "."), or "" when unknown.
  [[nodiscard]] std::string_view TypeOf(std::string_view extension) const;

 private:
  void Add(std::string_view extension, std::string_view type);

  std::unordered_map<std::string, std::string> types_;  // ".ext" in lower case -> type
};

// The process's table: built-in entries and /etc/mime.types.
const MimeTable& DefaultMimeTable();

// The extension of the last element of `path`, from its last "." on ("" when none).
std::string_view ExtensionOf(std::string_view path);

// DefaultMimeTable().TypeOf(extension).
std::string_view TypeByExtension(std::string_view extension);

}  // namespace platform::http::fileserver
