// hm2bm, the translation of one sample into a MongoDB filter document, over samples
// built from the input: keys of any bytes (valid UTF-8 or not), nested maps, lists
// of samples and plain values, a few levels deep. The sample must stay as it was; no
// map is left in the result; every key is lower-cased; and when no two entries come
// to the same key, every plain value of the sample is found under its dotted,
// lower-cased path, and every list of samples under "$and" with one document per
// sample, each key prefixed by the list's key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/require.h"
#include "x/kelvo/drv/mongodrv/executor.h"
#include "x/kelvo/drv/mongodrv/lower.h"

namespace {

using kelvo::M;
using kelvo::SampleList;
using kelvo::Value;
using kelvo::ValueList;
using kelvo::mongodrv::Lower;

using fuzz::Require;

std::string Key(FuzzedDataProvider& input) {
  static constexpr const char* kNames[] = {"Name", "Accounts", "Kind", "Data", "ÄÖ", "İd", "$and"};
  return input.ConsumeBool() ? std::string(input.PickValueInArray(kNames))
                             : input.ConsumeRandomLengthString(12);
}

M MakeSample(FuzzedDataProvider& input, int depth);

Value MakeValue(FuzzedDataProvider& input, int depth) {
  switch (input.ConsumeIntegralInRange(0, depth > 2 ? 4 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return input.ConsumeBool();
    case 2:
      return input.ConsumeIntegral<std::int32_t>();
    case 3:
      return input.ConsumeFloatingPoint<double>();
    case 4:
      return input.ConsumeRandomLengthString(16);
    case 5:
      return MakeSample(input, depth + 1);
    case 6: {
      SampleList samples;
      for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        samples.push_back(MakeSample(input, depth + 1));
      }
      return samples;
    }
    default: {
      ValueList values;
      for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        values.push_back(MakeValue(input, depth + 1));
      }
      return values;
    }
  }
}

M MakeSample(FuzzedDataProvider& input, int depth) {
  M sample;
  for (int n = input.ConsumeIntegralInRange(0, 4); n > 0 && input.remaining_bytes() > 0; --n) {
    sample.insert_or_assign(Key(input), MakeValue(input, depth));
  }
  return sample;
}

// What the result must hold: plain values by dotted path, lists of samples by the
// path of their "$and" with the prefix their documents' keys take.
struct Expected {
  std::multimap<std::string, const Value*> plain;
  std::multimap<std::string, std::pair<std::string, const SampleList*>> lists;
  std::size_t keys = 0;  // entries the result is to have when no two collide
};

void Collect(const M& sample, const std::string& prefix, Expected& out) {
  for (const auto& [key, value] : sample) {
    const std::string lowered = Lower(key);
    if (const M* nested = value.If<M>()) {
      Collect(*nested, prefix + lowered + ".", out);
    } else if (const SampleList* samples = value.If<SampleList>()) {
      out.lists.emplace(prefix + "$and", std::make_pair(lowered + ".", samples));
    } else {
      out.plain.emplace(prefix + lowered, &value);
    }
  }
}

bool HasMap(const M& result) {
  for (const auto& [key, value] : result) {
    if (value.Is<M>()) return true;
    if (const SampleList* documents = value.If<SampleList>()) {
      for (const M& document : *documents) {
        if (HasMap(document)) return true;
      }
    }
  }
  return false;
}

bool AsciiOnly(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const M sample = MakeSample(input, 0);
  const M copy = sample;

  const M result = kelvo::mongodrv::hm2bm(sample);
  Require(sample == copy);
  Require(!HasMap(result));

  for (const auto& [key, value] : sample) {
    const std::string lowered = Lower(key);
    Require(Lower(lowered) == lowered);
    if (AsciiOnly(key)) {
      std::string ascii(key);
      for (char& c : ascii) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      Require(lowered == ascii);
    }
  }

  Expected expected;
  Collect(sample, "", expected);
  std::map<std::string, int> uses;
  for (const auto& entry : expected.plain) ++uses[entry.first];
  for (const auto& entry : expected.lists) ++uses[entry.first];
  for (const auto& [path, count] : uses) {
    if (count > 1) return 0;  // one of the colliding entries is kept, whichever
  }
  Require(result.size() == uses.size());
  for (const auto& [path, value] : expected.plain) {
    const auto found = result.find(path);
    Require(found != result.end() && found->second == *value);
  }
  for (const auto& [path, list] : expected.lists) {
    const auto found = result.find(path);
    Require(found != result.end());
    const SampleList* documents = found->second.If<SampleList>();
    Require(documents != nullptr && documents->size() == list.second->size());
    for (const M& document : *documents) {
      for (const auto& entry : document) Require(entry.first.starts_with(list.first));
    }
  }
  return 0;
}
