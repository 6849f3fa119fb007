#include "core/core.h"

#include <charconv>
#include <string>
#include <utility>

#include "core/detail/dial_report.h"
#include "core/detail/host_text.h"
#include "core/session.h"
#include "platform/env/env.h"
#include "platform/error/error.h"
#include "platform/log/log.h"
#include "platform/mongo/connect.h"
#include "platform/mongo/handles.h"
#include "platform/mongo/init.h"

namespace core {
namespace {

namespace mongo = platform::mongo;
using platform::Error;
using platform::ErrorKind;

constexpr int32_t kDialTimeoutMs = 10'000;
constexpr int32_t kOperationTimeoutMs = 60'000;
constexpr int32_t kMaxPoolSize = 4096;

// The options set here are libmongoc's own names with values of their type, so a
// refusal is a fault of this code, not of the connection string.
void SetOption(mongoc_uri_t& uri, const char* name, int32_t value) {
  if (!mongoc_uri_set_option_as_int32(&uri, name, value)) {
    throw platform::Failure(std::string("core: libmongoc refused the option ") + name);
  }
}

void SetOption(mongoc_uri_t& uri, const char* name, bool value) {
  if (!mongoc_uri_set_option_as_bool(&uri, name, value)) {
    throw platform::Failure(std::string("core: libmongoc refused the option ") + name);
  }
}

// libmongoc fixes a pool's options when the pool is made, so the dial cannot run on
// the pool itself: it runs on a client of its own, with the dial's 10 seconds for
// server selection, for opening a connection and for the ping's answer, and keeps
// selecting until then (serverSelectionTryOnce=false) instead of giving up after the
// first round.
Error Dial(const mongoc_uri_t& uri) {
  const mongo::UriPtr dial_uri(mongoc_uri_copy(&uri));
  SetOption(*dial_uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kDialTimeoutMs);
  SetOption(*dial_uri, MONGOC_URI_CONNECTTIMEOUTMS, kDialTimeoutMs);
  SetOption(*dial_uri, MONGOC_URI_SOCKETTIMEOUTMS, kDialTimeoutMs);
  SetOption(*dial_uri, MONGOC_URI_SERVERSELECTIONTRYONCE, false);
  mongo::ClientPtr client;
  if (Error err = mongo::NewClient(*dial_uri, client)) return err;
  detail::DialReport report(*dial_uri);
  if (Error err = report.Watch(*client)) return err;
  Error err = mongo::Ping(*client);
  // No server selected, or the one selected did not answer the ping in time: what
  // each server said tells the user which of them to look at, and why.
  if (err.kind() == ErrorKind::kUnavailable) {
    return Error(ErrorKind::kUnavailable, "no reachable servers" + report.Text());
  }
  return err;
}

// DBTIMEOUTMS, read once: the operations' time-out in milliseconds, so that a test can
// see a listing give up without waiting a minute.
int32_t OperationTimeoutMs() {
  const std::string text = platform::env::Get("DBTIMEOUTMS");
  if (text.empty()) return kOperationTimeoutMs;
  int32_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) {
    throw platform::Failure("DBTIMEOUTMS: not a positive number of milliseconds: " + text);
  }
  return ms;
}

// The settings every Session's client takes over from the pool.
void SetPoolSettings(mongoc_uri_t& uri) {
  const int32_t operation_ms = OperationTimeoutMs();
  SetOption(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, operation_ms);
  SetOption(uri, MONGOC_URI_SOCKETTIMEOUTMS, operation_ms);
  // A retried read would start a time-out of its own, and a listing held by its server
  // would give up only after two.
  SetOption(uri, MONGOC_URI_RETRYREADS, false);
  SetOption(uri, MONGOC_URI_CONNECTTIMEOUTMS, kDialTimeoutMs);
  SetOption(uri, MONGOC_URI_MAXPOOLSIZE, kMaxPoolSize);

  const mongo::ReadPrefsPtr primary(mongoc_read_prefs_new(MONGOC_READ_PRIMARY));
  mongoc_uri_set_read_prefs_t(&uri, primary.get());
  // Acknowledged writes: a "w=0" in the connection string would let failures pass
  // unseen. A stronger concern ("w=majority") the string asks for is kept.
  if (!mongoc_write_concern_is_acknowledged(mongoc_uri_get_write_concern(&uri))) {
    const mongo::WriteConcernPtr acknowledged(mongoc_write_concern_new());
    mongoc_write_concern_set_w(acknowledged.get(), 1);
    mongoc_uri_set_write_concern(&uri, acknowledged.get());
  }
}

}  // namespace

core::Session Core::Session() const {
  if (!pool_) throw platform::Failure("core: Session of a Core that New did not make");
  return core::Session(pool_);
}

Core New() {
  mongo::Init();
  const std::string host = platform::env::Get("DBHOST", kDefaultHost);
  platform::log::println("MongoHost", detail::HostWithoutCredentials(host));

  mongo::UriPtr uri;
  platform::Must(mongo::ParseUri(detail::ConnectionString(host), uri));
  platform::Must(Dial(*uri));

  SetPoolSettings(*uri);
  mongo::PoolPtr pool;
  platform::Must(mongo::NewPool(*uri, pool));
  return Core(std::shared_ptr<mongoc_client_pool_t>(std::move(pool)));
}

}  // namespace core
