#include "platform/http/fileserver/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/http/fileserver/conditional.h"
#include "platform/http/fileserver/encoding.h"
#include "platform/http/fileserver/listing.h"
#include "platform/http/fileserver/mime.h"
#include "platform/http/fileserver/open_files.h"
#include "platform/http/fileserver/precompressed.h"
#include "platform/http/fileserver/ranges.h"
#include "platform/http/fileserver/sniff.h"
#include "platform/http/http_date.h"

namespace platform::http::fileserver {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block
constexpr std::string_view kNoSniff = "X-Content-Type-Options";
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kVaryValue = "Accept-Encoding";

// How the bytes sent are coded, and whether the answer depends on Accept-Encoding.
struct Encoding {
  std::string_view coding;  // empty: the file's own bytes
  bool vary = false;
};

// An open file or directory and its status, or the errno of the failed attempt. A
// regular file's descriptor may be shared with the loop's OpenFiles; a directory's is
// owned here alone.
using OpenedFile = OpenFiles::Opened;

OpenedFile Open(OpenFiles::Lookup& files, const std::string& path) {
  // A decoded URL path can hold NUL, which the C string would silently cut short.
  if (path.find('\0') != std::string::npos) {
    return {.fd = nullptr, .mapping = nullptr, .error = EINVAL};
  }
  return files.Open(path, kOpenFlags);
}

// What an answer sends of an opened file; `file` is kept until the write returns.
FileBytes BytesOf(const OpenedFile& file) {
  FileBytes bytes{.fd = file.fd->get()};
  if (file.mapping) bytes.mapped = file.mapping->bytes();
  return bytes;
}

// The file that a canonical request path names below `folder`: the path joined as it
// stands, with no trailing "/".
std::string FileFor(std::string_view folder, std::string_view request_path) {
  std::string_view rest = request_path.substr(1);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string file;
  file.reserve(folder.size() + 1 + rest.size());
  file = folder;
  if (!rest.empty()) {
    file += '/';
    file += rest;
  }
  return file;
}

// The last element of a URL path that does not end in "/" ("." for an empty one).
std::string_view LastElement(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() ? std::string_view(".") : last;
}

StringResponse MakeResponse(const Exchange& ex, status code) {
  StringResponse response{code, ex.request().version()};
  return response;
}

// `text` must outlive the coroutine (the callers pass literals); the range is owned.
asio::awaitable<void> RespondError(Exchange& ex, status code, std::string_view text,
                                   std::string content_range = {}) {
  StringResponse response = MakeResponse(ex, code);
  response.set(field::content_type, kTextPlain);
  response.set(kNoSniff, "nosniff");
  if (!content_range.empty()) response.set(field::content_range, content_range);
  response.body() = fmt::format("{}\n", text);
  co_await ex.Respond(std::move(response));
}

// The answer to a file that could not be opened or examined.
asio::awaitable<void> RespondOpenError(Exchange& ex, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:  // an element of the path is a file: nothing of that name exists
      co_await RespondError(ex, status::not_found, "404 page not found");
      break;
    case EACCES:
    case EPERM:
      co_await RespondError(ex, status::forbidden, "403 Forbidden");
      break;
    default:
      co_await RespondError(ex, status::internal_server_error, "500 Internal Server Error");
  }
}

// A redirect relative to the request's path, keeping its query.
asio::awaitable<void> RespondRedirect(Exchange& ex, std::string location) {
  if (!ex.query().empty()) {
    location += '?';
    location += ex.query();
  }
  StringResponse response = MakeResponse(ex, status::moved_permanently);
  response.set(field::location, location);
  co_await ex.Respond(std::move(response));
}

asio::awaitable<void> RespondBare(Exchange& ex, status code, std::string last_modified,
                                  Encoding encoding = {}) {
  StringResponse response = MakeResponse(ex, code);
  response.set(field::last_modified, last_modified);
  if (encoding.vary) response.set(field::vary, kVaryValue);
  co_await ex.Respond(std::move(response));
}

asio::awaitable<void> ServeDirectoryListing(Exchange& ex, OpenedFile dir) {
  const std::int64_t mtime = dir.status.st_mtim.tv_sec;
  const std::string last_modified = FormatHttpDate(mtime);
  if (IsGetOrHead(ex.request()) && CheckIfModifiedSince(ex.request(), mtime) == Condition::kFalse) {
    co_await RespondBare(ex, status::not_modified, last_modified);
    co_return;
  }
  std::vector<DirectoryEntry> entries;
  if (ReadDirectory(std::move(*dir.fd), entries)) {
    co_await RespondError(ex, status::internal_server_error, "Error reading directory");
    co_return;
  }
  StringResponse response = MakeResponse(ex, status::ok);
  response.set(field::last_modified, last_modified);
  response.set(field::content_type, "text/html; charset=utf-8");
  response.body() = DirectoryListing(std::move(entries));
  co_await ex.Respond(std::move(response));
}

// The media type by the name's extension, else sniffed from the first bytes; empty
// when the file cannot be read. Both tables live as long as the process.
std::string_view ContentTypeOf(const OpenedFile& file, std::string_view name) {
  const std::string_view by_name = TypeByExtension(ExtensionOf(name));
  if (!by_name.empty()) return by_name;

  std::array<char, kSniffLength> head{};
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  std::size_t filled = 0;
  while (filled < head.size() && filled < size) {
    const ssize_t n = ::pread(file.fd->get(), head.data() + filled, head.size() - filled,
                              static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return DetectContentType(std::string_view(head.data(), filled));
}

// Unguessable, so that no file's bytes can be made to hold it.
std::string RandomBoundary() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
}

// The body of a multipart/byteranges answer: the text in front of each range, and
// the text after the last.
struct Multipart {
  std::string boundary;
  std::vector<std::string> part_heads;
  std::string closing;

  [[nodiscard]] std::uint64_t Length(const std::vector<ByteRange>& ranges) const {
    std::uint64_t length = closing.size();
    for (std::size_t i = 0; i < ranges.size(); ++i)
      length += part_heads[i].size() + ranges[i].length;
    return length;
  }
};

Multipart MakeMultipart(const std::vector<ByteRange>& ranges, std::string_view content_type,
                        std::uint64_t size) {
  Multipart body{RandomBoundary(), {}, {}};
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    body.part_heads.push_back(fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n",
                                          i == 0 ? "" : "\r\n", body.boundary,
                                          ranges[i].ContentRange(size), content_type));
  }
  body.closing = fmt::format("\r\n--{}--\r\n", body.boundary);
  return body;
}

// The answer with several ranges of the file, as multipart/byteranges.
asio::awaitable<void> ServeMultipart(Exchange& ex, OpenedFile file, ResponseHeader header,
                                     std::vector<ByteRange> ranges, std::string_view content_type,
                                     bool with_body) {
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  const Multipart multipart = MakeMultipart(ranges, content_type, size);
  header.set(field::content_type, "multipart/byteranges; boundary=" + multipart.boundary);
  header.set(field::content_length, std::to_string(multipart.Length(ranges)));
  ex.StartBody(std::move(header));
  if (with_body) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      co_await ex.WriteBody(asio::buffer(multipart.part_heads[i]));
      co_await ex.WriteFile(BytesOf(file), ranges[i].start, ranges[i].length);
    }
    co_await ex.WriteBody(asio::buffer(multipart.closing));
  }
  co_await ex.FinishBody();
}

// The answer with the whole file, or one range of it. Its header fields are held in
// this coroutine's frame (`content_type` views the media type tables, which live as
// long as the process), so that a file's answer costs no allocation for them.
asio::awaitable<void> ServeBytes(Exchange& ex, OpenedFile file, std::string_view content_type,
                                 Encoding encoding, std::string last_modified,
                                 std::string content_range, ByteRange sent, bool with_body) {
  std::array<char, 24> length_digits{};
  const auto length_end =
      std::to_chars(length_digits.data(), length_digits.data() + length_digits.size(), sent.length)
          .ptr;
  const std::string_view length(length_digits.data(),
                                static_cast<std::size_t>(length_end - length_digits.data()));
  std::array<HeaderField, 7> fields{};
  std::size_t count = 0;
  const auto add = [&fields, &count](field name, std::string_view value) {
    if (!value.empty()) fields.at(count++) = {name, value};
  };
  add(field::last_modified, last_modified);
  add(field::accept_ranges, "bytes");
  add(field::content_type, content_type);
  add(field::content_encoding, encoding.coding);
  if (encoding.vary) add(field::vary, kVaryValue);
  add(field::content_range, content_range);
  add(field::content_length, length);
  ex.StartBody(HeaderView{.version = ex.request().version(),
                          .result = content_range.empty() ? status::ok : status::partial_content,
                          .fields = std::span(fields.data(), count)});
  if (with_body && sent.length > 0) {
    co_await ex.WriteFile(BytesOf(file), sent.start, sent.length);
  }
  co_await ex.FinishBody();
}

// Decides the answer to a regular file at once and hands back the coroutine that gives
// it (see exchange.h): a frame holding every case at once was too large for the
// thread's recycled frames, and cost an allocation per request.
asio::awaitable<void> ServeRegularFile(Exchange& ex, OpenedFile file, std::string_view content_type,
                                       Encoding encoding) {
  const std::int64_t mtime = file.status.st_mtim.tv_sec;
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  std::string last_modified = FormatHttpDate(mtime);

  switch (EvaluatePreconditions(ex.request(), mtime)) {
    case Precondition::kFailed:
      return RespondBare(ex, status::precondition_failed, std::move(last_modified), encoding);
    case Precondition::kNotModified:
      return RespondBare(ex, status::not_modified, std::move(last_modified), encoding);
    case Precondition::kProceed:
      break;
  }

  std::vector<ByteRange> ranges;
  if (RangeApplies(ex.request(), mtime)) {
    ParsedRanges parsed = ParseRanges(ex.request()[field::range], size);
    if (parsed.error == RangeError::kMalformed) {
      return RespondError(ex, status::range_not_satisfiable, "invalid range");
    }
    if (parsed.error == RangeError::kNoOverlap) {
      return RespondError(ex, status::range_not_satisfiable, "invalid range: failed to overlap",
                          fmt::format("bytes */{}", size));
    }
    if (!RangesExceedSize(parsed.ranges, size)) ranges = std::move(parsed.ranges);
  }

  const bool with_body = ex.request().method() != verb::head;
  if (ranges.size() > 1) {
    // A fresh header holds none of these fields, so they are inserted: set would look
    // each name up first to replace it.
    ResponseHeader header;
    header.version(ex.request().version());
    header.result(status::partial_content);
    header.insert(field::last_modified, last_modified);
    header.insert(field::accept_ranges, "bytes");
    if (!encoding.coding.empty()) header.insert(field::content_encoding, encoding.coding);
    if (encoding.vary) header.insert(field::vary, kVaryValue);
    return ServeMultipart(ex, std::move(file), std::move(header), std::move(ranges), content_type,
                          with_body);
  }
  // A whole file has no "Content-Range"; one range has its own.
  const ByteRange sent = ranges.empty() ? ByteRange{0, size} : ranges.front();
  std::string content_range = ranges.empty() ? std::string() : sent.ContentRange(size);
  return ServeBytes(ex, std::move(file), content_type, encoding, std::move(last_modified),
                    std::move(content_range), sent, with_body);
}

}  // namespace

// The steps up to opening the file are decided at once, and the coroutine of the
// answer they choose is handed back (see exchange.h). Everything handed on is owned by
// that coroutine.
asio::awaitable<void> ServeFile(Exchange& ex, const FileRoot& root, OpenFiles& open_files,
                                RoutedPath routed) {
  const std::string_view url_path = routed.view();
  if (url_path.ends_with("/index.html")) return RespondRedirect(ex, "./");
  OpenFiles::Lookup files = open_files.Begin();

  std::string path = FileFor(root.folder, url_path);
  // A path that ends in "/" names a directory's index page, which is looked up through
  // `files` like any file; the directory itself is opened only to be listed.
  OpenedFile file;
  if (url_path.ends_with('/')) {
    file = Open(files, path + "/index.html");
    if (file.error == 0 && S_ISREG(file.status.st_mode)) path += "/index.html";
  }
  bool fell_back = false;
  if (file.error != 0 || !S_ISREG(file.status.st_mode)) {
    file = Open(files, path);
    fell_back = file.error == ENOENT && root.entry_page;
    if (fell_back) {
      path = *root.entry_page;
      file = Open(files, path);
    }
    if (file.error != 0) return RespondOpenError(ex, file.error);
    if (S_ISDIR(file.status.st_mode)) {
      if (!url_path.ends_with('/')) {
        return RespondRedirect(ex, std::string(LastElement(url_path)) + "/");
      }
      return ServeDirectoryListing(ex, std::move(file));
    }
  }

  const std::string_view name = LastElement(path);
  const std::string_view content_type = ContentTypeOf(file, name);
  if (content_type.empty()) {
    return RespondError(ex, status::internal_server_error, "500 Internal Server Error");
  }
  // The entry page standing in for a missing file, and a coded form asked for by its
  // own name, are sent as they are.
  Encoding encoding;
  if (!fell_back && !name.ends_with(".br") && !name.ends_with(".gz")) {
    Precompressed form =
        FindPrecompressed(files, path, file.status, AcceptedCodingsOf(ex.request()), kOpenFlags);
    encoding.vary = form.exists;
    if (form.file.fd) {
      file = std::move(form.file);
      encoding.coding = CodingName(form.coding);
    }
  }
  return ServeRegularFile(ex, std::move(file), content_type, encoding);
}

}  // namespace platform::http::fileserver
