#include "server/hello.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/user_service.h"
#include "platform/blocking/blocking.h"
#include "platform/json/writer.h"
#include "server/http.h"

namespace server {
namespace {

namespace http = platform::http;

// Password hashes never leave the server, at whatever level they would sit.
constexpr std::string_view kOmitted[] = {"pwd"};
constexpr platform::json::Layout kLayout{.prefix = " ", .indent = " ", .omit_keys = kOmitted};

// What a listing's text takes: about 300 bytes for a user with one e-mail account, and
// the brackets, "null" and the newline around them.
constexpr std::size_t kBytesPerUser = 320;
constexpr std::size_t kBytesAround = 16;

// Runs on a pool thread: the Session and the service live and go there.
std::string ListingBody() {
  const core::Session session = c.Session();
  const core::usersvc::Service users = session.UserService();
  const std::optional<std::vector<core::usersvc::User>> listed = users.MustList();
  std::string body;
  // Room for the usual user at once, so that the text is not moved as it grows.
  body.reserve(kBytesPerUser * (listed ? listed->size() : 0) + kBytesAround);
  platform::Must(platform::json::AppendIndented(body, listed, kLayout));
  body.push_back('\n');
  return body;
}

}  // namespace

http::asio::awaitable<void> helloHandler(http::Exchange& ex) {
  std::string body = co_await http::RunBlocking(&ListingBody);
  http::StringResponse response{http::status::ok, ex.request().version()};
  response.set(http::field::content_type, "application/json");
  response.body() = std::move(body);
  co_await ex.Respond(std::move(response));
}

}  // namespace server
