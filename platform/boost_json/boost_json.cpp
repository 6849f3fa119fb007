// Boost.JSON's compiled part, built once in this library instead of in every module
// that parses JSON, so that a program never carries two copies of it.
#include <boost/json/src.hpp>
