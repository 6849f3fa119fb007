#include "core/demo.h"

#include <string>

#include "core/user_service.h"
#include "platform/env/env.h"
#include "platform/log/log.h"
#include "platform/mongo/handles.h"

namespace core {
namespace {

struct DemoUser {
  const char* name;
  const char* description;
};

constexpr DemoUser kDemoUsers[] = {
    {"admin", "Administration account"},
    {"user1", "user account"},
    {"user2", "user account"},
    {"user3", "user account"},
};

// Empties the users collection. A server may refuse the drop of a collection that
// does not exist yet; whatever it answers, the demo users are stored next.
void DropUsers(const Session& session) {
  const platform::mongo::CollectionPtr users = session.Collection(kDatabase, kUsers);
  bson_error_t ignored;
  (void)mongoc_collection_drop(users.get(), &ignored);
}

}  // namespace

void Demo(const Core& c) {
  {
    const Session root = c.Session();
    DropUsers(root);
  }
  const Session session = c.Session();
  const usersvc::Service users = session.UserService();
  const std::string password = platform::env::Get("DEMOPWD");
  for (const DemoUser& demo : kDemoUsers) {
    const std::string email = std::string(demo.name) + "@" + std::string(kDemoDomain);
    if (const platform::Error err = users.NewUser(demo.name, demo.description, email, password)) {
      platform::log::println("Error adding demo user", err.message());
    }
  }
}

}  // namespace core
