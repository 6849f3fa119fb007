#include "platform/reflect/tags.h"

namespace platform::reflect {

std::string StoredName(std::string_view field_name, const Tags& tags) {
  if (!tags.stored.empty()) return std::string(tags.stored);
  // Field names are C++ identifiers, so ASCII lower-casing is the whole story.
  std::string name(field_name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace platform::reflect
