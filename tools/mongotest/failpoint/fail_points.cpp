/*
 * Keeps at most one active fail point and decides, command by command, whether it fires. Configure
 * parses a whole command into local settings and swaps them in under the mutex, so Check sees
 * either the old settings or the new ones, never a mixture. Check filters by command name, then
 * application name, then the remaining skips, and only a command that passes all three is counted
 * and given an action. The firing count outlives the settings that produced it and is handed over
 * by the next successful Configure.
 */
#include "tools/mongotest/failpoint/fail_points.h"

#include <fmt/format.h>

namespace mongotest {
namespace {

CommandError BadValue(std::string message) {
  return CommandError(ErrorCode::kBadValue, std::move(message));
}

// Accepts int32, int64 and double; a double loses its fraction, so 2.7 is read as 2.
bool AsInt64(const bson_iter_t& iter, int64_t& out) {
  if (!BSON_ITER_HOLDS_NUMBER(&iter)) return false;
  out = bson_iter_as_int64(&iter);
  return true;
}

// Fills only what the mode mentions: "alwaysOn" leaves `times` unset and `skip` at 0, which Check
// treats as firing without limit. The document form may hold both keys, so {skip: 1, times: 2}
// lets one matching command pass and then catches the next two.
CommandError ReadMode(const bson_iter_t& mode_iter, bool& off, std::optional<int64_t>& times,
                      int64_t& skip) {
  bson_iter_t mode = mode_iter;  // bson_iter_value needs a mutable iterator
  if (BSON_ITER_HOLDS_UTF8(&mode)) {
    const std::string_view name = bson_iter_utf8(&mode, nullptr);
    if (name == "alwaysOn") return {};
    if (name == "off") {
      off = true;
      return {};
    }
    return BadValue(fmt::format("unknown mode: {}", name));
  }
  DocView spec;
  if (!BSON_ITER_HOLDS_DOCUMENT(&mode) || !spec.Init(*bson_iter_value(&mode))) {
    return BadValue("'mode' must be a string or JSON object");
  }
  bson_iter_t iter;
  bson_iter_init(&iter, &spec.get());
  while (bson_iter_next(&iter)) {
    const std::string_view key = IterKey(iter);
    int64_t value = 0;
    if (!AsInt64(iter, value) || value < 0) {
      return BadValue(fmt::format("'{}' must be a non-negative number", key));
    }
    if (key == "times") {
      times = value;
      // Zero firings left means there is nothing to activate, so {times: 0} is handled as "off"
      // and needs no 'data' either.
      if (value == 0) off = true;
    } else if (key == "skip") {
      skip = value;
    } else {
      return BadValue(fmt::format("unknown mode: {}", key));
    }
  }
  return {};
}

}  // namespace

CommandError FailPoints::Configure(const bson_t& command, int64_t& count) {
  bson_iter_t iter;
  if (!FindKey(command, "configureFailPoint", iter) || !BSON_ITER_HOLDS_UTF8(&iter)) {
    return BadValue("configureFailPoint must name a fail point");
  }
  const std::string_view name = bson_iter_utf8(&iter, nullptr);
  if (name != "failCommand") return BadValue(fmt::format("Cannot find failpoint: {}", name));

  bson_iter_t mode;
  if (!FindKey(command, "mode", mode)) return BadValue("Missing mode");
  bool off = false;
  Settings settings;
  if (CommandError err = ReadMode(mode, off, settings.times, settings.skip)) return err;

  bson_iter_t data_iter;
  DocView data;
  // 'data' may be missing only when turning the point off. If present it must be a document in
  // either case, but its fields are read only when the point is being turned on.
  if (FindKey(command, "data", data_iter)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&data_iter) || !data.Init(*bson_iter_value(&data_iter))) {
      return BadValue("'data' must be an object");
    }
  } else if (!off) {
    return BadValue("failCommand fail point requires 'data'");
  }
  if (!off) {
    bson_iter_t field;
    bson_iter_init(&field, &data.get());
    while (bson_iter_next(&field)) {
      const std::string_view key = IterKey(field);
      if (key == "failCommands") {
        DocView list;
        if (!BSON_ITER_HOLDS_ARRAY(&field) || !list.Init(*bson_iter_value(&field))) {
          return BadValue("'failCommands' must be an array of strings");
        }
        bson_iter_t element;
        bson_iter_init(&element, &list.get());
        while (bson_iter_next(&element)) {
          if (!BSON_ITER_HOLDS_UTF8(&element)) return BadValue("'failCommands' must be strings");
          settings.commands.emplace(bson_iter_utf8(&element, nullptr));
        }
      } else if (key == "errorCode") {
        int64_t code = 0;
        if (!AsInt64(field, code)) return BadValue("'errorCode' must be a number");
        settings.error_code = static_cast<int32_t>(code);
      } else if (key == "errmsg" && BSON_ITER_HOLDS_UTF8(&field)) {
        settings.errmsg = bson_iter_utf8(&field, nullptr);
      } else if (key == "closeConnection") {
        settings.close_connection = bson_iter_as_bool(&field);
      } else if (key == "blockTimeMS") {
        int64_t ms = 0;
        if (!AsInt64(field, ms) || ms < 0) return BadValue("'blockTimeMS' must be non-negative");
        settings.block_ms = ms;
      } else if (key == "appName" && BSON_ITER_HOLDS_UTF8(&field)) {
        settings.app_name = bson_iter_utf8(&field, nullptr);
      } else if (key == "errorLabels" && BSON_ITER_HOLDS_ARRAY(&field)) {
        DocView labels;
        // Copied because the settings stay active after this command's document is gone.
        if (labels.Init(*bson_iter_value(&field))) settings.error_labels = CopyDoc(labels.get());
      }
    }
    // blockTimeMS only counts together with blockConnection: true.
    bson_iter_t block;
    // Looked up after the loop because the two keys may come in either order. Without
    // blockConnection: true, a blockTimeMS of 250 ends up as 0.
    if (!FindKey(data.get(), "blockConnection", block) || !bson_iter_as_bool(&block)) {
      settings.block_ms = 0;
    }
  }

  // Everything that can be refused has been refused by now, so a bad command leaves the active
  // point and its count as they were. Reading and resetting the count under the same lock as the
  // swap keeps a concurrent firing from being lost or credited to the wrong settings.
  std::lock_guard lock(mutex_);
  count = fired_;
  fired_ = 0;
  if (off) {
    active_.reset();
  } else {
    active_ = std::move(settings);
  }
  return {};
}

std::optional<FailAction> FailPoints::Check(std::string_view command, std::string_view app_name) {
  // Whatever it lists, the fail point never blocks the command that turns it off.
  if (command == "configureFailPoint") return std::nullopt;
  std::lock_guard lock(mutex_);
  // Names match exactly, including case: listing "isMaster" does not catch "ismaster".
  if (!active_ || !active_->commands.contains(command)) return std::nullopt;
  Settings& settings = *active_;
  // Tested before the skip count, so commands from other applications don't use up skips. An empty
  // app_name matches every client.
  if (!settings.app_name.empty() && settings.app_name != app_name) return std::nullopt;
  if (settings.skip > 0) {
    --settings.skip;
    return std::nullopt;
  }
  FailAction action;
  action.block_ms = settings.block_ms;
  action.close_connection = settings.close_connection;
  if (settings.error_code) {
    action.error = CommandError(
        *settings.error_code,
        settings.errmsg.empty() ? "Failing command via 'failCommand' failpoint" : settings.errmsg);
  }
  // A copy for each firing: the settings keep theirs for the next one, and the action stays valid
  // after the lock is released or the point is replaced.
  if (settings.error_labels) action.error_labels = CopyDoc(*settings.error_labels);
  ++fired_;
  // Must stay last, as reset() destroys what `settings` refers to. With times 2 the first firing
  // leaves 1 and the second leaves 0 and turns the point off; `fired_` stays at 2 for the next
  // Configure to report.
  if (settings.times && --*settings.times <= 0) active_.reset();
  return action;
}

}  // namespace mongotest
