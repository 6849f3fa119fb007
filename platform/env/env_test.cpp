/*
 * Puts one environment variable through unset, empty and filled states and checks what Get returns
 * for each, with and without a fallback.
 */
#include "platform/env/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform::env {
namespace {

TEST(EnvTest, UnsetAndEmptyBothGiveTheFallback) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* fallback;
    std::string want;
  };
  // A lone space and the word "false" are not empty, so they win over the fallback and come back
  // unchanged.
  const Case cases[] = {
      {nullptr, "", ""},        {"", "", ""},       {nullptr, "8080", "8080"}, {"", "8080", "8080"},
      {"9090", "8080", "9090"}, {" ", "8080", " "}, {"false", "", "false"},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("PLATFORM_ENV_TEST");
    } else {
      ::setenv("PLATFORM_ENV_TEST", c.value, 1);
    }
    EXPECT_EQ(Get("PLATFORM_ENV_TEST", c.fallback), c.want)
        << (c.value ? c.value : "(unset)") << " / " << c.fallback;
  }
  ::unsetenv("PLATFORM_ENV_TEST");
}

}  // namespace
}  // namespace platform::env
