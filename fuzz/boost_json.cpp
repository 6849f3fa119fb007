// Boost.JSON's compiled part, for the targets that parse JSON to check what they made
// and link no module that has it already.
#include <boost/json/src.hpp>
