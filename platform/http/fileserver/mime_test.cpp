/*
 * Checks the built-in types, the merging of a mime.types file, the remembered answer of
 * TypeByExtension and the cutting of extensions from paths. The table tests build their own
 * MimeTable, so the machine's file cannot change what they expect; the tests of TypeByExtension
 * use the shared default table.
 */
#include "platform/http/fileserver/mime.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace platform::http::fileserver {
namespace {

// ".HTML" checks that look-ups ignore case; ".nope" and "" check that an unknown and an empty
// extension both give "".
TEST(MimeTable, KnowsWhatAFrontEndShips) {
  const MimeTable table;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".pdf", "application/pdf"},
      {".xml", "text/xml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".HTML", "text/html; charset=utf-8"},
      {".nope", ""},
      {"", ""},
  };
  for (const auto& [extension, type] : cases) {
    EXPECT_EQ(table.TypeOf(extension), type) << extension;
  }
}

// One line checks each rule: tabs and several extensions, a charset added to a text type, a
// built-in entry that stays, and a first word without "/" that drops its line. ".THG" shows that
// added entries are found without regard to case too.
TEST(MimeTable, MimeTypesFileAddsButDoesNotOverride) {
  MimeTable table;
  std::istringstream file(
      "# a comment\n"
      "application/x-thing\tthing thg   # trailing comment\n"
      "text/x-notes notes\n"
      "text/x-latin1; charset=iso-8859-1 lat\n"
      "application/javascript js\n"
      "not-a-type ext\n");
  table.AddMimeTypes(file);
  EXPECT_EQ(table.TypeOf(".thing"), "application/x-thing");
  EXPECT_EQ(table.TypeOf(".THG"), "application/x-thing");
  EXPECT_EQ(table.TypeOf(".notes"), "text/x-notes; charset=utf-8");
  EXPECT_EQ(table.TypeOf(".js"), "text/javascript; charset=utf-8") << "built-in entry wins";
  EXPECT_EQ(table.TypeOf(".ext"), "");
}

TEST(TypeByExtension, AnswersAsTheDefaultTableWhateverCameBefore) {
  // Asked in turns, with repeats, case changes and unknown or empty extensions in
  // between: every answer is the table's own, never the one remembered from before.
  const std::vector<std::string> extensions = {".html", ".html", ".css",  ".CSS", ".nope",
                                               ".nope", "",      ".html", "",     ".png"};
  for (const std::string& extension : extensions) {
    EXPECT_EQ(TypeByExtension(extension), DefaultMimeTable().TypeOf(extension)) << extension;
  }
  // The built-in entry wins over the machine's file, so the literal type can be expected even from
  // the default table. The second call differs only in case from the extension just remembered.
  EXPECT_EQ(TypeByExtension(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".JS"), "text/javascript; charset=utf-8");
}

// The dot in "v1.2" belongs to a directory and does not count. A name that starts with its only
// dot is all extension, so ".hidden" comes back whole.
TEST(ExtensionOf, TakesTheLastElementsLastDot) {
  EXPECT_EQ(ExtensionOf("public/app.min.js"), ".js");
  EXPECT_EQ(ExtensionOf("public/v1.2/readme"), "");
  EXPECT_EQ(ExtensionOf("/srv/.hidden"), ".hidden");
  EXPECT_EQ(ExtensionOf("noext"), "");
}

}  // namespace
}  // namespace platform::http::fileserver
