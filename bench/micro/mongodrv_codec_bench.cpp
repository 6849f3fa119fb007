// The driver's BSON codec on a user record: a name, a description, an identifier and a
// list of accounts, each with a map of data, as the user service stores them.
//
//   build/bench/micro/mongodrv_codec_bench --benchmark_repetitions=5
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/usersvc/user.h"
#include "platform/error/error.h"
#include "platform/mongo/handles.h"
#include "platform/reflect/type.h"
#include "x/kelvo/drv/mongodrv/decode.h"
#include "x/kelvo/drv/mongodrv/encode.h"

namespace {

// The service's own record, so that the figures are those of what it stores.
using core::usersvc::User;
using core::usersvc::UserAccount;

// A user as the demo data has them, with a second account to make the list a list.
User SampleUser() {
  User user;
  user.ID = "0b6e3c1e-8a52-4a8f-9d7e-3f2b1c4d5e6f";
  user.Name = "user1";
  user.Description = "user account";
  user.Accounts = std::vector<UserAccount>{
      {"email",
       std::map<std::string, std::string>{{"email", "user1@example.com"},
                                          {"pwd",
                                           "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                                           "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g"}}},
      {"phone", std::map<std::string, std::string>{{"number", "+47 22 00 00 00"}}}};
  return user;
}

void BM_EncodeUser(benchmark::State& state) {
  const User user = SampleUser();
  const platform::mongo::DocumentPtr doc = platform::mongo::NewDocument();
  for (auto _ : state) {
    bson_reinit(doc.get());
    platform::Must(kelvo::mongodrv::EncodeDocument(platform::reflect::RefOf(user), doc.get()));
    benchmark::DoNotOptimize(bson_get_data(doc.get()));
  }
  state.counters["bytes"] = static_cast<double>(doc->len);
}
BENCHMARK(BM_EncodeUser);

// The same document written by hand with libbson's append functions: the floor that the
// description-driven encoder is measured against.
void BM_EncodeUserByHand(benchmark::State& state) {
  const User user = SampleUser();
  const platform::mongo::DocumentPtr doc = platform::mongo::NewDocument();
  const auto text = [](bson_t* d, const char* key, const std::string& v) {
    bson_append_utf8(d, key, -1, v.data(), static_cast<int>(v.size()));
  };
  for (auto _ : state) {
    bson_t* d = doc.get();
    bson_reinit(d);
    text(d, "_id", user.ID);
    text(d, "name", user.Name);
    text(d, "description", user.Description);
    bson_t accounts;
    bson_append_array_begin(d, "accounts", -1, &accounts);
    char index[16];
    for (std::size_t i = 0; i < user.Accounts->size(); ++i) {
      const UserAccount& account = (*user.Accounts)[i];
      const char* key = nullptr;
      bson_uint32_to_string(static_cast<std::uint32_t>(i), &key, index, sizeof index);
      bson_t element;
      bson_append_document_begin(&accounts, key, -1, &element);
      text(&element, "kind", account.Kind);
      bson_t data;
      bson_append_document_begin(&element, "data", -1, &data);
      for (const auto& [k, v] : *account.Data) text(&data, k.c_str(), v);
      bson_append_document_end(&element, &data);
      bson_append_document_end(&accounts, &element);
    }
    bson_append_array_end(d, &accounts);
    benchmark::DoNotOptimize(bson_get_data(d));
  }
  state.counters["bytes"] = static_cast<double>(doc->len);
}
BENCHMARK(BM_EncodeUserByHand);

void BM_DecodeUser(benchmark::State& state) {
  const User user = SampleUser();
  const platform::mongo::DocumentPtr doc = platform::mongo::NewDocument();
  platform::Must(kelvo::mongodrv::EncodeDocument(platform::reflect::RefOf(user), doc.get()));
  for (auto _ : state) {
    User decoded;
    platform::Must(kelvo::mongodrv::DecodeDocument(doc.get(), platform::reflect::RefOf(decoded)));
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodeUser);

}  // namespace

BENCHMARK_MAIN();
