// Destination: the caller's typed list of records, handed to a driver type-erased.
//
//   std::optional<std::vector<User>> users;   // stays absent when nothing is appended
//   Destination res(users);
//   platform::reflect::MutRef user = res.Append();   // a new default User, present list
//   // ... fill *user through user.type->record->fields ...
//
// A driver learns the element type from element() (for records, element().record
// lists the fields) and appends one element per stored document, without knowing the
// C++ type. A Destination is a view: the list must outlive it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/reflect/type.h"

namespace kelvo {

class Destination {
 public:
  template <class T>
  explicit Destination(std::vector<T>& list) : list_(platform::reflect::RefOf(list)) {}
  // An absent list becomes present with the first Append, and stays absent otherwise.
  template <class T>
  explicit Destination(std::optional<std::vector<T>>& list)
      : list_(platform::reflect::RefOf(list)) {}

  [[nodiscard]] const platform::reflect::TypeInfo& element() const {
    return list_.type->list->element();
  }
  // Appends a default element and returns a view of it, valid until the next Append.
  platform::reflect::MutRef Append() { return {&element(), list_.type->list->append(list_.ptr)}; }
  [[nodiscard]] std::size_t size() const { return list_.type->list->size(list_.ptr); }
  // The whole list, for a driver that reads it back or empties it.
  [[nodiscard]] platform::reflect::MutRef list() const { return list_; }

 private:
  platform::reflect::MutRef list_;
};

}  // namespace kelvo
