// The header rules of the reverse proxy: what it removes from and adds to the messages
// it passes on. Pure functions; the request and the answer as received are never
// changed.
//
//   std::string head = OutgoingRequest(ex.request(), ex.remote(), ex.body_length(), upstream);
//   std::vector<HeaderField> kept;
//   ex.StartBody(ClientResponseHeader(upstream_header, version, "", kept));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/exchange.h"
#include "platform/http/proxy/reverse_proxy.h"
#include "platform/http/proxy/upstream_header.h"

namespace platform::http::proxy {

// The client's IP address without the port; an IPv4 address that reached an IPv6
// socket ("::ffff:10.0.0.1") is shown in its IPv4 form.
std::string ClientAddress(const asio::ip::tcp::endpoint& remote);

// The request target in origin form: the path and query as the client sent them. An
// absolute-form target ("http://host/p?q") loses its scheme and authority.
std::string OriginFormTarget(std::string_view target);

// The header of the request to send upstream, as bytes on the wire ending with the
// empty line: the method, the origin form of the target and HTTP/1.1; the received
// headers in their order, less the hop-by-hop ones, those of the framing and
// "X-Forwarded-For"; then "Host" if it went (as the client sent it, or the upstream's
// address when it sent none), the framing of the body that follows (`body_length` 0
// sends no body, nullopt a chunked one), and "X-Forwarded-For": the earlier values
// joined with ", ", then the client's address. No "User-Agent" is added.
std::string OutgoingRequest(const RequestHeader& received, const asio::ip::tcp::endpoint& remote,
                            std::optional<std::uint64_t> body_length, const Upstream& upstream);

// The trailer names that the upstream's "Trailer" headers declare, each once, in the
// order given.
std::vector<std::string> DeclaredTrailerNames(const UpstreamHeader& headers);

// `names` joined with ", ", as "Trailer" announces them.
std::string JoinedNames(const std::vector<std::string>& names);

// The header to send the client, from the upstream's: the same status (one of its own
// keeps the upstream's reason phrase) and the fields less the hop-by-hop ones: those
// that "Connection" names, and Connection, Proxy-Connection, Keep-Alive,
// Proxy-Authenticate, Proxy-Authorization, Te, Trailer, Transfer-Encoding and Upgrade.
// A non-empty `announced_trailers` goes in "Trailer" and forces a chunked answer (any
// "Content-Length" goes). The fields are written to `out`; the view refers to it, to
// `upstream` and to `announced_trailers`, which the caller keeps while it uses the view.
HeaderView ClientResponseHeader(const UpstreamHeader& upstream, unsigned client_version,
                                std::string_view announced_trailers, std::vector<HeaderField>& out);

}  // namespace platform::http::proxy
