// The precondition fields of a request (If-Match, If-None-Match, If-Modified-Since,
// If-Unmodified-Since, If-Range) with "Range", against files of any modification
// time. The outcome must agree with the single checks it is made of.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/require.h"
#include "platform/http/fileserver/conditional.h"

namespace {

namespace http = platform::http;
namespace files = platform::http::fileserver;
using files::Condition;
using files::Precondition;

using fuzz::Require;

// Accept is neither a precondition nor a range; it adds requests whose extra field should have no
// bearing on the outcome.
constexpr std::array kFields{http::field::if_match,
                             http::field::if_none_match,
                             http::field::if_modified_since,
                             http::field::if_unmodified_since,
                             http::field::if_range,
                             http::field::range,
                             http::field::accept};
constexpr std::array kMethods{http::verb::get, http::verb::head, http::verb::post, http::verb::put,
                              http::verb::delete_};

}  // namespace

// Builds a request and a file time from the input, evaluates the preconditions as a whole, then
// works out the expected outcome again from the single checks and requires the two to agree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  http::RequestHeader request;
  request.method(input.PickValueInArray(kMethods));
  // Around the dates that clients send, or anywhere a file's time can be.
  const std::int64_t mtime = input.ConsumeBool()
                                 ? input.ConsumeIntegralInRange<std::int64_t>(0, 4102444800)
                                 : input.ConsumeIntegral<std::int64_t>();
  // A name may be drawn more than once, so repeated fields are covered too. The loop also stops
  // when the input runs out.
  const int count = input.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    const http::field name = input.PickValueInArray(kFields);
    request.insert(name, input.ConsumeRandomLengthString(128));
  }

  const Precondition outcome = files::EvaluatePreconditions(request, mtime);
  const bool get_or_head =
      request.method() == http::verb::get || request.method() == http::verb::head;
  // If-Unmodified-Since counts only when If-Match is absent. With an If-Match that holds and an
  // If-Unmodified-Since that does not, unchanged stays as If-Match left it and gives no failure.
  Condition unchanged = files::CheckIfMatch(request);
  if (unchanged == Condition::kAbsent) unchanged = files::CheckIfUnmodifiedSince(request, mtime);
  // Checked in both directions: kFailed must appear when one of these causes is present and must
  // not appear otherwise. A false If-None-Match is a cause only for methods other than GET and
  // HEAD.
  Require((outcome == Precondition::kFailed) ==
          (unchanged == Condition::kFalse ||
           (!get_or_head && files::CheckIfNoneMatch(request) == Condition::kFalse)));
  if (outcome == Precondition::kNotModified) Require(get_or_head);
  if (files::CheckIfModifiedSince(request, mtime) != Condition::kAbsent) Require(get_or_head);

  const bool range_applies = files::RangeApplies(request, mtime);
  if (request[http::field::range].empty()) Require(!range_applies);
  // Outside GET, HEAD included, If-Range must count as absent, so a non-empty Range alone decides
  // whether the range applies.
  if (request.method() != http::verb::get) {
    Require(files::CheckIfRange(request, mtime) == Condition::kAbsent);
    Require(range_applies == !request[http::field::range].empty());
  }
  return 0;
}
