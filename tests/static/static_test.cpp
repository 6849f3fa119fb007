// The front end in production, end to end: the real server binary in a temporary
// working directory whose "public" holds a small fixture, asked over real sockets.
// Each table row is one request and the answer it must get (RFC 7232 for the
// conditional rows, RFC 7233 for the range rows).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/product_server.h"

namespace static_test {
namespace {

namespace fs = std::filesystem;
using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::Process;

// Every fixture file carries this modification time: 2024-05-01 09:30:00 UTC.
constexpr std::time_t kModified = 1714555800;
// The same instant as kModified, written as an HTTP date. The two must change together: the
// fixture is stamped with the number, while the rows compare the header with this text.
constexpr std::string_view kLastModified = "Wed, 01 May 2024 09:30:00 GMT";
// One second either side of kLastModified, the smallest step an HTTP date can express, so the
// conditional rows test the comparison right at its edge.
constexpr std::string_view kEarlier = "Wed, 01 May 2024 09:29:59 GMT";
constexpr std::string_view kLater = "Wed, 01 May 2024 09:30:01 GMT";

constexpr std::string_view kIndex = "<!doctype html><title>entry</title>\n";
// A byte's offset can be read off its character: 0 to 9 stand for themselves and a to j are 10 to
// 19. Bytes 17-19 are therefore "hij", which is what the range rows expect.
constexpr std::string_view kDigits = "0123456789abcdefghij";  // 20 bytes
constexpr std::uint64_t kBigSize = 64ULL << 20;
// 48 MiB into a 64 MiB file, so the mark has long runs of zeros on both sides, and a wrong offset
// in streaming or in a deep range shows up as zeros.
constexpr std::uint64_t kMarkAt = 48ULL << 20;
constexpr std::string_view kMark = "DEEP-INSIDE";

// An existing file is truncated and rewritten in place, so it keeps its inode, its hard links and
// its mode; the tests that change a served file depend on that. The stream closes on return, so
// the bytes have left its buffer before the caller sends a request.
void WriteFile(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Sets access and modification time to the whole second. AT_SYMLINK_NOFOLLOW stamps a link itself,
// so stamping linked.txt does not reach through to outside.txt. A failed ASSERT returns from this
// helper and marks the test failed, but the caller goes on.
void SetModified(const fs::path& path) {
  const timespec times[2] = {{kModified, 0}, {kModified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

fs::path MakeTemporaryDirectory() {
  // A string and not a path, because mkdtemp writes the name it chose over the six X characters in
  // place and needs a mutable buffer.
  std::string name = (fs::temp_directory_path() / "static_test.XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name;
}

struct ServerOptions {
  bool with_entry_page = true;
  // Run the server as the unprivileged user "nobody" (through setpriv), for a test
  // that runs as root and so could read a file of mode 000 itself.
  bool as_nobody = false;
};

// One absolute path serves both the check in StaticUnreadable and the start of the server, so the
// program that was found is the one that is run.
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// A working directory with "public" and the server started in it.
class StaticServer {
 public:
  // Builds the whole fixture first, then stamps the times, then starts the server. Stamping has to
  // follow the writes, since each write or new directory entry moves a modification time to the
  // present.
  explicit StaticServer(ServerOptions options = {}) : dir_(MakeTemporaryDirectory()) {
    const bool with_entry_page = options.with_entry_page;
    const fs::path pub = dir_ / "public";
    fs::create_directories(pub / "sub");
    fs::create_directories(pub / "dir" / "inner");
    if (with_entry_page) WriteFile(pub / "index.html", kIndex);
    WriteFile(pub / "site.css", "body { color: red }\n");
    WriteFile(pub / "app.js", "console.log(1);\n");
    WriteFile(pub / "page", "<html><body>no extension</body></html>\n");
    // The length is given because the data begins with a NUL byte: built from the literal alone,
    // the string would end there and be empty.
    WriteFile(pub / "data", std::string("\x00\x01\x02\x03\xfe\xff", 6));
    WriteFile(pub / "digits.txt", kDigits);
    WriteFile(pub / "sub" / "index.html", "sub index\n");
    WriteFile(pub / "dir" / "a b.txt", "spaced\n");
    // This name needs escaping in two ways in a listing: percent-encoding in the link
    // (x%26%3Cy%3E.txt) and character references in the visible text (x&amp;&lt;y&gt;.txt).
    WriteFile(pub / "dir" / "x&<y>.txt", "marked up\n");
    WriteFile(pub / "secret.txt", "hidden\n");
    // Mode 000 takes away reading and writing but not ownership, so this process can still set the
    // file's times below and remove it at the end.
    fs::permissions(pub / "secret.txt", fs::perms::none);
    WriteFile(dir_ / "outside.txt", "outside the root\n");
    // The target is resolved from the directory that holds the link, so "../outside.txt" in
    // "public" leads to the file written just above, outside the served root.
    fs::create_symlink("../outside.txt", pub / "linked.txt");
    {
      // Sparse: 64 MiB on disk in a few blocks, with a mark deep inside.
      std::ofstream big(pub / "big.bin", std::ios::binary);
      big.seekp(static_cast<std::streamoff>(kMarkAt));
      big.write(kMark.data(), static_cast<std::streamsize>(kMark.size()));
    }
    // The stream was closed at the end of its block, so the mark is already in the file. This
    // extends it with zeros from the end of the mark to the full 64 MiB.
    fs::resize_file(pub / "big.bin", kBigSize);
    // Directories are visited as well as files, because listings carry a Last-Modified too. The
    // iterator does not yield "public" itself, which is why it gets a call of its own after the
    // loop.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(pub)) {
      SetModified(entry.path());
    }
    SetModified(pub);

    testing_support::ProductOptions product{
        .env = {{"DEMOPWD", "demo-password"}, {"ADMINPWD", "admin-password"}},
        .working_directory = dir_,
    };
    if (options.as_nobody) {
      // mkdtemp creates the directory with mode 0700. A server running as another user could not
      // enter it or reach "public" without read and search permission for group and others.
      fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                fs::perms::group_read | fs::perms::others_read);
      product.wrapper = kSetpriv;
      // The user, the group and the supplementary groups are all replaced, so no group of the
      // starting process stays with the server and lends it access.
      product.wrapper_args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    server_ = std::make_unique<testing_support::ProductServer>(std::move(product));
  }

  ~StaticServer() {
    // The server must be gone before its working directory is deleted, and members are destroyed
    // after this body has run, hence the explicit reset. The error_code overload keeps a failed
    // removal from throwing out of a destructor, which would end the test program.
    server_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;
  StaticServer(StaticServer&&) = delete;
  StaticServer& operator=(StaticServer&&) = delete;

  [[nodiscard]] int port() const { return server_->port(); }
  [[nodiscard]] const fs::path& dir() const { return dir_; }
  [[nodiscard]] fs::path pub() const { return dir_ / "public"; }
  // Const, yet it hands out a mutable Process: a const unique_ptr does not make its pointee const.
  // That lets tests hold a const StaticServer and still query its process.
  [[nodiscard]] Process& process() const { return server_->process(); }

 private:
  fs::path dir_;
  std::unique_ptr<testing_support::ProductServer> server_;
};

// One server and one fixture directory serve all tests of this suite. A test that adds something
// to "public" therefore removes it again, or later tests would meet it in place of the fallback
// page.
class StaticTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<StaticServer>(); }
  // Stops the server and deletes its directory as soon as the suite ends, instead of leaving both
  // to the destruction of statics at program exit.
  static void TearDownTestSuite() { server_.reset(); }
  // Nothing goes to standard error, a sanitizer's report included.
  void TearDown() override { EXPECT_EQ(server_->process().Stderr(), ""); }

  static HttpResponse Get(std::string_view method, std::string_view target,
                          const std::vector<std::string>& headers = {}) {
    return HttpRequest(server_->port(), method, target, headers);
  }

  static std::unique_ptr<StaticServer> server_;
};

std::unique_ptr<StaticServer> StaticTest::server_;

// A header the answer must carry with this value, or (nullopt) must not carry.
struct Expected {
  std::string name;
  std::optional<std::string> value;
};

// The rows are filled by position, so the order of the fields is part of the table: inserting or
// swapping a field means changing every row. An empty expected_headers checks no header.
struct Case {
  std::string name;
  std::string method;
  std::string target;
  std::vector<std::string> headers;
  int status;
  std::vector<Expected> expected_headers;
  // An empty string is a real expectation, as for HEAD and 304, and differs from nullopt.
  std::optional<std::string> body;  // nullopt: not checked
};

const std::string kHtml = "text/html; charset=utf-8";
const std::string kPlain = "text/plain; charset=utf-8";
// A std::string copy of the view, so that rows can write "If-Modified-Since: " + kLm; a
// string_view has to be converted first, as the rows with kEarlier and kLater do.
const std::string kLm(kLastModified);

std::vector<Case> Cases() {
  const std::string index(kIndex);
  // Shared by the error rows: each plain-text error must carry this header together with the
  // text/plain type below.
  const Expected nosniff{"X-Content-Type-Options", "nosniff"};
  const Expected plain{"Content-Type", kPlain};
  // The index and directory redirects are relative to the requested path: "./" asked from
  // /x/index.html means /x/, and "sub/" asked from /sub means /sub/. They therefore hold for any
  // depth, while the canonical-path redirect is absolute. The DELETE row comes before the range
  // rows, which read the same file and would fail had it been removed.
  return {
      // Entry page and the single-page fallback.
      {"root is the entry page",
       "GET",
       "/",
       {},
       200,
       {{"Content-Type", kHtml},
        {"Last-Modified", kLm},
        {"Accept-Ranges", "bytes"},
        {"Content-Length", std::to_string(index.size())}},
       index},
      {"client-side route", "GET", "/users/7", {}, 200, {{"Content-Type", kHtml}}, index},
      {"api with slash is front end", "GET", "/api/", {}, 200, {}, index},
      {"apis is front end", "GET", "/apis", {}, 200, {}, index},
      {"below api is front end", "GET", "/api/x", {}, 200, {}, index},
      {"query plays no part", "GET", "/users/7?tab=2", {}, 200, {}, index},
      {"a link under the root is followed",
       "GET",
       "/linked.txt",
       {},
       200,
       {},
       "outside the root\n"},

      // Redirects.
      {"index.html goes to ./", "GET", "/index.html", {}, 301, {{"Location", "./"}}, ""},
      {"index.html keeps the query",
       "GET",
       "/index.html?a=1&b",
       {},
       301,
       {{"Location", "./?a=1&b"}},
       ""},
      {"missing x/index.html goes to ./ too",
       "GET",
       "/x/index.html",
       {},
       301,
       {{"Location", "./"}},
       ""},
      {"directory without slash", "GET", "/sub", {}, 301, {{"Location", "sub/"}}, ""},
      {"directory without slash keeps the query",
       "GET",
       "/dir?q=1",
       {},
       301,
       {{"Location", "dir/?q=1"}},
       ""},
      {"canonical path first",
       "GET",
       "/x/../site.css",
       {},
       301,
       {{"Location", "/site.css"}},
       std::nullopt},

      // Directories.
      {"directory index", "GET", "/sub/", {}, 200, {{"Content-Type", kHtml}}, "sub index\n"},
      {"directory listing",
       "GET",
       "/dir/",
       {},
       200,
       {{"Content-Type", kHtml}, {"Last-Modified", kLm}},
       "<pre>\n<a href=\"a%20b.txt\">a b.txt</a>\n<a href=\"inner/\">inner/</a>\n"
       "<a href=\"x%26%3Cy%3E.txt\">x&amp;&lt;y&gt;.txt</a>\n</pre>\n"},
      {"listing not modified", "GET", "/dir/inner/", {"If-Modified-Since: " + kLm}, 304, {}, ""},
      {"empty listing", "POST", "/dir/inner/", {}, 200, {}, "<pre>\n</pre>\n"},
      {"escaped name", "GET", "/dir/a%20b.txt", {}, 200, {{"Content-Type", kPlain}}, "spaced\n"},

      // Content types.
      {"css by extension",
       "GET",
       "/site.css",
       {},
       200,
       {{"Content-Type", "text/css; charset=utf-8"}},
       "body { color: red }\n"},
      {"js by extension",
       "GET",
       "/app.js",
       {},
       200,
       {{"Content-Type", "text/javascript; charset=utf-8"}},
       std::nullopt},
      {"html sniffed", "GET", "/page", {}, 200, {{"Content-Type", kHtml}}, std::nullopt},
      {"binary sniffed",
       "GET",
       "/data",
       {},
       200,
       {{"Content-Type", "application/octet-stream"}},
       std::string("\x00\x01\x02\x03\xfe\xff", 6)},

      // Errors.
      {"CONNECT with dots",
       "CONNECT",
       "/sub/../site.css",
       {},
       400,
       {plain, nosniff},
       "invalid URL path\n"},
      {"CONNECT with dots leaving the root",
       "CONNECT",
       "/../../etc/passwd",
       {},
       400,
       {plain, nosniff},
       "invalid URL path\n"},
      {"path through a file",
       "GET",
       "/site.css/x",
       {},
       404,
       {plain, nosniff},
       "404 page not found\n"},
      {"NUL does not cut the name short",
       "GET",
       "/site.css%00.png",
       {},
       500,
       {plain, nosniff},
       "500 Internal Server Error\n"},

      // Methods.
      {"HEAD has headers only",
       "HEAD",
       "/site.css",
       {},
       200,
       {{"Content-Length", "20"}, {"Content-Type", "text/css; charset=utf-8"}},
       ""},
      {"POST to a file", "POST", "/site.css", {}, 200, {}, "body { color: red }\n"},
      {"DELETE to a file", "DELETE", "/digits.txt", {}, 200, {}, std::string(kDigits)},

      // Ranges.
      {"one range",
       "GET",
       "/digits.txt",
       {"Range: bytes=2-5"},
       206,
       {{"Content-Range", "bytes 2-5/20"},
        {"Content-Length", "4"},
        {"Accept-Ranges", "bytes"},
        {"Content-Type", kPlain}},
       "2345"},
      {"suffix range",
       "GET",
       "/digits.txt",
       {"Range: bytes=-3"},
       206,
       {{"Content-Range", "bytes 17-19/20"}},
       "hij"},
      {"open range past the end is cut",
       "GET",
       "/digits.txt",
       {"Range: bytes=18-99"},
       206,
       {{"Content-Range", "bytes 18-19/20"}},
       "ij"},
      {"malformed range",
       "GET",
       "/digits.txt",
       {"Range: bytes=5-1"},
       416,
       {{"Content-Range", std::nullopt}, nosniff},
       std::nullopt},
      {"other unit", "GET", "/digits.txt", {"Range: lines=1-2"}, 416, {}, std::nullopt},
      {"no overlap",
       "GET",
       "/digits.txt",
       {"Range: bytes=20-30"},
       416,
       {{"Content-Range", "bytes */20"}},
       std::nullopt},
      {"ranges longer than the file",
       "GET",
       "/digits.txt",
       {"Range: bytes=0-15,5-19"},
       200,
       {{"Content-Range", std::nullopt}, {"Content-Length", "20"}},
       std::string(kDigits)},
      {"range on POST", "POST", "/digits.txt", {"Range: bytes=0-0"}, 206, {}, "0"},
      {"range on HEAD",
       "HEAD",
       "/digits.txt",
       {"Range: bytes=0-1"},
       206,
       {{"Content-Length", "2"}, {"Content-Range", "bytes 0-1/20"}},
       ""},
      {"If-Range with the modification time",
       "GET",
       "/digits.txt",
       {"Range: bytes=0-1", "If-Range: " + kLm},
       206,
       {},
       "01"},
      {"If-Range with another date",
       "GET",
       "/digits.txt",
       {"Range: bytes=0-1", "If-Range: " + std::string(kLater)},
       200,
       {},
       std::string(kDigits)},
      {"If-Range with an entity tag",
       "GET",
       "/digits.txt",
       {"Range: bytes=0-1", "If-Range: \"abc\""},
       200,
       {},
       std::string(kDigits)},

      // Conditional requests.
      {"not modified since",
       "GET",
       "/site.css",
       {"If-Modified-Since: " + kLm},
       304,
       {{"Last-Modified", kLm}, {"Content-Type", std::nullopt}},
       ""},
      {"modified since",
       "GET",
       "/site.css",
       {"If-Modified-Since: " + std::string(kEarlier)},
       200,
       {},
       std::nullopt},
      {"If-Modified-Since on POST is ignored",
       "POST",
       "/site.css",
       {"If-Modified-Since: " + std::string(kLater)},
       200,
       {},
       std::nullopt},
      {"If-Modified-Since in asctime form",
       "GET",
       "/site.css",
       {"If-Modified-Since: Wed May  1 09:30:00 2024"},
       304,
       {},
       ""},
      {"If-None-Match * on GET", "GET", "/site.css", {"If-None-Match: *"}, 304, {}, ""},
      {"If-None-Match * on PUT", "PUT", "/site.css", {"If-None-Match: *"}, 412, {}, ""},
      {"If-None-Match tag hides If-Modified-Since",
       "GET",
       "/site.css",
       {"If-None-Match: \"x\"", "If-Modified-Since: " + std::string(kLater)},
       200,
       {},
       std::nullopt},
      {"If-Match tag fails", "GET", "/site.css", {"If-Match: \"x\""}, 412, {}, ""},
      {"If-Match * passes", "GET", "/site.css", {"If-Match: *"}, 200, {}, std::nullopt},
      {"If-Unmodified-Since earlier fails",
       "POST",
       "/site.css",
       {"If-Unmodified-Since: " + std::string(kEarlier)},
       412,
       {},
       ""},
      {"If-Unmodified-Since same second passes",
       "GET",
       "/site.css",
       {"If-Unmodified-Since: " + kLm},
       200,
       {},
       std::nullopt},
  };
}

// The rows change nothing in the fixture, so each can be read alone. The checks are EXPECT and not
// ASSERT, which lets the remaining rows run after one fails; the trace line tells which row a
// failure belongs to.
TEST_F(StaticTest, AnswersEveryRowOfTheTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name + ": " + c.method + " " + c.target);
    const HttpResponse r = Get(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    for (const Expected& e : c.expected_headers) {
      // Both sides are optional, so one comparison covers both kinds of expectation: a value must
      // match exactly, and nullopt equals nullopt only when the header is absent.
      EXPECT_EQ(r.Header(e.name), e.value) << "header " << e.name;
    }
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
    }
  }
}

TEST_F(StaticTest, SeveralRangesComeAsMultipartByteranges) {
  // Two ranges of 2 + 3 = 5 bytes, well below the file's 20, so they are worth sending as parts.
  // The blank after the comma must be accepted as well.
  const HttpResponse r = Get("GET", "/digits.txt", {"Range: bytes=0-1, 10-12"});
  ASSERT_EQ(r.status, 206);
  // A missing header becomes an empty string, which then fails the prefix check below with a
  // readable message.
  const std::string type = r.Header("Content-Type").value_or("");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  // The boundary is taken from the answer, so the body can be compared byte for byte. The first
  // delimiter has no CRLF before it, each later one has, and the last ends in "--" and a CRLF.
  const std::string expected = "--" + boundary +
                               "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: " + kPlain +
                               "\r\n\r\n01\r\n--" + boundary +
                               "\r\nContent-Range: bytes 10-12/20\r\nContent-Type: " + kPlain +
                               "\r\n\r\nabc\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body, expected);
  // The announced length covers delimiters and part headers, not just the five bytes of the
  // ranges.
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(expected.size()));
  EXPECT_FALSE(r.chunked);

  const HttpResponse again = Get("GET", "/digits.txt", {"Range: bytes=0-1, 10-12"});
  EXPECT_NE(again.Header("Content-Type"), type) << "the boundary is made afresh per answer";
}

TEST_F(StaticTest, AnswersFollowOneAnotherOnOneConnection) {
  // Each answer's framing must be exact, or the next one on the connection is garbled.
  HttpConnection connection(server_->port());
  // The sequence mixes the ways an answer can end: a length without a body (HEAD), no body at all
  // (304), multipart, a listing, redirects and an error. A byte too many or too few in one would
  // be read as part of the next status line.
  EXPECT_EQ(connection.Request("HEAD", "/digits.txt").status, 200);
  EXPECT_EQ(connection.Request("GET", "/digits.txt", {"If-None-Match: *"}).status, 304);
  EXPECT_EQ(connection.Request("GET", "/digits.txt", {"Range: bytes=0-0,2-2"}).status, 206);
  EXPECT_EQ(connection.Request("HEAD", "/digits.txt", {"Range: bytes=0-0,2-2"}).status, 206);
  EXPECT_EQ(connection.Request("GET", "/dir/").status, 200);
  EXPECT_EQ(connection.Request("GET", "/dir").status, 301);
  EXPECT_EQ(connection.Request("GET", "/nope/index.html").status, 301);
  EXPECT_EQ(connection.Request("GET", "/digits.txt", {"Range: bytes=9-1"}).status, 416);
  // The request body has to be consumed or skipped by the server before it parses on; otherwise
  // these words would be taken for the next request line, and the range request that follows would
  // fail.
  EXPECT_EQ(
      connection.Request("POST", "/digits.txt", {}, "a body the responder leaves unread").body,
      kDigits);
  EXPECT_EQ(connection.Request("GET", "/digits.txt", {"Range: bytes=-2"}).body, "ij");
}

// Whether this process can read a file of mode 000, as root can.
bool ReadsUnreadableFiles(const fs::path& file) {
  // Tries to open the file instead of looking at user id or mode, because a capability can grant
  // the access to a process that is not root.
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A server to which a file of mode 000 is unreadable: started as "nobody" when this
// process is root. The test is skipped where that cannot be arranged.
class StaticUnreadable : public ::testing::Test {
 protected:
  // There are two cases. As root, the server is started as "nobody", which needs setpriv.
  // Otherwise the server has the rights of this process, so an attempt to read the file here tells
  // what the server could do. When SetUp skips, googletest does not run the test body, so the
  // tests may dereference server_ unchecked.
  void SetUp() override {
    const bool privileged = ::geteuid() == 0;
    if (privileged && ::access(kSetpriv, X_OK) != 0) {
      GTEST_SKIP() << "running as root, and without setpriv the server cannot be started as "
                      "an unprivileged user, so a file of mode 000 would be readable to it";
    }
    // A fresh server for each test, since one of them changes the mode of a fixture file. It is
    // built in place because StaticServer can be neither copied nor moved.
    server_.emplace(ServerOptions{.as_nobody = privileged});
    if (!privileged && ReadsUnreadableFiles(server_->pub() / "secret.txt")) {
      GTEST_SKIP() << "this process may read a file of mode 000 without being root, and so "
                      "may the server";
    }
  }

  std::optional<StaticServer> server_;
};

TEST_F(StaticUnreadable, UnreadableFileIsForbidden) {
  const StaticServer& server = *server_;
  // secret.txt has mode 000 from the start, so this is the refusal of a file the server has not
  // been able to open before.
  const HttpResponse r = HttpRequest(server.port(), "GET", "/secret.txt");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "403 Forbidden\n");
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.Header("Content-Type"), kPlain);
  EXPECT_EQ(HttpRequest(server.port(), "GET", "/site.css").status, 200)
      << "a readable file beside it must be served, or the 403 is not the file's own";
}

// A file served several times and then made unreadable is refused at once, as a first
// request for it would be, whatever the server keeps of files it served.
TEST_F(StaticUnreadable, AServedFileMadeUnreadableIsForbiddenAtOnce) {
  const StaticServer& server = *server_;
  HttpConnection connection(server.port());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(connection.Request("GET", "/site.css").status, 200);
  // Changing the mode leaves the file's size and modification time as they were, so a check of
  // those two alone would not notice that access was withdrawn.
  fs::permissions(server.pub() / "site.css", fs::perms::none);
  const HttpResponse refused = connection.Request("GET", "/site.css");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "403 Forbidden\n");
  // Others get read permission too, because the server may run as a different user than the file's
  // owner. The last request shows that the refusal is not remembered either.
  fs::permissions(server.pub() / "site.css",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(connection.Request("GET", "/site.css").status, 200);
}

TEST_F(StaticTest, LargeFileIsStreamedWhole) {
  HttpConnection connection(server_->port(), "127.0.0.1", std::chrono::seconds(60));
  const HttpResponse whole = connection.Request("GET", "/big.bin");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(kBigSize));
  ASSERT_EQ(whole.body.size(), kBigSize);
  EXPECT_EQ(whole.body.substr(kMarkAt, kMark.size()), kMark);
  // Finds the first byte that is not zero, which checks all 48 MiB before the mark in one step.
  EXPECT_EQ(whole.body.find_first_not_of('\0'), kMarkAt) << "bytes before the mark are holes";

  // The range takes three zeros on each side of the mark. Both ends are inclusive, hence + 2 and
  // not + 3 at the upper end: 3 before, 11 of the mark and 3 after make 17 bytes. An offset wrong
  // by one would shift the mark within them.
  const std::uint64_t from = kMarkAt - 3;
  const std::uint64_t to = kMarkAt + kMark.size() + 2;
  const HttpResponse deep = connection.Request(
      "GET", "/big.bin", {"Range: bytes=" + std::to_string(from) + "-" + std::to_string(to)});
  ASSERT_EQ(deep.status, 206);
  EXPECT_EQ(deep.Header("Content-Range"), "bytes " + std::to_string(from) + "-" +
                                              std::to_string(to) + "/" + std::to_string(kBigSize));
  EXPECT_EQ(deep.body, std::string(3, '\0') + std::string(kMark) + std::string(3, '\0'));
}

// Peak resident memory of a process, in KiB.
std::int64_t PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
  }
  return -1;
}

TEST_F(StaticTest, LargeFileCostsNoMemoryOfItsSize) {
  // Served once beforehand, so that what a first request allocates is counted already.
  ASSERT_EQ(Get("GET", "/digits.txt").status, 200);
  // The kernel keeps the highest value reached, so a buffer that was allocated for the file and
  // freed again before the second reading still counts.
  const std::int64_t before = PeakResidentKiB(server_->process().pid());
  ASSERT_GT(before, 0);
  HttpConnection connection(server_->port(), "127.0.0.1", std::chrono::seconds(60));
  ASSERT_EQ(connection.Request("GET", "/big.bin").body.size(), kBigSize);
  const std::int64_t after = PeakResidentKiB(server_->process().pid());
  // The limit is 16 MiB, a quarter of the file: enough room for ordinary buffers, while holding
  // the 64 MiB in memory would go well beyond it.
  EXPECT_LT(after - before, 16 * 1024)
      << "the server's peak memory grew by " << after - before << " KiB for a 64 MiB file";
}

TEST_F(StaticTest, ChangesToPublicShowAtOnce) {
  const fs::path file = server_->pub() / "changing.txt";
  WriteFile(file, "first");
  EXPECT_EQ(Get("GET", "/changing.txt").body, "first");
  // The new text is 14 bytes against 5, so a length remembered from the first answer would cut the
  // body short or contradict the header.
  WriteFile(file, "second, longer");
  const HttpResponse changed = Get("GET", "/changing.txt");
  EXPECT_EQ(changed.body, "second, longer");
  EXPECT_EQ(changed.Header("Content-Length"), "14");
  fs::remove(file);
  EXPECT_EQ(Get("GET", "/changing.txt").body, kIndex) << "a removed file falls back at once";
  // /users/7 is a client-side route in the table and gets the entry page there. Once a file of
  // that name exists, the file must win over the fallback.
  fs::create_directory(server_->pub() / "users");
  WriteFile(server_->pub() / "users" / "7", "a real file now");
  EXPECT_EQ(Get("GET", "/users/7").body, "a real file now");
  // Puts the shared fixture back: the table expects the entry page for /users/7, and it would get
  // this file if the directory stayed.
  fs::remove_all(server_->pub() / "users");
}

// A small file unchanged for a while, changed in place with its size kept, shows the
// change at once.
TEST_F(StaticTest, ASettledFileChangedInPlaceShowsAtOnce) {
  const fs::path file = server_->pub() / "settled.txt";
  WriteFile(file, "first");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // its change time now lies behind
  EXPECT_EQ(Get("GET", "/settled.txt").body, "first");
  HttpConnection connection(server_->port());
  EXPECT_EQ(connection.Request("GET", "/settled.txt").body, "first");
  // Bytes 1 to 3 of "first" are "irs". Whole, partial and header-only answers are each asked for,
  // so that different ways of answering from the same file have been used before it changes.
  EXPECT_EQ(connection.Request("GET", "/settled.txt", {"Range: bytes=1-3"}).body, "irs");
  const HttpResponse head = connection.Request("HEAD", "/settled.txt");
  EXPECT_EQ(head.Header("Content-Length"), "5");
  EXPECT_TRUE(head.body.empty());
  // Again five bytes, written into the same inode, so neither the size nor the file's identity
  // gives the change away; what differs is the content and the times.
  WriteFile(file, "FIRST");
  const HttpResponse changed = connection.Request("GET", "/settled.txt");
  EXPECT_EQ(changed.body, "FIRST");
  EXPECT_EQ(changed.Header("Content-Length"), "5");
  fs::remove(file);
}

// The IMF-fixdate of `seconds`, made here with strftime and the C locale.
std::string HttpDate(std::time_t seconds) {
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  std::array<char, 64> text{};
  const std::size_t n =
      std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  // strftime returns the number of characters written, 29 for this format, and the string takes
  // just those and none of the zero bytes behind them.
  return std::string(text.data(), n);
}

// Reads the file through the kernel at the moment of the call, which gives the contents the next
// answer is compared with. A file that cannot be opened yields an empty string.
std::string ReadWhole(const fs::path& path) {
  std::string contents;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return contents;
  std::array<char, 4096> chunk{};
  for (ssize_t n = 0; (n = ::read(fd, chunk.data(), chunk.size())) > 0;) {
    contents.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return contents;
}

// Runs `action` on `path` opened with `flags`; the test fails when it cannot be opened.
void WithDescriptor(const fs::path& path, int flags, const std::function<void(int)>& action) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  action(fd);
  ::close(fd);
}

// Writes over existing bytes without truncating, so what surrounds them stays. The comparison with
// the full size makes a short write fail the test.
void WriteAt(int fd, std::string_view bytes, off_t at) {
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()))
      << std::strerror(errno);
}

// All characters differ, so a change at any offset, or a mixture of old and new bytes, is visible
// in the body.
constexpr std::string_view kBefore = "0123456789ABCDEFGHIJKLMNOPQRSTUV";  // 32 bytes

// Each way of changing a served file shows on the next request on the same connection
// (so the same event loop that served the file before): the bytes, "Content-Length"
// and "Last-Modified" are those that a read and a stat of the file give then, and the
// validator of the version served before no longer stands for it.
TEST_F(StaticTest, EveryKindOfChangeShowsOnTheNextRequest) {
  // `file` is the served name in "public" and `link` a second name of the same inode outside it. A
  // row may work through either.
  struct Change {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& link)> apply;
    bool moves_mtime = true;  // false: the change leaves the old modification time
  };
  const Change changes[] = {
      {"written in place",
       [](const fs::path& f, const fs::path&) {
         // Replaces bytes 4 to 11 and keeps the size at 32: the file then begins
         // "0123written!CDEF".
         WithDescriptor(f, O_WRONLY, [](int fd) { WriteAt(fd, "written!", 4); });
       }},
      {"renamed over",
       [](const fs::path& f, const fs::path&) {
         // The new contents are complete before the rename, which swaps the name over to another
         // inode in one step. A descriptor still open on the old file would go on reading the old
         // bytes.
         WriteFile(f.string() + ".new", "a new file in its place");
         fs::rename(f.string() + ".new", f);
       }},
      {"deleted and made again",
       [](const fs::path& f, const fs::path&) {
         // The file system may give the new file the inode number of the deleted one, so an equal
         // number does not prove that it is the same file.
         fs::remove(f);
         WriteFile(f, "made again, longer than it was before");
       }},
      {"truncated", [](const fs::path& f, const fs::path&) { fs::resize_file(f, 10); }},
      {"hole punched",
       [](const fs::path& f, const fs::path&) {
         // Bytes 2 to 13 turn into zeros. FALLOC_FL_KEEP_SIZE leaves the length at 32, so the size
         // does not show the change.
         WithDescriptor(f, O_RDWR, [](int fd) {
           ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 2, 12), 0)
               << std::strerror(errno);
         });
       }},
      {"copy_file_range into it",
       [](const fs::path& f, const fs::path& link) {
         // The source lies beside the link, outside "public", so that it is not served itself.
         const fs::path source = link.parent_path() / "source.txt";
         WriteFile(source, "copied over the first bytes");
         WithDescriptor(source, O_RDONLY, [&f](int in) {
           WithDescriptor(f, O_WRONLY, [in](int out) {
             loff_t from = 0;
             loff_t to = 0;
             // Copies the first 16 bytes, "copied over the ", and the target keeps its own from
             // offset 16, where "GHIJ" begins. The explicit offsets leave the positions of both
             // descriptors alone, and the data moves inside the kernel without a write call.
             ASSERT_EQ(::copy_file_range(in, &from, out, &to, 16, 0), 16) << std::strerror(errno);
           });
         });
       }},
      {"written through a hard link elsewhere",
       [](const fs::path&, const fs::path& link) {
         // The served name and its directory are not touched; the inode is changed through its
         // other name, so watching "public" for changed entries would not reveal it.
         WithDescriptor(link, O_WRONLY, [](int fd) { WriteAt(fd, "via the link", 0); });
       }},
      {"written through a shared mmap",
       [](const fs::path& f, const fs::path&) {
         // O_RDWR is needed although the bytes are merely overwritten: a shared mapping with write
         // access requires a descriptor that is open for reading as well.
         WithDescriptor(f, O_RDWR, [](int fd) {
           void* mapped =
               ::mmap(nullptr, kBefore.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
           ASSERT_NE(mapped, MAP_FAILED) << std::strerror(errno);
           // With MAP_SHARED this store reaches the file itself, where a private mapping would
           // change a copy. No write call takes place; the kernel notes the modification when the
           // page is first written to.
           std::memcpy(mapped, "MAPPED", 6);
           ::munmap(mapped, kBefore.size());
         });
       }},
      {"written, then its modification time restored",
       [](const fs::path& f, const fs::path&) {
         WithDescriptor(f, O_WRONLY, [](int fd) { WriteAt(fd, "restored", 0); });
         // Size and modification time are now what they were before the write. The change time has
         // moved, and utimensat cannot set that one back.
         SetModified(f);
       },
       false},
  };
  HttpConnection connection(server_->port());
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // The distance from the start of the array is the row's index, which works because the loop
    // variable is a reference into it. With a name of its own, each row starts from a file the
    // server has not met.
    const std::string name = std::string("changed-") + std::to_string(&change - changes) + ".txt";
    const fs::path file = server_->pub() / name;
    const fs::path link = server_->dir() / (name + ".link");
    WriteFile(file, kBefore);
    // Puts the time well into the past before the first request. A change then moves it by more
    // than a second, which a Last-Modified header in whole seconds can show.
    SetModified(file);
    fs::create_hard_link(file, link);
    const std::string target = "/" + name;
    // Served a few times first, as a page's files are, so that whatever the server
    // keeps of a file it serves again is in place.
    for (int i = 0; i < 4; ++i) {
      const HttpResponse before = connection.Request("GET", target);
      ASSERT_EQ(before.body, kBefore);
      ASSERT_EQ(before.Header("Last-Modified"), kLastModified);
    }

    change.apply(file, link);
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    // The expectation is read back from the file after the change, not spelled out per row, so the
    // same checks fit every kind of change.
    const std::string contents = ReadWhole(file);
    ASSERT_NE(contents, kBefore) << "the change must change the bytes";
    // Compares whole seconds, the precision the validators in the headers have.
    const bool moved = now.st_mtime > kModified;
    EXPECT_EQ(moved, change.moves_mtime) << "the row's premise about the modification time";

    const HttpResponse after = connection.Request("GET", target);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, contents);
    EXPECT_EQ(after.Header("Content-Length"), std::to_string(contents.size()));
    EXPECT_EQ(after.Header("Last-Modified"), HttpDate(now.st_mtime));

    const std::string old_validator(kLastModified);
    const HttpResponse revalidated =
        connection.Request("GET", target, {"If-Modified-Since: " + old_validator});
    // When the time was put back, the old date equals the current one and a date is all the client
    // sent, so 304 is the expected answer even though the bytes differ. In the other rows the date
    // is newer and the whole file must come.
    EXPECT_EQ(revalidated.status, moved ? 200 : 304);
    if (moved) {
      EXPECT_EQ(revalidated.body, contents);
    }

    const HttpResponse resumed =
        connection.Request("GET", target, {"Range: bytes=0-3", "If-Range: " + old_validator});
    // If-Range follows the same rule: with a matching date the range is served, so the restored
    // file gives "rest", the first four bytes of "restored". With another date the range is
    // dropped and the full contents come with 200.
    EXPECT_EQ(resumed.status, moved ? 200 : 206);
    EXPECT_EQ(resumed.body, moved ? contents : contents.substr(0, 4));

    // Removes both names, which frees the inode and leaves the shared "public" as the other tests
    // expect it.
    fs::remove(file);
    fs::remove(link);
  }
}

// Unlike SetModified it takes the time as an argument, down to the nanosecond, so that forms can
// be dated relative to the file they belong to. With flags 0 a symbolic link would be followed.
void SetModifiedAt(const fs::path& path, std::time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Precompressed forms beside the files a request names: the best one the request
// accepts is sent, coded, with the named file's type; every answer for a file that has
// one varies on Accept-Encoding; what else is asked is answered as without them.
TEST(StaticPrecompressed, SendsTheBestAcceptedFormBesideTheFile) {
  // Has a server of its own: the form placed beside the entry page below would otherwise be there
  // for the shared suite too.
  const StaticServer server;
  const fs::path pre = server.pub() / "pre";
  fs::create_directory(pre);
  const std::string plain_js = "console.log('plain');\n";
  // brotli gives its output the file's time to the whole second.
  constexpr long kWithinTheSecond = 700'000'000;
  struct Contents {
    std::string bytes;
    std::time_t modified;
    long nanoseconds = 0;
  };
  // The times decide which forms count. A form is used when its time in whole seconds is not
  // before the file's: app.js.br is equal, app.js.gz ten seconds later, fresh.js.br behind by 0.7
  // seconds within the same second. old.js.br is 100 seconds older and is ignored. The ten seconds
  // of app.js.gz also let Last-Modified tell which bytes were sent.
  const std::map<std::string, Contents> files = {
      {"app.js", {plain_js, kModified}},
      {"app.js.br", {"BR-BYTES", kModified}},  // as old as the file: it counts
      {"app.js.gz", {"GZ-BYTES-LONGER", kModified + 10}},
      {"only.css", {"p { }\n", kModified}},
      {"only.css.gz", {"GZ-CSS", kModified}},
      {"old.js", {"old plain\n", kModified}},
      {"old.js.br", {"OLD-BR", kModified - 100}},  // left from an earlier build
      {"fresh.js", {"fresh plain\n", kModified, kWithinTheSecond}},
      {"fresh.js.br", {"FRESH-BR", kModified}},  // older only within the second: it counts
      {"none.js", {"no forms\n", kModified}},
      {"index.html", {"pre index\n", kModified}},
      {"index.html.gz", {"GZ-INDEX", kModified}},
  };
  for (const auto& [name, contents] : files) {
    WriteFile(pre / name, contents.bytes);
    // Stamped after the write, which would otherwise set the time to the present and undo the
    // relations above.
    SetModifiedAt(pre / name, contents.modified, contents.nanoseconds);
  }
  // Without this file the fallback row would prove nothing: it expects the plain entry page
  // although a form of it exists and the request accepts br.
  WriteFile(server.pub() / "index.html.br", "BR-ENTRY");  // the entry page's own form
  SetModified(server.pub() / "index.html.br");

  const std::string lm(kLastModified);
  // kLastModified plus the ten seconds given to app.js.gz.
  const std::string gz_lm = "Wed, 01 May 2024 09:30:10 GMT";
  const std::string js = "text/javascript; charset=utf-8";
  const std::string vary = "Accept-Encoding";
  struct Row {
    std::string name;
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string body;
    std::optional<std::string> encoding;  // nullopt: no Content-Encoding
    std::optional<std::string> vary;      // nullopt: no Vary
    // For these two fields nullopt means that the header is not checked, whereas for encoding and
    // vary it means that the header must be absent. The default initialisers let a row leave them
    // out.
    std::optional<std::string> content_type{};
    std::optional<std::string> last_modified{};
  };
  // Vary is expected wherever a usable form exists, even when the plain file is sent, since
  // another Accept-Encoding would get another answer. Ranges and dates refer to the bytes sent:
  // bytes 3-4 of "BR-BYTES" are "BY", and with gzip the plain file's date no longer matches, so
  // If-Range gives the whole form with 200.
  const std::vector<Row> rows = {
      {"br and gzip",
       "/pre/app.js",
       {"Accept-Encoding: br, gzip"},
       200,
       "BR-BYTES",
       "br",
       vary,
       js,
       lm},
      {"br first on a tie",
       "/pre/app.js",
       {"Accept-Encoding: gzip, br"},
       200,
       "BR-BYTES",
       "br",
       vary},
      {"br first on equal q",
       "/pre/app.js",
       {"Accept-Encoding: gzip;q=0.5, br;q=0.5"},
       200,
       "BR-BYTES",
       "br",
       vary},
      {"gzip alone",
       "/pre/app.js",
       {"Accept-Encoding: gzip"},
       200,
       "GZ-BYTES-LONGER",
       "gzip",
       vary,
       js,
       gz_lm},
      {"the higher q wins",
       "/pre/app.js",
       {"Accept-Encoding: br;q=0.5, gzip"},
       200,
       "GZ-BYTES-LONGER",
       "gzip",
       vary},
      {"q=0 refuses",
       "/pre/app.js",
       {"Accept-Encoding: br;q=0, gzip;q=0"},
       200,
       plain_js,
       std::nullopt,
       vary,
       js,
       lm},
      {"identity only",
       "/pre/app.js",
       {"Accept-Encoding: identity"},
       200,
       plain_js,
       std::nullopt,
       vary},
      {"no Accept-Encoding", "/pre/app.js", {}, 200, plain_js, std::nullopt, vary, js, lm},
      {"the accepted form that exists",
       "/pre/only.css",
       {"Accept-Encoding: br, gzip"},
       200,
       "GZ-CSS",
       "gzip",
       vary,
       "text/css; charset=utf-8"},
      {"no accepted form exists",
       "/pre/only.css",
       {"Accept-Encoding: br"},
       200,
       "p { }\n",
       std::nullopt,
       vary},
      {"an older form is ignored",
       "/pre/old.js",
       {"Accept-Encoding: br"},
       200,
       "old plain\n",
       std::nullopt,
       std::nullopt},
      {"a form of the same second, as brotli dates it",
       "/pre/fresh.js",
       {"Accept-Encoding: br"},
       200,
       "FRESH-BR",
       "br",
       vary},
      {"no forms",
       "/pre/none.js",
       {"Accept-Encoding: br, gzip"},
       200,
       "no forms\n",
       std::nullopt,
       std::nullopt},
      {"a form asked by its name",
       "/pre/app.js.br",
       {"Accept-Encoding: br, gzip"},
       200,
       "BR-BYTES",
       std::nullopt,
       std::nullopt},
      {"a gzip form asked by its name",
       "/pre/app.js.gz",
       {"Accept-Encoding: gzip"},
       200,
       "GZ-BYTES-LONGER",
       std::nullopt,
       std::nullopt},
      {"the fallback page is sent as it is",
       "/pre/missing",
       {"Accept-Encoding: br"},
       200,
       std::string(kIndex),
       std::nullopt,
       std::nullopt},
      {"a directory's index page",
       "/pre/",
       {"Accept-Encoding: gzip"},
       200,
       "GZ-INDEX",
       "gzip",
       vary,
       kHtml},
      {"a range of the sent bytes",
       "/pre/app.js",
       {"Accept-Encoding: br", "Range: bytes=3-4"},
       206,
       "BY",
       "br",
       vary},
      {"If-Range on the sent bytes' date",
       "/pre/app.js",
       {"Accept-Encoding: gzip", "Range: bytes=0-1", "If-Range: " + gz_lm},
       206,
       "GZ",
       "gzip",
       vary},
      {"If-Range on the file's date, gzip sent",
       "/pre/app.js",
       {"Accept-Encoding: gzip", "Range: bytes=0-1", "If-Range: " + lm},
       200,
       "GZ-BYTES-LONGER",
       "gzip",
       vary},
      {"304 on the sent bytes' date",
       "/pre/app.js",
       {"Accept-Encoding: gzip", "If-Modified-Since: " + gz_lm},
       304,
       "",
       std::nullopt,
       vary},
      {"no 304 when the sent bytes are newer",
       "/pre/app.js",
       {"Accept-Encoding: gzip", "If-Modified-Since: " + lm},
       200,
       "GZ-BYTES-LONGER",
       "gzip",
       vary},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpResponse r = HttpRequest(server.port(), "GET", row.target, row.headers);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.body, row.body);
    EXPECT_EQ(r.Header("Content-Encoding"), row.encoding);
    EXPECT_EQ(r.Header("Vary"), row.vary);
    if (row.content_type) {
      EXPECT_EQ(r.Header("Content-Type"), row.content_type);
    }
    if (row.last_modified) {
      EXPECT_EQ(r.Header("Last-Modified"), row.last_modified);
    }
    // The length must be that of the coded bytes, not of the file named in the request. The check
    // is limited to full answers, so 206 and 304 rows are left out.
    if (row.status == 200) {
      EXPECT_EQ(r.Header("Content-Length"), std::to_string(row.body.size()));
    }
  }

  const HttpResponse head =
      HttpRequest(server.port(), "HEAD", "/pre/app.js", {"Accept-Encoding: br"});
  // The size of "BR-BYTES": HEAD must choose the same form as GET and announce its length.
  EXPECT_EQ(head.Header("Content-Length"), "8");
  EXPECT_EQ(head.Header("Content-Encoding"), "br");
  EXPECT_TRUE(head.body.empty());
  // This test does not use the StaticTest fixture, so the check its TearDown makes is repeated
  // here.
  EXPECT_EQ(server.process().Stderr(), "");
}

TEST_F(StaticTest, LogsTheStaticRoot) {
  const std::optional<std::string> line = server_->process().WaitForLine("static:");
  ASSERT_TRUE(line.has_value());
  // Made canonical because the temporary directory may itself be reached through a symbolic link,
  // and the line is expected to show the resolved path.
  const std::string root = fs::canonical(server_->pub()).string();
  EXPECT_TRUE(line->ends_with("]: static: " + root)) << *line;
}

TEST(StaticWithoutEntryPage, PathsWithoutAFileAreNotFound) {
  // The shared fixture has an entry page, so this case needs a server of its own, started without
  // index.html.
  const StaticServer server({.with_entry_page = false});
  // With no entry page to fall back to, a route, a missing file and a missing directory must all
  // end in the same plain 404.
  for (const std::string target : {"/users/7", "/nothing.js", "/x/y/"}) {
    const HttpResponse r = HttpRequest(server.port(), "GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    EXPECT_EQ(r.Header("Content-Type"), kPlain) << target;
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << target;
  }
  EXPECT_EQ(HttpRequest(server.port(), "GET", "/site.css").status, 200);
  const HttpResponse root = HttpRequest(server.port(), "GET", "/");
  EXPECT_EQ(root.status, 200) << "the root is a directory of its own: it is listed";
  // With no index.html the root is listed like any other directory. app.js sorts first among the
  // fixture's names, so the beginning of the page can be checked without spelling out the rest.
  EXPECT_TRUE(root.body.starts_with("<pre>\n<a href=\"app.js\">")) << root.body;
  EXPECT_EQ(server.process().Stderr(), "");
}

}  // namespace
}  // namespace static_test
