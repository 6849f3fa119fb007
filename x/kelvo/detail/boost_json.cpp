// Boost.JSON's compiled part, built once for the module and nothing else in this file,
// so that a second copy elsewhere in a program is never pulled in beside it.
#include <boost/json/src.hpp>
