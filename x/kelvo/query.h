// Query: the query library's entry object, and the conversion of records into samples.
//
//   kelvo::Query q(driver);
//   std::optional<std::vector<User>> users;
//   kelvo::Error err = q.Find(kelvo::M{{"Name", name}}).List(users);
//   err = q.Find(R"({"Name": "admin"})", User{.Name = "root"}).Sort("-Name").Count();
//   err = q.Insert(user);
//
// Find takes zero or more samples, each one of:
//   - an M, or a plain map from text to Value: the sample as it is;
//   - a text: decoded as JSON (numbers as double, arrays as ValueList, objects as M);
//     a text that is not a JSON object or null makes every terminal operation of the
//     chain fail with the decoding failure, without reaching the driver;
//   - a record (platform/reflect): converted by s2m;
//   - a Value, sorted into the cases above by the kind it holds.
// Anything else (a number, a pointer to a record, a list) does not compile; a value
// that only at run time turns out to break s2m's limits throws UnconvertibleValue.
//
// A Query keeps its driver for its whole life and shares it with every builder it
// makes. It holds no mutable state, so it may serve several threads at once where its
// driver allows that.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/reflect/record.h"
#include "platform/reflect/type.h"
#include "x/kelvo/builder.h"
#include "x/kelvo/driver.h"
#include "x/kelvo/error.h"
#include "x/kelvo/value.h"

namespace kelvo {

// Thrown by s2m (and so by Find) for a value that breaks the conversion's limits: not a
// record, a list element that is not a record, a field that cannot be carried. It is
// the caller's programming error, not a failure to handle.
class UnconvertibleValue : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

namespace detail {

template <class T>
concept Text = std::convertible_to<const T&, std::string_view> &&
    !std::same_as<std::remove_cvref_t<T>, std::nullptr_t>;

// A map from text keys to values of any kind: counts as a sample everywhere.
template <class T>
concept PlainSampleMap = requires {
  typename T::key_type;
  typename T::mapped_type;
}
&&std::same_as<typename T::key_type, std::string>&&
    std::same_as<typename T::mapped_type, Value>&& requires(const T& m) {
  m.begin();
  m.end();
};

}  // namespace detail

// What Find accepts, as far as the type can tell.
template <class T>
concept SampleArg = std::same_as<T, Value> || detail::Text<T> || detail::PlainSampleMap<T> ||
    platform::reflect::Record<T>;

// The sample of a record: one entry per field, keyed by the field's name or its `kelvo`
// tag's first element; a tag ",omitempty" (in second place) leaves the field out while
// it is zero; a field of type Value that holds null is always left out. Lists of
// records become SampleLists, maps new samples with their values unchanged, nested
// records their own samples; other values are copied as they are. Throws
// UnconvertibleValue when `record` is not a record or a non-empty list field holds
// something other than records.
M s2m(platform::reflect::ConstRef record);
template <platform::reflect::Record T>
M s2m(const T& record) {
  return s2m(platform::reflect::RefOf(record));
}

// True when `x` equals the zero value of its own type: false, 0 (not NaN), empty text,
// an absent list or map (a present one never is), a null pointer, a fixed-length array
// or a record whose elements or fields are all zero. A Value is judged by what it holds.
bool isZero(const Value& x);
bool isZero(platform::reflect::ConstRef x);
template <class T>
bool isZero(const T& x) {
  return isZero(platform::reflect::RefOf(x));
}

// Any C++ value as a Value: the kinds Value has as themselves, a plain sample map as an
// M, everything else carried unchanged in an Opaque.
template <class T>
Value ToValue(T&& x) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::constructible_from<Value, T>) {
    return Value(std::forward<T>(x));
  } else if constexpr (detail::Text<U>) {
    return Value(std::string_view(x));
  } else if constexpr (detail::PlainSampleMap<U>) {
    return Value(M(x.begin(), x.end()));
  } else {
    return Value(Opaque::Of(std::forward<T>(x)));
  }
}

namespace detail {

// The sample that one argument of Find stands for; a text that does not decode sets
// `failure` (when not already set) and gives an empty sample.
M DecodeSample(std::string_view text, Error& failure);
M SampleOf(const Value& value, Error& failure);

template <class T>
M SampleOf(T&& sample, Error& failure) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::same_as<U, Value>) {
    return SampleOf(static_cast<const Value&>(sample), failure);
  } else if constexpr (std::same_as<U, M>) {
    return M(std::forward<T>(sample));
  } else if constexpr (Text<U>) {
    return DecodeSample(std::string_view(sample), failure);
  } else if constexpr (PlainSampleMap<U>) {
    return M(sample.begin(), sample.end());
  } else {
    return s2m(sample);
  }
}

}  // namespace detail

class Query {
 public:
  explicit Query(std::shared_ptr<Driver> driver) : driver_(std::move(driver)) {}
  // Does not own `driver`, which must outlive the query and every builder it makes.
  explicit Query(Driver& driver) : driver_(std::shared_ptr<Driver>(), &driver) {}

  // A new builder whose samples are `samples`, each made into an M, in order.
  template <class... Ts>
  requires(SampleArg<std::remove_cvref_t<Ts>>&&...) [[nodiscard]] SecondStage
      Find(Ts&&... samples) const {
    QueryParam data;
    Error failure;
    data.Samples.reserve(sizeof...(Ts));
    (data.Samples.push_back(detail::SampleOf(std::forward<Ts>(samples), failure)), ...);
    return SecondStage(std::make_shared<Builder>(driver_, std::move(data), std::move(failure)));
  }

  // The driver's Insert with `objs` in order; a list of records stays one value, which
  // the driver expands.
  template <class... Ts>
  [[nodiscard]] Error Insert(Ts&&... objs) const {
    const Value values[] = {ToValue(std::forward<Ts>(objs))..., Value()};
    return driver_->Insert(std::span<const Value>(values, sizeof...(Ts)));
  }

  template <class T>
  [[nodiscard]] Error Schema(T&& sample) const {
    return driver_->Schema(ToValue(std::forward<T>(sample)));
  }

 private:
  std::shared_ptr<Driver> driver_;
};

}  // namespace kelvo
