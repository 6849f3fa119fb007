// Value: a value of any kind, travelling together with its kind.
//
//   kelvo::M sample{{"Name", "admin"}, {"Age", std::int32_t{40}}};
//   kelvo::Value v = sample;                 // v.Is<kelvo::M>()
//   kelvo::Value n = std::uint16_t{7};       // kind: 16-bit unsigned integer
//   kelvo::Value r = kelvo::Opaque::Of(user);  // a record, carried unchanged
//
// The kinds: null; bool; integers of each width and signedness; float and double; text;
// a sample M; a list of samples; a list of values; and Opaque, any other C++ value
// (a record, a fixed-length array, a map with keys other than text) carried unchanged
// with its type-erased description, so that a driver can read it without knowing it.
// A list of samples and a list of values are different kinds even when the second
// holds only maps.
//
// Values are plain data: copies are deep (an Opaque's payload is immutable and shared).
// A moved-from sample or list reads as empty.
#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/reflect/type.h"

namespace kelvo {

class Value;

// A sample: field names to wanted values. Keys are kept character for character.
using M = std::unordered_map<std::string, Value>;
using SampleList = std::vector<M>;
using ValueList = std::vector<Value>;

// Any other value, carried unchanged. Holds an immutable copy and its description.
class Opaque {
 public:
  template <class T>
  static Opaque Of(T value) {
    using U = std::remove_cvref_t<T>;
    return Opaque(std::make_shared<const U>(std::move(value)), platform::reflect::TypeOf<U>());
  }
  // A copy of what `ref` refers to; throws std::invalid_argument when the type cannot be
  // copied.
  static Opaque Copy(platform::reflect::ConstRef ref);

  [[nodiscard]] const platform::reflect::TypeInfo& type() const { return *type_; }
  [[nodiscard]] platform::reflect::ConstRef ref() const { return {type_, value_.get()}; }
  // The carried value when it is a T, else null.
  template <class T>
  [[nodiscard]] const T* As() const {
    return type_->Is<T>() ? static_cast<const T*>(value_.get()) : nullptr;
  }

  // Same type and equal by the type's ==; a type without == equals only the same copy.
  friend bool operator==(const Opaque& a, const Opaque& b);

 private:
  Opaque(std::shared_ptr<const void> value, const platform::reflect::TypeInfo& type)
      : value_(std::move(value)), type_(&type) {}

  std::shared_ptr<const void> value_;
  const platform::reflect::TypeInfo* type_;
};

namespace detail {

// Deep-copying holder that lets Value contain samples and lists of itself.
template <class T>
class Box {
 public:
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  // Moving leaves no allocation behind; a moved-from Box reads as an empty T.
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  const T& operator*() const {
    static const T kEmpty;
    return p_ ? *p_ : kEmpty;
  }
  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  std::unique_ptr<T> p_;
};

template <class T>
struct Unboxed {
  using type = T;
};
template <class T>
struct Unboxed<Box<T>> {
  using type = T;
};

// The integer alternative of the same width and signedness as I.
template <std::integral I>
using IntegerAlternative = std::conditional_t<
    std::is_signed_v<I>,
    std::conditional_t<
        sizeof(I) == 1, std::int8_t,
        std::conditional_t<sizeof(I) == 2, std::int16_t,
                           std::conditional_t<sizeof(I) == 4, std::int32_t, std::int64_t>>>,
    std::conditional_t<
        sizeof(I) == 1, std::uint8_t,
        std::conditional_t<sizeof(I) == 2, std::uint16_t,
                           std::conditional_t<sizeof(I) == 4, std::uint32_t, std::uint64_t>>>>;

}  // namespace detail

class Value {
 public:
  using Variant = std::variant<std::nullptr_t, bool, std::int8_t, std::int16_t, std::int32_t,
                               std::int64_t, std::uint8_t, std::uint16_t, std::uint32_t,
                               std::uint64_t, float, double, std::string, detail::Box<M>,
                               detail::Box<SampleList>, detail::Box<ValueList>, Opaque>;

  Value() = default;        // null
  Value(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): values convert freely
  template <class B>
  requires std::same_as<B, bool> Value(B b) : v_(b) {}  // NOLINT(google-explicit-constructor)
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i)  // NOLINT(google-explicit-constructor)
      : v_(static_cast<detail::IntegerAlternative<I>>(i)) {}
  template <class F>
  requires std::same_as<F, float> || std::same_as<F, double> Value(F f)
      : v_(f) {}                                     // NOLINT(google-explicit-constructor)
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT(google-explicit-constructor)
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  // A null pointer is the null value, not a text.
  Value(const char* s)  // NOLINT(google-explicit-constructor)
      : v_(s ? Variant(std::string(s)) : Variant(nullptr)) {}
  Value(M m) : v_(detail::Box<M>(std::move(m))) {}  // NOLINT(google-explicit-constructor)
  Value(SampleList l)                               // NOLINT(google-explicit-constructor)
      : v_(detail::Box<SampleList>(std::move(l))) {}
  Value(ValueList l)  // NOLINT(google-explicit-constructor)
      : v_(detail::Box<ValueList>(std::move(l))) {}
  Value(Opaque o) : v_(std::move(o)) {}  // NOLINT(google-explicit-constructor)

  // True when the value is of kind T: std::nullptr_t, bool, std::int32_t, ..., M,
  // SampleList, ValueList, Opaque.
  template <class T>
  [[nodiscard]] bool Is() const {
    return std::holds_alternative<Stored<T>>(v_);
  }
  // The value as a T; null when it is of another kind.
  template <class T>
  [[nodiscard]] const T* If() const {
    const auto* stored = std::get_if<Stored<T>>(&v_);
    if (!stored) return nullptr;
    if constexpr (std::is_same_v<Stored<T>, T>) {
      return stored;
    } else {
      return &**stored;
    }
  }
  // The value as a T; throws std::bad_variant_access when it is of another kind.
  template <class T>
  [[nodiscard]] const T& Get() const {
    const T* p = If<T>();
    if (!p) throw std::bad_variant_access();
    return *p;
  }
  [[nodiscard]] bool IsNull() const { return Is<std::nullptr_t>(); }

  // Calls f with the value as its own kind (M, not its holder).
  template <class F>
  decltype(auto) Visit(F&& f) const {
    return std::visit(
        [&](const auto& alt) -> decltype(auto) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_same_v<typename detail::Unboxed<A>::type, A>) {
            return f(alt);
          } else {
            return f(*alt);
          }
        },
        v_);
  }

  [[nodiscard]] const Variant& variant() const { return v_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  template <class T>
  using Stored = std::conditional_t<std::is_same_v<T, M> || std::is_same_v<T, SampleList> ||
                                        std::is_same_v<T, ValueList>,
                                    detail::Box<T>, T>;

  Variant v_;
};

// A readable form with kinds, for test failures and logs: {"Age": int32(40)}.
std::string DebugString(const Value& v);
void PrintTo(const Value& v, std::ostream* os);
void PrintTo(const M& m, std::ostream* os);

}  // namespace kelvo
