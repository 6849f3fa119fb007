// FailPoints: MongoDB's "failCommand" fail point, set with the configureFailPoint test
// command, so that fault tests written for a real mongod run here unchanged.
//
//   {configureFailPoint: "failCommand", mode: "alwaysOn" | "off" | {times: n} | {skip: n},
//    data: {failCommands: [...], errorCode, errmsg, errorLabels, closeConnection,
//           blockConnection, blockTimeMS, appName}}
//
// Thread-safety: every member may be called from any connection's thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/error/command_error.h"

namespace mongotest {

// What a command that the fail point caught must suffer, in this order: a delay, then
// a closed connection or an error reply. Nothing of the two runs the command as usual.
struct FailAction {
  int64_t block_ms = 0;
  bool close_connection = false;
  std::optional<CommandError> error;
  BsonPtr error_labels;  // an array, or null
};

class FailPoints {
 public:
  // Applies a configureFailPoint command; `count` receives how often the fail point
  // had fired before.
  CommandError Configure(const bson_t& command, int64_t& count);

  // Consulted before each command: the action for `command`, or nothing when the fail
  // point lets it pass. Counts one firing against `times`.
  std::optional<FailAction> Check(std::string_view command, std::string_view app_name);

 private:
  struct Settings {
    std::set<std::string, std::less<>> commands;
    std::optional<int64_t> times;  // firings left; unset: always on
    int64_t skip = 0;              // matching commands to let pass first
    std::optional<int32_t> error_code;
    std::string errmsg;
    BsonPtr error_labels;
    bool close_connection = false;
    int64_t block_ms = 0;
    std::string app_name;
  };

  std::mutex mutex_;
  std::optional<Settings> active_;
  int64_t fired_ = 0;
};

}  // namespace mongotest
