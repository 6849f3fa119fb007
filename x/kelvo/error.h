// The query library's failure value and its one error of its own.
#pragma once

#include "platform/error/error.h"

namespace kelvo {

using Error = platform::Error;

// For an operation that is not implemented. Nothing in the library returns it.
inline const Error ErrNotImplemented{"Not implemented"};

}  // namespace kelvo
