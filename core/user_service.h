// Session::UserService: the user service of one Session, for the callers that use it.
//
//   const core::Session s = c.Session();
//   const core::usersvc::Service users = s.UserService();
//   std::optional<std::vector<core::usersvc::User>> all = users.MustList();
//
// The service is bound to the collection "users" of "mgo-test" on the Session's leased
// client. The collection handle and the mongodrv Driver over it belong to the
// service's query (and to the builders it makes), and go with the last of them; the
// service must not outlive the Session, whose client they use. Like the Session, it is
// used by one thread at a time.
#pragma once

#include "core/session.h"
#include "core/usersvc/service.h"
