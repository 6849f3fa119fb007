// Builder: one query under construction, and the three stages through which a caller
// reaches it.
//
//   q.Find(sample).Sort("-Name").Skip(10).Max(5).List(users);
//
// The stages let through only the chains the query model allows, at compile time:
//   SecondStage (from Find):  Sort, Skip, Max -> ThirdStage; Limit -> FinalStage
//   ThirdStage:               Skip, Max -> ThirdStage; Limit -> FinalStage
//   FinalStage:               List, Delete, Count
// so Sort comes at most once and right after Find, and Limit at most once, before the
// terminal operation. Each stage offers the operations of the narrower ones and
// converts to them.
//
// All stages of a chain are views of one Builder, shared by whoever holds one of them;
// every operation changes that builder in place, so a stage kept from earlier in the
// chain sees every later change. The terminal operations leave the builder as it is.
// A builder and its stages are for one thread at a time.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "x/kelvo/destination.h"
#include "x/kelvo/driver.h"
#include "x/kelvo/error.h"
#include "x/kelvo/query_param.h"

namespace kelvo {

class Builder {
 public:
  // `failure`, when set, is a sample that could not be made (see Find): List and Delete
  // return it and Count returns -1, without calling the driver.
  Builder(std::shared_ptr<Driver> driver, QueryParam data, Error failure = {});

  // Appends one Field per text: "-name" descending, anything else ascending. An empty
  // text, or "-" alone, gives an empty Name; what that sorts by is the driver's to say.
  void Sort(std::span<const std::string_view> fields);
  void Skip(std::int64_t n);
  void Max(std::int64_t n);
  // Records at positions fi up to, not including, li; li == 0 keeps Max as it was.
  void Limit(std::int64_t fi, std::int64_t li);

  [[nodiscard]] Error List(Destination& res) const;
  [[nodiscard]] Error Delete() const;
  [[nodiscard]] std::int64_t Count() const;

  [[nodiscard]] const QueryParam& data() const { return data_; }
  [[nodiscard]] const Error& failure() const { return failure_; }

 private:
  std::shared_ptr<Driver> driver_;
  QueryParam data_;
  Error failure_;
};

class Query;

class FinalStage {
 public:
  // Lists the matching records into the caller's list. With a std::optional list, the
  // list stays absent when the driver finds nothing.
  template <class T>
  [[nodiscard]] Error List(std::vector<T>& res) const {
    Destination destination(res);
    return builder_->List(destination);
  }
  template <class T>
  [[nodiscard]] Error List(std::optional<std::vector<T>>& res) const {
    Destination destination(res);
    return builder_->List(destination);
  }
  [[nodiscard]] Error List(Destination& res) const { return builder_->List(res); }
  [[nodiscard]] Error Delete() const { return builder_->Delete(); }
  [[nodiscard]] std::int64_t Count() const { return builder_->Count(); }

 protected:
  [[nodiscard]] const std::shared_ptr<Builder>& builder() const { return builder_; }

 private:
  // Only Query::Find and the wider stages make stages.
  friend class ThirdStage;
  friend class SecondStage;
  friend class Query;
  explicit FinalStage(std::shared_ptr<Builder> builder) : builder_(std::move(builder)) {}

  std::shared_ptr<Builder> builder_;
};

class ThirdStage : public FinalStage {
 public:
  [[nodiscard]] FinalStage Limit(std::int64_t fi, std::int64_t li) const {
    builder()->Limit(fi, li);
    return FinalStage(builder());
  }
  [[nodiscard]] ThirdStage Max(std::int64_t n) const {
    builder()->Max(n);
    return ThirdStage(builder());
  }
  [[nodiscard]] ThirdStage Skip(std::int64_t n) const {
    builder()->Skip(n);
    return ThirdStage(builder());
  }

 private:
  explicit ThirdStage(std::shared_ptr<Builder> builder) : FinalStage(std::move(builder)) {}

  friend class SecondStage;
  friend class Query;
};

class SecondStage : public ThirdStage {
 public:
  template <class... Texts>
  requires(std::convertible_to<const Texts&, std::string_view>&&...) [[nodiscard]] ThirdStage
      Sort(const Texts&... fields) const {
    const std::string_view texts[] = {std::string_view(fields)..., std::string_view()};
    builder()->Sort(std::span(texts, sizeof...(Texts)));
    return ThirdStage(builder());
  }

 private:
  explicit SecondStage(std::shared_ptr<Builder> builder) : ThirdStage(std::move(builder)) {}

  friend class Query;
};

}  // namespace kelvo
