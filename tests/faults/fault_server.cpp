/*
 * Builds a throwaway directory of files, starts the product there with known passwords in its
 * environment, and searches what comes out for those passwords. Get hands each answer's body and
 * headers to Keep, which gathers them under a mutex; ExpectNoSecrets later scans that buffer along
 * with both output streams of the process. The directory exists before the process starts and is
 * removed only after its handle is gone.
 */
#include "tests/faults/fault_server.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace faults {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

fs::path MakeTemporaryDirectory() {
  // mkdtemp overwrites the six X's in place, so the name has to be a mutable string and not a
  // temporary.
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
    // The first secret found ends the search; when none is found, `which` keeps its old value.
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
  // The block above has closed the empty file by now; growing it adds 33,554,432 zero bytes
  // without writing them.
  fs::resize_file(pub / "large.bin", kLargeSize);

  product_ = std::make_unique<testing_support::ProductServer>(testing_support::ProductOptions{
      .env = {{"DEVMODE", options.devmode ? std::optional<std::string>("1") : std::nullopt},
              {"DBHOST", options.dbhost},
              {"DEMOPWD", std::string(kDemoPassword)},
              {"ADMINPWD", std::string(kAdminPassword)},
              {"NO_COLOR", "1"}},
      .working_directory = dir_,
      .open_files_limit = options.open_files_limit,
  });
}

FaultServer::~FaultServer() {
  // Members are destroyed after this body, so without the explicit reset the directory would be
  // removed while the process handle still exists.
  product_.reset();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

testing_support::HttpResponse FaultServer::Get(std::string_view target) {
  testing_support::HttpResponse answer = testing_support::HttpRequest(port(), "GET", target);
  std::string all = answer.body;
  // Headers are kept as "name: value" lines because a secret could leave in one as well as in a
  // body.
  for (const auto& [name, value] : answer.headers)
    all.append(name).append(": ").append(value) += '\n';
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
  for (const std::string& line : process().StdoutLines()) log += line + "\n";
  EXPECT_FALSE(HoldsSecret(log, which)) << "the log holds " << which << ":\n" << log;
  EXPECT_FALSE(HoldsSecret(process().Stderr(), which)) << "standard error holds " << which << ":\n"
                                                       << process().Stderr();
  std::lock_guard lock(kept_mutex_);
  EXPECT_FALSE(HoldsSecret(kept_, which)) << "an answer holds " << which;
}

}  // namespace faults
