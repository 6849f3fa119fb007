// ResponseParser: reads an upstream's answer piece by piece, keeping its header, its
// trailers and the body bytes parsed since they were last taken apart, so that the
// body can be passed on as it arrives without holding it whole.
//
//   ResponseParser parser(/*head_request=*/false);
//   parser.put(input, ec);                 // Beast's basic_parser interface
//   if (parser.is_header_done()) Use(parser.header().fields());
//   Send(parser.body()); parser.body().clear();
//
// Thread-safety: one parser per answer, used by one coroutine.
#pragma once

#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "platform/http/exchange.h"
#include "platform/http/proxy/upstream_header.h"

namespace platform::http::proxy::detail {

class ResponseParser final : public boost::beast::http::basic_parser<false> {
 public:
  // `head_request`: the answer is to a HEAD request, so it has no body whatever its
  // header says.
  explicit ResponseParser(bool head_request);

  // The status line and headers; complete once is_header_done().
  [[nodiscard]] const UpstreamHeader& header() const { return header_; }
  // The trailer fields of a chunked body; complete once is_done().
  [[nodiscard]] const fields& trailers() const { return trailers_; }
  // Body bytes parsed and not yet taken; the caller clears it after passing them on.
  std::string& body() { return body_; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
  void on_field_impl(field, string_view name_string, string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override { header_done_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  UpstreamHeader header_;
  fields trailers_;
  std::string body_;
  bool header_done_ = false;
};

}  // namespace platform::http::proxy::detail
