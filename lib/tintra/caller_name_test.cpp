/*
 * Feeds full function signatures through ShortCallerName and compares each result with the exact
 * short name. Every table row runs as a test of its own, so a failure points at one signature.
 */
#include "lib/tintra/caller_name.h"

#include <gtest/gtest.h>

namespace tintra {
namespace {

struct Case {
  const char* signature;
  const char* short_name;
};

class ShortCallerNameTest : public ::testing::TestWithParam<Case> {};

TEST_P(ShortCallerNameTest, KeepsInnermostNamespaceAndFunction) {
  EXPECT_EQ(ShortCallerName(GetParam().signature), GetParam().short_name);
}

// In the Accept row the name ends at the first "(", so the comma and brackets of the parameter
// type are never read. From platform, http, Server, Accept the walk back passes the class and
// takes one namespace more. "Global::Member" has no namespace, so its class comes first.
INSTANTIATE_TEST_SUITE_P(
    Signatures, ShortCallerNameTest,
    ::testing::Values(
        Case{"void server::Start()", "server.Start"},
        Case{"platform::http::Handler server::vserve()", "server.vserve"},
        Case{"core::Core core::New()", "core.New"}, Case{"core::Core core::Demo()", "core.Demo"},
        Case{"server::vserve()::<lambda(platform::http::Exchange&)>", "server.vserve"},
        Case{"boost::asio::awaitable<void> platform::http::{anonymous}::Serve(int)", "http.Serve"},
        Case{"void platform::http::Server::Accept(std::map<int, int>)", "http.Server.Accept"},
        Case{"platform::log::WriteResult tintra::TintraWritter::Write(std::string_view, const "
             "std::source_location&)",
             "tintra.TintraWritter.Write"},
        Case{"void kelvo::mongodrv::Executor<T>::Run() [with T = int]", "mongodrv.Executor<T>.Run"},
        Case{"void platform::http::detail::LogPanic(std::string_view)", "http.LogPanic"},
        Case{"int main()", "main"}, Case{"void Global::Member()", "Global.Member"}));

}  // namespace
}  // namespace tintra
