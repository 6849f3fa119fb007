// Installs the TintraWritter as the process log output.
#pragma once

namespace tintra::global {

// Sets the process logger's flags to 0 and a new TintraWritter as its output, and
// makes a failed write to a closed standard output lose the line instead of killing
// the process (SIGPIPE ignored). Call it first thing in main, before anything logs.
void Install();

}  // namespace tintra::global
