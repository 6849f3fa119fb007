#include "core/detail/dial_report.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace core::detail {
namespace {

std::string HostText(const mongoc_host_list_t* host) {
  return host != nullptr ? std::string(host->host_and_port) : std::string("?");
}

// libmongoc's failure texts end with " on 'HOST'", which the report names already.
std::string WithoutHost(std::string message, const std::string& host) {
  const std::string suffix = " on '" + host + "'";
  if (message.ends_with(suffix)) message.resize(message.size() - suffix.size());
  return message;
}

void OnSucceeded(const mongoc_apm_server_heartbeat_succeeded_t* event) {
  auto* report = static_cast<DialReport*>(mongoc_apm_server_heartbeat_succeeded_get_context(event));
  const bson_t* reply = mongoc_apm_server_heartbeat_succeeded_get_reply(event);
  if (reply != nullptr) {
    report->Answered(HostText(mongoc_apm_server_heartbeat_succeeded_get_host(event)), *reply);
  }
}

void OnFailed(const mongoc_apm_server_heartbeat_failed_t* event) {
  auto* report = static_cast<DialReport*>(mongoc_apm_server_heartbeat_failed_get_context(event));
  bson_error_t error;
  mongoc_apm_server_heartbeat_failed_get_error(event, &error);
  report->Failed(HostText(mongoc_apm_server_heartbeat_failed_get_host(event)), error.message);
}

}  // namespace

DialReport::DialReport(const mongoc_uri_t& uri) {
  if (const char* name = mongoc_uri_get_replica_set(&uri)) set_name_ = name;
}

platform::Error DialReport::Watch(mongoc_client_t& client) {
  const std::unique_ptr<mongoc_apm_callbacks_t, decltype(&mongoc_apm_callbacks_destroy)> callbacks(
      mongoc_apm_callbacks_new(), &mongoc_apm_callbacks_destroy);
  mongoc_apm_set_server_heartbeat_succeeded_cb(callbacks.get(), &OnSucceeded);
  mongoc_apm_set_server_heartbeat_failed_cb(callbacks.get(), &OnFailed);
  if (!mongoc_client_set_apm_callbacks(&client, callbacks.get(), this)) {
    return platform::Error("core: libmongoc refused the dial's monitoring callbacks");
  }
  return platform::Error();
}

void DialReport::Answered(const std::string& host, const bson_t& reply) {
  if (set_name_.empty()) {
    Set(host, "");
    return;
  }
  bson_iter_t it;
  if (!bson_iter_init_find(&it, &reply, "setName") || !BSON_ITER_HOLDS_UTF8(&it)) {
    Set(host, "not a member of a replica set (the connection string names \"" + set_name_ + "\")");
    return;
  }
  const std::string name = bson_iter_utf8(&it, nullptr);
  Set(host, name == set_name_
                ? std::string()
                : "member of the replica set \"" + name + "\", not \"" + set_name_ + "\"");
}

void DialReport::Failed(const std::string& host, const std::string& message) {
  Set(host, WithoutHost(message, host));
}

void DialReport::Set(const std::string& host, std::string what) {
  const auto found = std::find_if(said_.begin(), said_.end(),
                                  [&](const auto& entry) { return entry.first == host; });
  if (found != said_.end()) {
    found->second = std::move(what);
  } else {
    said_.emplace_back(host, std::move(what));
  }
}

std::string DialReport::Text() const {
  std::string text;
  for (const auto& [host, what] : said_) {
    if (what.empty()) continue;
    text += text.empty() ? ": " : "; ";
    text.append(host).append(": ").append(what);
  }
  return text;
}

}  // namespace core::detail
