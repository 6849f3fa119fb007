#include "tools/mongotest/command/context.h"

namespace mongotest {

ServerContext::ServerContext(ServerOptions options) : options_(std::move(options)) {
  // The keys are derived once here, not on every login.
  if (!options_.user.empty()) user_ = MakeUser(options_.user, options_.password);
  bson_oid_init(&process_id_, nullptr);
}

}  // namespace mongotest
