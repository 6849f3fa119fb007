// Driver: the storage back end that the query library hands every operation to.
//
// A driver receives values type-erased (Value, Destination), so it is an ordinary
// abstract class. The library adds no failures of its own: what a driver returns
// reaches the caller unchanged. A driver is called on its caller's thread.
#pragma once

#include <cstdint>
#include <span>

#include "x/kelvo/destination.h"
#include "x/kelvo/error.h"
#include "x/kelvo/query_param.h"
#include "x/kelvo/value.h"

namespace kelvo {

class Driver {
 public:
  Driver() = default;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  virtual ~Driver() = default;

  // How many records `qp` matches.
  virtual std::int64_t Count(const QueryParam& qp) = 0;
  // Removes the records that `qp` matches.
  [[nodiscard]] virtual Error Delete(const QueryParam& qp) = 0;
  // Stores `objs` in order. A list among them (an Opaque holding a std::vector of
  // records, a ValueList) stands for its elements; the library does not expand it.
  [[nodiscard]] virtual Error Insert(std::span<const Value> objs) = 0;
  // Appends the records that `qp` matches to `res`, in its sort order, skip and maximum.
  [[nodiscard]] virtual Error Query(const QueryParam& qp, Destination& res) = 0;
  // Receives one value; the library gives it no meaning of its own.
  [[nodiscard]] virtual Error Schema(const Value& obj) = 0;

 protected:
  Driver(Driver&&) = default;
  Driver& operator=(Driver&&) = default;
};

}  // namespace kelvo
