// Which server a command went to, as libmongoc's command monitoring reports it: what a
// cursor built from a command's reply needs to go on at the server that holds it.
//
//   if (Error err = MonitorCommandServers(*pool)) return err;   // before the first pop
//   ...
//   ForgetCommandServer();
//   mongoc_collection_read_command_with_opts(coll, find, nullptr, opts, &reply, &error);
//   const std::uint32_t server = LastCommandServer();   // 0: not known
//
// The record is per thread: libmongoc starts a command on the thread that asked for
// it, so the last command started on a thread is the last one that thread sent, its
// retry included.
#pragma once

#include <cstdint>

#include <mongoc/mongoc.h>

#include "platform/error/error.h"

namespace platform::mongo {

// Installs the monitor on a pool, before its first pop, or on a client of its own.
// Either takes one set of monitoring callbacks: a client that needs others of its own
// calls NoteCommandServer from its "command started" callback instead.
[[nodiscard]] Error MonitorCommandServers(mongoc_client_pool_t& pool);
[[nodiscard]] Error MonitorCommandServers(mongoc_client_t& client);

// Records the server of `started` as this thread's last.
void NoteCommandServer(const mongoc_apm_command_started_t& started);

// Drops this thread's record, so that LastCommandServer tells of the commands after.
void ForgetCommandServer();

// The id of the server the last command started on this thread since
// ForgetCommandServer went to, for the option "serverId"; 0 when none was started or
// its client is not monitored.
[[nodiscard]] std::uint32_t LastCommandServer();

}  // namespace platform::mongo
