/*
 * Keeps, for each thread, the id of the server that its latest started command went to. Installing
 * the monitor makes libmongoc call OnStarted as a command starts, and that passes the event to
 * NoteCommandServer, which overwrites the thread's record. A caller clears the record, runs its
 * command and reads the id, all on one thread.
 */
#include "platform/mongo/command_server.h"

#include <memory>

namespace platform::mongo {

namespace {

thread_local std::uint32_t last_server = 0;

void OnStarted(const mongoc_apm_command_started_t* started) { NoteCommandServer(*started); }

using CallbacksPtr =
    std::unique_ptr<mongoc_apm_callbacks_t, decltype(&mongoc_apm_callbacks_destroy)>;

// libmongoc copies the callbacks it is given, so these may go once installed.
CallbacksPtr StartedCallbacks() {
  CallbacksPtr callbacks(mongoc_apm_callbacks_new(), &mongoc_apm_callbacks_destroy);
  mongoc_apm_set_command_started_cb(callbacks.get(), &OnStarted);
  return callbacks;
}

}  // namespace

Error MonitorCommandServers(mongoc_client_pool_t& pool) {
  // The temporary owner lives to the end of this condition, so the callbacks outlast the call that
  // copies them.
  if (!mongoc_client_pool_set_apm_callbacks(&pool, StartedCallbacks().get(), nullptr)) {
    return Error("libmongoc refused command monitoring for a pool");
  }
  return {};
}

Error MonitorCommandServers(mongoc_client_t& client) {
  if (!mongoc_client_set_apm_callbacks(&client, StartedCallbacks().get(), nullptr)) {
    return Error("libmongoc refused command monitoring for a client");
  }
  return {};
}

void NoteCommandServer(const mongoc_apm_command_started_t& started) {
  last_server = mongoc_apm_command_started_get_server_id(&started);
}

void ForgetCommandServer() { last_server = 0; }

std::uint32_t LastCommandServer() { return last_server; }

}  // namespace platform::mongo
