// QuietExchange: an Exchange with no connection behind it, for unit tests of code that
// takes one. It holds a request head (GET / HTTP/1.1 unless a test changes it), reads
// an empty body and drops every answer; a test overrides what it needs to see.
//
//   class Recording final : public testkit::QuietExchange {
//     asio::awaitable<void> Respond(StringResponse r) override { ...; co_return; }
//   };
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/exchange.h"

namespace platform::http::testkit {

class QuietExchange : public Exchange {
 public:
  QuietExchange() { request_.version(11); }

  [[nodiscard]] const RequestHeader& request() const override { return request_; }
  [[nodiscard]] std::string_view path() const override { return "/"; }
  [[nodiscard]] std::string_view query() const override { return ""; }
  [[nodiscard]] const asio::ip::tcp::endpoint& remote() const override { return remote_; }
  [[nodiscard]] std::optional<std::uint64_t> body_length() const override { return 0; }
  asio::awaitable<std::size_t> ReadBody(asio::mutable_buffer /*buffer*/) override { co_return 0; }
  asio::awaitable<void> Respond(StringResponse /*response*/) override { co_return; }
  asio::awaitable<void> Respond(const HeaderView& /*header*/, std::string_view /*body*/) override {
    co_return;
  }
  void StartBody(ResponseHeader /*header*/) override {}
  void StartBody(const HeaderView& /*header*/) override {}
  asio::awaitable<void> WriteBody(asio::const_buffer /*data*/) override { co_return; }
  asio::awaitable<void> WriteFile(FileBytes /*file*/, std::uint64_t /*offset*/,
                                  std::uint64_t /*length*/) override {
    co_return;
  }
  asio::awaitable<void> FinishBody(const fields& /*trailers*/) override { co_return; }
  asio::awaitable<void> WaitForClientClose() override { co_return; }

 protected:
  // The head that request() hands out, for a test to fill in.
  RequestHeader& request_head() { return request_; }

 private:
  RequestHeader request_;
  asio::ip::tcp::endpoint remote_;
};

}  // namespace platform::http::testkit
