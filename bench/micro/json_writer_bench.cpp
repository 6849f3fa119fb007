// The users endpoint's JSON text: the four demo users, a thousand users, and the
// escaping of plain and of marked-up text on their own.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/usersvc/user.h"
#include "platform/json/quote.h"
#include "platform/json/writer.h"

namespace {

using core::usersvc::User;
using core::usersvc::UserAccount;

constexpr std::string_view kPwd[] = {"pwd"};
// DemoUser puts a "pwd" entry in each account's Data, so each user written gives omit_keys
// something to leave out.
const platform::json::Layout kLayout{.prefix = " ", .indent = " ", .omit_keys = kPwd};

// The ID's last group is n padded with zeros to 12 digits: 7 gives "000000000007", 999 gives
// "000000000999". n must have at most 12 digits, or the unsigned subtraction wraps.
User DemoUser(const std::string& name, std::size_t n) {
  return User{
      .ID = "6f1c2a3b-4d5e-4f60-8a7b-" + std::string(12 - std::to_string(n).size(), '0') +
            std::to_string(n),
      .Name = name,
      .Description = name == "admin" ? "Administration account" : "user account",
      .Accounts = std::vector<UserAccount>{{
          .Kind = "email",
          .Data =
              std::map<std::string, std::string>{
                  {"email", name + "@example.com"},
                  {"pwd",
                   "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0c2E$aGFzaGhhc2hoYXNoaGFzaGhhc2"
                   "hoYXNoaGFzaGhhc2g"}},
      }},
  };
}

std::optional<std::vector<User>> Users(std::size_t count) {
  std::vector<User> users;
  const char* demo[] = {"admin", "user1", "user2", "user3"};
  for (std::size_t i = 0; i < count; ++i) {
    // The first four take the demo names; from there the index makes the name, so a count of 1000
    // ends with "user999".
    users.push_back(DemoUser(i < 4 ? demo[i] : "user" + std::to_string(i), i));
  }
  return users;
}

std::string Repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

void BM_Listing(benchmark::State& state) {
  const auto users = Users(static_cast<std::size_t>(state.range(0)));
  std::string body;
  for (auto _ : state) {
    // Clearing normally keeps the string's capacity, so later rounds measure writing rather than
    // growth of the buffer.
    body.clear();
    if (platform::json::AppendIndented(body, users, kLayout)) state.SkipWithError("failed");
    body.push_back('\n');
    benchmark::DoNotOptimize(body.data());
  }
  // Each round writes the same text, so the last body's size, newline included, stands for all of
  // them.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_Listing)->Arg(4)->Arg(1000);

void BM_Quote(benchmark::State& state, const std::string& text) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    platform::json::AppendQuoted(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts the bytes read, not the longer text that escaping may produce.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_Quote, ascii, std::string(256, 'a'));
// Two bytes repeated 128 times make 256, the input size of the ascii case, so the two compare
// directly.
BENCHMARK_CAPTURE(BM_Quote, non_ascii, Repeated("\xc3\xa9", 128));
BENCHMARK_CAPTURE(BM_Quote, markup, std::string(64, '<') + std::string(64, '&'));

}  // namespace
