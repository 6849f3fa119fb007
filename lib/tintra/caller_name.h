// The short name of a logging caller, as the log lines show it.
#pragma once

#include <string>
#include <string_view>

namespace tintra {

// Turns a compiler's function signature (std::source_location::function_name) into
// "<innermost namespace>.<function>", or "<innermost namespace>.<Class>.<function>"
// for a member:
//   "void server::Start()"                                  -> "server.Start"
//   "core::Core core::New()"                                -> "core.New"
//   "awaitable<void> platform::http::{anonymous}::Serve(int)" -> "http.Serve"
//   "server::vserve()::<lambda(int)>"                        -> "server.vserve"
//   "int main()"                                            -> "main"
// Namespaces are told from classes by their first letter, lower case in this project.
// Anonymous and "detail" namespaces hold a module's internals and are passed over, so
// "platform::http::detail::LogPanic" shows as "http.LogPanic".
std::string ShortCallerName(std::string_view function_name);

}  // namespace tintra
