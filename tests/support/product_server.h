// ProductServer: the product binary for an end-to-end test, on a free port, against a
// mongotest of its own, in a working directory; serving when the constructor returns.
//
//   testing_support::ProductServer server;                      // defaults below
//   HttpResponse answer = HttpRequest(server.port(), "GET", "/api");
//
//   mongotest::TestServer store;                                // shared by two starts
//   testing_support::ProductServer first({.env = {{"DBHOST", store.host()}}});
//
// The child's environment is the test's own, with DEVMODE, DEMOPWD and ADMINPWD
// removed, PORT set to a free port, DBHOST to the fixture's mongotest and
// MONGOC_DISABLE_SHM to 1 (see product_server.cpp); `env`
// overrides each of these (nullopt removes a variable). When `env` names DBHOST, no
// mongotest is started. Without a working directory of the test's, the server runs in
// a temporary one holding public/index.html, removed at the end.
//
// Thread-safety: one test thread uses a ProductServer. The destructor kills the
// server (SIGKILL) unless it has exited, then stops the mongotest.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "tests/support/process.h"
#include "tools/mongotest/fixture/test_server.h"

namespace testing_support {

struct ProductOptions {
  std::map<std::string, std::optional<std::string>> env{};
  // Empty: a temporary directory with public/index.html.
  std::filesystem::path working_directory{};
  // Wait until the server listens (its "Server Starting at :" line, then a connection
  // that succeeds); false: return once it has been started, for a start that fails.
  bool wait_until_listening = true;
  // Run the product under this program, with the product's path after `wrapper_args`
  // (setpriv, to drop privileges); empty: run the product itself.
  std::string wrapper{};
  std::vector<std::string> wrapper_args{};
  std::optional<unsigned long> open_files_limit{};
  mongotest::TestServerOptions mongo{};
};

// The path of the product binary.
const std::string& ProductBinary();

class ProductServer {
 public:
  // Throws std::runtime_error, with the server's standard error, when it does not
  // come to listen.
  explicit ProductServer(ProductOptions options = {});
  ~ProductServer();
  ProductServer(const ProductServer&) = delete;
  ProductServer& operator=(const ProductServer&) = delete;

  // The port from PORT (0 when PORT is no number).
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] Process& process() const { return *process_; }
  // The fixture's mongotest; null when `env` named DBHOST.
  [[nodiscard]] mongotest::TestServer* mongo() const { return mongo_.get(); }
  // The DBHOST the server was given ("" when removed).
  [[nodiscard]] const std::string& db_host() const { return db_host_; }
  [[nodiscard]] const std::filesystem::path& working_directory() const { return dir_; }

  // The messages of the decorated lines written so far.
  [[nodiscard]] std::vector<std::string> Messages() const;

 private:
  std::unique_ptr<mongotest::TestServer> mongo_;
  std::string db_host_;
  std::filesystem::path dir_;
  bool own_dir_ = false;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// The message of a decorated log line: the text after "]: ".
std::string Message(const std::string& line);

// Whether `port` on 127.0.0.1 takes a connection now (one attempt). Throws
// std::system_error when no socket can be made, so that "nothing listens" is never
// concluded from a failure of the test itself.
bool AcceptsConnections(int port);

// Waits until `port` on 127.0.0.1 takes connections (up to 20 seconds).
bool WaitUntilListening(int port);

// A TCP socket bound to `port` on every interface (IPv6 and IPv4); invalid when the
// bind fails.
platform::posix::UniqueFd BindEveryInterface(int port);

// True when nothing on this machine listens on `port` (every interface, both
// families), as far as a bind can tell.
bool PortIsFree(int port);

}  // namespace testing_support
