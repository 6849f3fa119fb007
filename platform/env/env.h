// Settings from the process environment, where unset and empty mean the same.
//
//   std::string port = platform::env::Get("PORT", "8080");   // "8080" when unset or ""
//   bool dev = !platform::env::Get("DEVMODE").empty();
//
// Read settings once, at start-up: getenv is not safe against a concurrent setenv.
#pragma once

#include <cstdlib>
#include <string>

namespace platform::env {

// The variable's text; `fallback` when it is unset or empty.
[[nodiscard]] inline std::string Get(const char* name, const std::string& fallback = {}) {
  const char* value = std::getenv(name);
  return value == nullptr || *value == '\0' ? fallback : std::string(value);
}

}  // namespace platform::env
