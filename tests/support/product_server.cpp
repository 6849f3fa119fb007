/*
 * Runs the product binary as a child process with a database, a port and a working directory,
 * making those the test did not supply. The constructor settles the environment first, since
 * db_host_ and port_ are read from it before it moves into the process options. Unless told
 * otherwise, it returns only once the server has printed its start line and accepts a connection.
 * The free functions probe or occupy ports and strip the prefix from log lines.
 */
#include "tests/support/product_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

fs::path MakeWorkingDirectory() {
  // mkdtemp writes the final name over the X's, so it needs a string it can change. canonical then
  // resolves symbolic links in the path.
  std::string pattern = (fs::temp_directory_path() / "product-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  fs::path path = fs::canonical(pattern);
  fs::create_directory(path / "public");
  std::ofstream(path / "public" / "index.html") << "<!doctype html><title>app</title>\n";
  return path;
}

int PortOf(const std::optional<std::string>& text) {
  if (!text) return 0;
  int port = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), port);
  // The whole text must be a number: "8080" gives 8080, while "80x" and an empty text give 0.
  return ec == std::errc() && end == text->data() + text->size() ? port : 0;
}

}  // namespace

const std::string& ProductBinary() {
  static const std::string path = PRODUCT_BINARY;
  return path;
}

ProductServer::ProductServer(ProductOptions options) {
  std::map<std::string, std::optional<std::string>> env = std::move(options.env);
  // Any DBHOST entry keeps the test database from being started, even one mapped to nullopt;
  // db_host_ is then empty.
  if (!env.contains("DBHOST")) {
    mongo_ = std::make_unique<mongotest::TestServer>(options.mongo);
    env.emplace("DBHOST", mongo_->host());
  }
  db_host_ = env["DBHOST"].value_or("");
  env.try_emplace("PORT", std::to_string(FreePort()));
  port_ = PortOf(env["PORT"]);
  // Mapped to nullopt, these are removed from the child's environment, so values set in the shell
  // that runs the tests do not leak in. try_emplace leaves a test's own setting alone.
  for (const char* name : {"DEVMODE", "DEMOPWD", "ADMINPWD"}) env.try_emplace(name, std::nullopt);
  // libmongoc keeps its counters in /dev/shm/mongoc-<pid>, which no process removes;
  // once the pids come round, a new process finds its name taken and warns on
  // standard error, which the tests rightly count as a fault. The counters are
  // diagnostics only: kept in memory, they say the same.
  env.try_emplace("MONGOC_DISABLE_SHM", "1");

  own_dir_ = options.working_directory.empty();
  dir_ = own_dir_ ? MakeWorkingDirectory() : options.working_directory;

  ProcessOptions process{.program = ProductBinary(),
                         .env = std::move(env),
                         .working_directory = dir_.string(),
                         .open_files_limit = options.open_files_limit};
  if (!options.wrapper.empty()) {
    process.program = options.wrapper;
    process.args = std::move(options.wrapper_args);
    // The binary's path comes last, after the wrapper's own arguments, so the wrapper can start it
    // as its command.
    process.args.push_back(ProductBinary());
  }
  process_ = std::make_unique<Process>(process);
  if (!options.wait_until_listening) return;
  // The line must come from this child, as a connection alone could be answered by another process
  // on the port. Each of the two waits has its own 20 seconds.
  if (!process_->WaitForLine("Server Starting at :") || !WaitUntilListening(port_)) {
    throw std::runtime_error("the server did not come to listen: " + process_->Stderr());
  }
}

ProductServer::~ProductServer() {
  // The server goes first, so that it does not lose its database or directory while running.
  process_.reset();
  mongo_.reset();
  if (own_dir_) {
    // With an error code remove_all reports failures without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

std::vector<std::string> ProductServer::Messages() const {
  std::vector<std::string> out;
  for (const std::string& line : process_->StdoutLines()) out.push_back(Message(line));
  return out;
}

std::string Message(const std::string& line) {
  // The marker is 7 bytes long: escape, "[0m", "]", ":" and a space. A line without it is returned
  // whole.
  const auto at = line.find("\x1b[0m]: ");
  return at == std::string::npos ? line : line.substr(at + 7);
}

bool AcceptsConnections(int port) {
  const platform::posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Throws so that a lack of descriptors is not mistaken for a closed port.
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool WaitUntilListening(int port) {
  // Port 0, which PortOf() gives for an unusable PORT, fails at once without the wait.
  if (port <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (AcceptsConnections(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

platform::posix::UniqueFd BindEveryInterface(int port) {
  platform::posix::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  // With IPV6_V6ONLY off, the one IPv6 socket claims the port for IPv4 as well. It never listens,
  // so it only holds the port.
  const int off = 0;
  ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.Reset();
  return fd;
}

bool PortIsFree(int port) {
  // Without this check, a machine lacking IPv6 would make BindEveryInterface() fail and every port
  // look taken.
  if (!platform::posix::UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)).valid()) {
    return true;  // no IPv6 at all: nothing to tell
  }
  return BindEveryInterface(port).valid();
}

}  // namespace testing_support
