// FaultServer: the product (through testing_support::ProductServer) for the fault
// tests, in a temporary working directory whose "public" holds a small page, a style
// sheet and one large file, with
// a database of the test's choosing (DBHOST) and known secrets: the demo and admin
// passwords and the database login. Everything the server writes and every answer a
// test reads can be scanned for those secrets.
//
//   mongotest::TestServer mongo({.user = faults::kDbUser, .password = faults::kDbPassword});
//   faults::FaultServer server({.dbhost = faults::WithLogin(mongo.host())});
//   HttpResponse answer = server.Get("/app.css");
//   server.ExpectNoSecrets();   // in the log, on standard error, in the answers kept
//
// Thread-safety: Get and Keep may be called from several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/product_server.h"

namespace faults {

inline constexpr std::string_view kDemoPassword = "demo-pw-Fq7Zt2";
inline constexpr std::string_view kAdminPassword = "admin-pw-Rk4Lx9";
inline constexpr const char* kDbUser = "appuser";
inline constexpr const char* kDbPassword = "db-pw-Wm3Hs8";
// What every stored password starts with; no hash may reach an output either.
inline constexpr std::string_view kHashPrefix = "$argon2id$";

// "appuser:db-pw-...@" + `hosts`: a DBHOST that logs in.
std::string WithLogin(const std::string& hosts);

inline constexpr std::uint64_t kLargeSize = 32ULL << 20;  // large.bin, sparse
inline constexpr std::string_view kStyle = "body { color: teal }\n";

struct FaultServerOptions {
  std::string dbhost;
  bool devmode = false;
  std::optional<unsigned long> open_files_limit{};
};

class FaultServer {
 public:
  // Starts the server and waits until it accepts connections; throws std::runtime_error
  // when it does not.
  explicit FaultServer(FaultServerOptions options);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  [[nodiscard]] int port() const { return product_->port(); }
  [[nodiscard]] testing_support::Process& process() { return product_->process(); }

  // One request on a new connection; the answer is kept for ExpectNoSecrets. Throws
  // (from the client) when the connection fails.
  testing_support::HttpResponse Get(std::string_view target);
  // Keeps bytes a test read some other way, for ExpectNoSecrets.
  void Keep(std::string_view bytes);

  // Fails the test when a secret appears in the server's log (standard output), its
  // standard error, or an answer kept.
  void ExpectNoSecrets();

 private:
  std::filesystem::path dir_;
  std::unique_ptr<testing_support::ProductServer> product_;
  std::mutex kept_mutex_;
  std::string kept_;
};

// True when `text` holds one of the secrets above; `which` names it.
bool HoldsSecret(std::string_view text, std::string& which);

}  // namespace faults
