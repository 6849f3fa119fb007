// The header rules of the reverse proxy: what it removes from and adds to the messages
// it passes on. Pure functions over Beast's header containers; the request and the
// answer as received are never changed, only the copies made here.
//
//   RequestHeader out = OutgoingRequestHeader(ex.request(), ex.remote(), ex.body_length(),
//                                             upstream);
//   ResponseHeader back = ClientResponseHeader(upstream_header, version, trailer_names);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/exchange.h"
#include "platform/http/proxy/reverse_proxy.h"

namespace platform::http {

// Removes the headers that the "Connection" header names and those that concern one
// connection only: Connection, Proxy-Connection, Keep-Alive, Proxy-Authenticate,
// Proxy-Authorization, Te, Trailer, Transfer-Encoding and Upgrade.
void RemoveHopByHopHeaders(fields& headers);

// Replaces "X-Forwarded-For" by one header: the earlier values joined with ", ", then
// `client` (only `client` when there were none).
void AppendForwardedFor(fields& headers, std::string_view client);

// The client's IP address without the port; an IPv4 address that reached an IPv6
// socket ("::ffff:10.0.0.1") is shown in its IPv4 form.
std::string ClientAddress(const asio::ip::tcp::endpoint& remote);

// The request target in origin form: the path and query as the client sent them. An
// absolute-form target ("http://host/p?q") loses its scheme and authority.
std::string OriginFormTarget(std::string_view target);

// The request to send upstream, made from a copy of `received`: HTTP/1.1, the origin
// form of the target, the hop-by-hop headers removed, "Host" as the client sent it
// (the upstream's address when it sent none), "X-Forwarded-For" extended with the
// client's address, no "User-Agent" added, and the framing of the body that follows:
// `body_length` 0 sends no body, nullopt a chunked one.
RequestHeader OutgoingRequestHeader(const RequestHeader& received,
                                    const asio::ip::tcp::endpoint& remote,
                                    std::optional<std::uint64_t> body_length,
                                    const Upstream& upstream);

// The bytes of a request header on the wire, ending with the empty line.
std::string SerializeRequestHeader(const RequestHeader& header);

// The trailer names that the upstream's "Trailer" headers declare, each once, in the
// order given.
std::vector<std::string> DeclaredTrailerNames(const fields& headers);

// The header to send the client, from the upstream's: the same status and the headers
// less the hop-by-hop ones. Non-empty `trailer_names` are announced in "Trailer" and
// force a chunked answer (any "Content-Length" goes). Taken by value, so that a header
// that is not needed afterwards is moved in rather than copied field by field.
ResponseHeader ClientResponseHeader(ResponseHeader upstream, unsigned client_version,
                                    const std::vector<std::string>& trailer_names);

}  // namespace platform::http
