// The header rules of the reverse proxy: what it removes from and adds to the messages
// it passes on. Pure functions over Beast's header containers; the request as received
// is never changed.
//
//   std::string head = OutgoingRequest(ex.request(), ex.remote(), ex.body_length(), upstream);
//   ResponseHeader back = ClientResponseHeader(upstream_header, version, trailer_names);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/exchange.h"
#include "platform/http/proxy/reverse_proxy.h"

namespace platform::http::proxy {

// Removes the headers that the "Connection" header names and those that concern one
// connection only: Connection, Proxy-Connection, Keep-Alive, Proxy-Authenticate,
// Proxy-Authorization, Te, Trailer, Transfer-Encoding and Upgrade.
void RemoveHopByHopHeaders(fields& headers);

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
std::vector<std::string> DeclaredTrailerNames(const fields& headers);

// The header to send the client, from the upstream's: the same status and the headers
// less the hop-by-hop ones. Non-empty `trailer_names` are announced in "Trailer" and
// force a chunked answer (any "Content-Length" goes). Taken by value, so that a header
// that is not needed afterwards is moved in rather than copied field by field.
ResponseHeader ClientResponseHeader(ResponseHeader upstream, unsigned client_version,
                                    const std::vector<std::string>& trailer_names);

}  // namespace platform::http::proxy
