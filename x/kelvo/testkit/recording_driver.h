// RecordingDriver: an in-memory Driver for tests that records every call and what it was
// given, and answers with results the test sets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "x/kelvo/driver.h"

namespace kelvo::testkit {

class RecordingDriver : public Driver {
 public:
  struct Call {
    std::string op;
    QueryParam qp;
    std::vector<Value> values;
  };

  // What the test sets.
  Error result;            // returned by Delete, Insert, Query and Schema
  std::int64_t count = 0;  // returned by Count
  std::vector<M> rows;     // "stored documents" that Query appends to the destination

  // What the driver was given, in call order.
  std::vector<Call> calls;

  std::int64_t Count(const QueryParam& qp) override {
    calls.push_back({"Count", qp, {}});
    return count;
  }
  Error Delete(const QueryParam& qp) override {
    calls.push_back({"Delete", qp, {}});
    return result;
  }
  Error Insert(std::span<const Value> objs) override {
    calls.push_back({"Insert", {}, {objs.begin(), objs.end()}});
    return result;
  }
  Error Schema(const Value& obj) override {
    calls.push_back({"Schema", {}, {obj}});
    return result;
  }
  // Appends one element per row, filling its text fields from the row's text entries by
  // field name, through the destination's description only, as a document decoder would.
  Error Query(const QueryParam& qp, Destination& res) override {
    calls.push_back({"Query", qp, {}});
    for (const M& row : rows) {
      platform::reflect::MutRef element = res.Append();
      if (!element.type->record) continue;
      for (const platform::reflect::FieldInfo& field : element.type->record->fields) {
        auto entry = row.find(std::string(field.name));
        if (entry == row.end() || !entry->second.Is<std::string>()) continue;
        platform::reflect::MutRef slot = field.Get(element.ptr);
        if (slot.type->kind == platform::reflect::Kind::kText) {
          slot.type->scalar->write_text(slot.ptr, entry->second.Get<std::string>());
        }
      }
    }
    return result;
  }
};

}  // namespace kelvo::testkit
