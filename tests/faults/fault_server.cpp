#include "tests/faults/fault_server.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace faults {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

fs::path MakeTemporaryDirectory() {
  std::string name = (fs::temp_directory_path() / "faults.XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name;
}

}  // namespace

std::string WithLogin(const std::string& hosts) {
  return std::string(kDbUser) + ":" + kDbPassword + "@" + hosts;
}

bool HoldsSecret(std::string_view text, std::string& which) {
  for (const std::string_view secret :
       {kDemoPassword, kAdminPassword, std::string_view(kDbPassword), kHashPrefix}) {
    if (text.find(secret) != std::string_view::npos) {
      which = secret;
      return true;
    }
  }
  return false;
}

FaultServer::FaultServer(FaultServerOptions options) : dir_(MakeTemporaryDirectory()) {
  const fs::path pub = dir_ / "public";
  fs::create_directories(pub);
  WriteFile(pub / "index.html", "<!doctype html><title>faults</title>\n");
  WriteFile(pub / "app.css", kStyle);
  { std::ofstream large(pub / "large.bin", std::ios::binary); }
  fs::resize_file(pub / "large.bin", kLargeSize);

  port_ = testing_support::FreePort();
  std::map<std::string, std::optional<std::string>> env = {
      {"PORT", std::to_string(port_)},
      {"DEVMODE", options.devmode ? std::optional<std::string>("1") : std::nullopt},
      {"DBHOST", options.dbhost},
      {"DEMOPWD", std::string(kDemoPassword)},
      {"ADMINPWD", std::string(kAdminPassword)},
      {"NO_COLOR", "1"},
      // libmongoc's shared-memory counters warn on standard error when /dev/shm still
      // holds the segment of a killed process with the same pid; standard error is
      // checked, so it must be the server's own.
      {"MONGOC_DISABLE_SHM", "1"},
  };
  process_ = std::make_unique<testing_support::Process>(testing_support::ProcessOptions{
      .program = SERVER_BINARY,
      .env = env,
      .working_directory = dir_.string(),
      .open_files_limit = options.open_files_limit,
  });
  if (!process_->WaitForLine("Server Starting at :")) {
    throw std::runtime_error("the server did not start: " + process_->Stderr());
  }
  for (int attempt = 0; attempt < 400; ++attempt) {
    try {
      testing_support::HttpConnection probe(port_);
      return;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  throw std::runtime_error("the server does not accept connections");
}

FaultServer::~FaultServer() {
  process_.reset();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

testing_support::HttpResponse FaultServer::Get(std::string_view target) {
  testing_support::HttpResponse answer = testing_support::HttpRequest(port_, "GET", target);
  std::string all = answer.body;
  for (const auto& [name, value] : answer.headers) all += name + ": " + value + "\n";
  Keep(all);
  return answer;
}

void FaultServer::Keep(std::string_view bytes) {
  std::lock_guard lock(kept_mutex_);
  kept_.append(bytes);
}

void FaultServer::ExpectNoSecrets() {
  std::string which;
  std::string log;
  for (const std::string& line : process_->StdoutLines()) log += line + "\n";
  EXPECT_FALSE(HoldsSecret(log, which)) << "the log holds " << which << ":\n" << log;
  EXPECT_FALSE(HoldsSecret(process_->Stderr(), which)) << "standard error holds " << which << ":\n"
                                                       << process_->Stderr();
  std::lock_guard lock(kept_mutex_);
  EXPECT_FALSE(HoldsSecret(kept_, which)) << "an answer holds " << which;
}

}  // namespace faults
