#include "lib/tintra/caller_name.h"

#include <cctype>
#include <vector>

namespace tintra {
namespace {

// The qualified name of the outermost function in a signature: the text before the
// first parameter list that stands outside template arguments, without the return type.
std::string_view QualifiedName(std::string_view signature) {
  int angle = 0;
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    const char ch = signature[i];
    if (ch == '<') {
      ++angle;
    } else if (ch == '>') {
      --angle;
    } else if (angle == 0 && ch == ' ') {
      name_start = i + 1;  // whatever stood before was the return type
    } else if (angle == 0 && ch == '(') {
      return signature.substr(name_start, i - name_start);
    }
  }
  return signature.substr(name_start);
}

// Splits at "::" outside template arguments and leaves out the namespaces that hold a
// module's internals (anonymous ones and "detail"), which name no module.
std::vector<std::string_view> Components(std::string_view name) {
  std::vector<std::string_view> parts;
  int angle = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++angle;
    if (name[i] == '>') --angle;
    if (angle == 0 && name.substr(i, 2) == "::") {
      parts.push_back(name.substr(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  parts.push_back(name.substr(start));
  std::erase_if(parts, [](std::string_view part) {
    return part.empty() || part == "{anonymous}" || part == "(anonymous namespace)" ||
           part == "detail";
  });
  return parts;
}

bool IsClassName(std::string_view part) {
  return !part.empty() && std::isupper(static_cast<unsigned char>(part.front())) != 0;
}

}  // namespace

std::string ShortCallerName(std::string_view function_name) {
  const std::vector<std::string_view> parts = Components(QualifiedName(function_name));
  if (parts.empty()) return std::string(function_name);

  // The function is the last part; walk back over the classes it is a member of.
  std::size_t first = parts.size() - 1;
  while (first > 0 && IsClassName(parts[first - 1])) --first;
  if (first > 0) --first;  // the innermost namespace

  std::string result;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (!result.empty()) result += '.';
    result += parts[i];
  }
  return result;
}

}  // namespace tintra
