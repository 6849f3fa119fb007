#include "core/detail/host_text.h"

#include <gtest/gtest.h>

namespace core::detail {
namespace {

TEST(HostWithoutCredentialsTest, CredentialsAndTheirAtSignAreLeftOut) {
  struct Case {
    const char* host;
    const char* logged;
  };
  const Case cases[] = {
      {"localhost", "localhost"},
      {"127.0.0.1:27018", "127.0.0.1:27018"},
      {"admin:secret@db.local", "db.local"},
      {"admin:secret@db.local:27018", "db.local:27018"},
      {"admin@db.local", "db.local"},
      // Characters the form percent-encodes in a password.
      {"admin:pa%3Ass%40w%2Frd@db.local", "db.local"},
      {"admin:p%25%3F%23%5B%5D@127.0.0.1:5000", "127.0.0.1:5000"},
      // Several hosts, a database and options stay as they are.
      {"u:p@db1:27017,db2:27018,db3/mgo-test?replicaSet=rs0",
       "db1:27017,db2:27018,db3/mgo-test?replicaSet=rs0"},
      {"db1,db2/?authSource=admin", "db1,db2/?authSource=admin"},
      // An at-sign after the hosts belongs to the options, not to credentials.
      {"db.local/?appname=a@b", "db.local/?appname=a@b"},
      {"u:p@db.local/?appname=a@b", "db.local/?appname=a@b"},
      // An at-sign left unencoded in a password: still nothing of it is logged.
      {"u:p@ss@db.local", "db.local"},
      {"", ""},
      // A whole connection string keeps its scheme and loses its credentials.
      {"mongodb://admin:secret@db.local:27018/?tls=true", "mongodb://db.local:27018/?tls=true"},
      {"mongodb://u:p%40ss@db1,db2/mgo-test?replicaSet=rs0",
       "mongodb://db1,db2/mgo-test?replicaSet=rs0"},
      {"mongodb+srv://u:p@cluster0.example.com/?retryWrites=true",
       "mongodb+srv://cluster0.example.com/?retryWrites=true"},
      {"mongodb://db.local/?appname=a@b", "mongodb://db.local/?appname=a@b"},
      {"mongodb://u:p@ss@db.local", "mongodb://db.local"},
      {"mongodb://", "mongodb://"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostWithoutCredentials(c.host), c.logged) << c.host;
  }
}

TEST(ConnectionStringTest, AConnectionStringStandsAsItIsAndAHostTextGetsTheScheme) {
  struct Case {
    const char* host;
    const char* uri;
  };
  const Case cases[] = {
      {"localhost", "mongodb://localhost"},
      {"u:p@db1:27017,db2/?replicaSet=rs0", "mongodb://u:p@db1:27017,db2/?replicaSet=rs0"},
      {"mongodb://db.local:27017/mgo-test", "mongodb://db.local:27017/mgo-test"},
      {"mongodb+srv://u:p@cluster0.example.com", "mongodb+srv://u:p@cluster0.example.com"},
      // Only the schemes themselves count, spelled as MongoDB spells them.
      {"MONGODB://db.local", "mongodb://MONGODB://db.local"},
      {"mongodb:/db.local", "mongodb://mongodb:/db.local"},
      {"", "mongodb://"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionString(c.host), c.uri) << c.host;
  }
}

}  // namespace
}  // namespace core::detail
