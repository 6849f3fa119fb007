// Installs the TintraWritter as the process log output.
#pragma once

namespace tintra::global {

// Sets the process logger's flags to 0 and a new TintraWritter as its output, and
// ignores SIGPIPE for the whole process, the one place that does: a write to a closed
// standard output then loses the line, and a file sent to a client that reset the
// connection fails that connection, instead of either killing the process. Call it
// first thing in main, before anything logs or serves.
void Install();

}  // namespace tintra::global
