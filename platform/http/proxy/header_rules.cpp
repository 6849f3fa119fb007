#include "platform/http/proxy/header_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include <fmt/format.h>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include "platform/http/address.h"
#include "platform/http/header_text.h"

namespace platform::http::proxy {
namespace {

// The headers that only concern the connection they travel on.
bool IsHopByHop(field name) {
  switch (name) {
    case field::connection:
    case field::proxy_connection:
    case field::keep_alive:
    case field::proxy_authenticate:
    case field::proxy_authorization:
    case field::te:
    case field::trailer:
    case field::transfer_encoding:
    case field::upgrade:
      return true;
    default:
      return false;
  }
}

constexpr std::string_view kForwardedFor = "X-Forwarded-For";

// The non-empty elements of a comma-separated list, without their surrounding space.
std::vector<std::string_view> ListElements(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view element = TrimSpace(list.substr(0, comma));
    if (!element.empty()) out.emplace_back(element);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The names that the "Connection" headers of `fields` list, in the order received;
// they point into the values.
template <typename Fields, typename NameOf, typename ValueOf>
std::vector<std::string_view> ListedInConnection(const Fields& fields, NameOf name_of,
                                                 ValueOf value_of) {
  std::vector<std::string_view> named;
  for (const auto& f : fields) {
    if (name_of(f) != field::connection) continue;
    for (const std::string_view element : ListElements(value_of(f))) named.push_back(element);
  }
  return named;
}

template <typename Name>
bool Listed(const std::vector<Name>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return boost::beast::iequals(n, name); });
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

std::string ClientAddress(const asio::ip::tcp::endpoint& remote) {
  const asio::ip::address address = Unmapped(remote).address();
  if (!address.is_v4()) return address.to_string();
  const asio::ip::address_v4 v4 = address.to_v4();
  // Written here: Asio's to_string goes through inet_ntop and sprintf, and fmt parses
  // its format string, both far dearer for a text this short.
  std::array<char, 16> text{};
  char* end = text.data();
  for (const unsigned char byte : v4.to_bytes()) {
    if (end != text.data()) *end++ = '.';
    end = std::to_chars(end, text.data() + text.size(), byte).ptr;
  }
  return std::string(text.data(), end);
}

std::string OriginFormTarget(std::string_view target) {
  const auto scheme_end = target.find("://");
  if (target.starts_with('/') || scheme_end == std::string_view::npos) return std::string(target);
  const std::string_view after_authority = target.substr(scheme_end + 3);
  const auto path_start = after_authority.find_first_of("/?");
  if (path_start == std::string_view::npos) return "/";
  if (after_authority[path_start] == '?')
    return "/" + std::string(after_authority.substr(path_start));
  return std::string(after_authority.substr(path_start));
}

std::string OutgoingRequest(const RequestHeader& received, const asio::ip::tcp::endpoint& remote,
                            std::optional<std::uint64_t> body_length, const Upstream& upstream) {
  // Written straight from the received fields, without a copy of them to edit and
  // then write out.
  const std::vector<std::string_view> named = ListedInConnection(  // this hop's own as well
      received, [](const auto& f) { return f.name(); }, [](const auto& f) { return f.value(); });

  std::string out;
  out.reserve(512);
  out.append(received.method_string());
  out.push_back(' ');
  out.append(OriginFormTarget(received.target()));
  out.append(" HTTP/1.1\r\n");
  std::string forwarded_for;  // the earlier values, each followed by ", "
  bool host_kept = false;
  for (const auto& f : received) {
    // The framing is this hop's own: what the client declared decides it.
    if (IsHopByHop(f.name()) || f.name() == field::content_length) continue;
    if (Listed(named, f.name_string())) continue;
    if (f.name() == field::unknown && boost::beast::iequals(f.name_string(), kForwardedFor)) {
      forwarded_for.append(f.value());
      forwarded_for.append(", ");
      continue;
    }
    host_kept = host_kept || f.name() == field::host;
    AppendField(out, f.name_string(), f.value());
  }

  // "Host" goes as the client sent it, even when its "Connection" header named it.
  if (!host_kept) {
    const auto host = received.find(field::host);
    if (host != received.end()) {
      AppendField(out, "Host", host->value());
    } else {
      AppendField(out, "Host", HostPort(upstream.host, upstream.port));
    }
  }
  if (!body_length) {
    AppendField(out, "Transfer-Encoding", "chunked");
  } else if (*body_length > 0) {
    AppendField(out, "Content-Length", std::to_string(*body_length));
  } else if (received.method() == verb::post || received.method() == verb::put ||
             received.method() == verb::patch) {
    // These methods expect a body, so an empty one is declared rather than left out.
    AppendField(out, "Content-Length", "0");
  }
  forwarded_for.append(ClientAddress(remote));
  AppendField(out, kForwardedFor, forwarded_for);
  out.append("\r\n");
  return out;
}

std::vector<std::string> DeclaredTrailerNames(const UpstreamHeader& headers) {
  std::vector<std::string> names;
  for (const HeaderField& f : headers.fields()) {
    if (f.name != field::trailer) continue;
    for (const std::string_view name : ListElements(f.value)) {
      if (!Listed(names, name)) names.emplace_back(name);
    }
  }
  return names;
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined.append(", ");
    joined.append(name);
  }
  return joined;
}

HeaderView ClientResponseHeader(const UpstreamHeader& upstream, unsigned client_version,
                                std::string_view announced_trailers,
                                std::vector<HeaderField>& out) {
  const std::span<const HeaderField> received = upstream.fields();
  const std::vector<std::string_view> named = ListedInConnection(
      received, [](const HeaderField& f) { return f.name; },
      [](const HeaderField& f) { return f.value; });
  out.clear();
  out.reserve(received.size() + 1);
  for (const HeaderField& f : received) {
    if (IsHopByHop(f.name) || Listed(named, f.text)) continue;
    if (!announced_trailers.empty() && f.name == field::content_length) continue;
    out.push_back(f);
  }
  if (!announced_trailers.empty()) out.push_back({field::trailer, announced_trailers, "Trailer"});

  const unsigned code = upstream.result_int();
  // A known status gets the standard phrase.
  const bool standard = boost::beast::http::int_to_status(code) != status::unknown;
  return HeaderView{client_version, static_cast<status>(code), out,
                    standard ? std::string_view() : upstream.reason()};
}

}  // namespace platform::http::proxy
