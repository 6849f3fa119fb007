/*
 * Table-driven checks of how the precondition headers combine into one outcome, and of when a
 * Range header survives If-Range. Each case builds a bare request from a method and header pairs,
 * then passes it with one fixed modification time to the function under test. No file or
 * connection is involved, and the tests share no mutable state. The dates are that time and its
 * neighbours one second either side, which puts the comparisons at their boundaries.
 */
#include "platform/http/fileserver/conditional.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_date.h"

namespace platform::http::fileserver {
namespace {

constexpr std::int64_t kModified = 784111777;
// HTTP dates carry whole seconds, so one second is the smallest step that can change an outcome:
// against kBefore the file is newer, against kAtModified and kAfter it is not.
const std::string kAtModified = FormatHttpDate(kModified);
const std::string kBefore = FormatHttpDate(kModified - 1);
const std::string kAfter = FormatHttpDate(kModified + 1);

struct ConditionalCase {
  std::string name;
  verb method;
  std::vector<std::pair<field, std::string>> headers;
  Precondition expected;
};

RequestHeader MakeRequest(verb method, const std::vector<std::pair<field, std::string>>& headers) {
  RequestHeader request;
  request.method(method);
  // Setting a field replaces its earlier value, so a name listed twice would keep only the last
  // one.
  for (const auto& [name, value] : headers) request.set(name, value);
  return request;
}

TEST(EvaluatePreconditions, FollowsTheOrderOfRfc7232Section6) {
  // The first test that decides gives the outcome. In the last row the If-Match tag yields kFalse
  // and so 412, before the "*" of If-None-Match is looked at. In "If-Match tag, *" the scan steps
  // over the tag and the comma, then finds the star.
  const std::vector<ConditionalCase> cases = {
      {"no conditions", verb::get, {}, Precondition::kProceed},
      {"If-Match *", verb::get, {{field::if_match, "*"}}, Precondition::kProceed},
      {"If-Match tag", verb::get, {{field::if_match, "\"abc\""}}, Precondition::kFailed},
      {"If-Match tag, *", verb::put, {{field::if_match, "\"abc\", *"}}, Precondition::kProceed},
      {"If-Unmodified-Since newer file",
       verb::get,
       {{field::if_unmodified_since, kBefore}},
       Precondition::kFailed},
      {"If-Unmodified-Since same second",
       verb::post,
       {{field::if_unmodified_since, kAtModified}},
       Precondition::kProceed},
      {"If-Unmodified-Since garbage is ignored",
       verb::get,
       {{field::if_unmodified_since, "yesterday"}},
       Precondition::kProceed},
      {"If-Match * outranks If-Unmodified-Since",
       verb::get,
       {{field::if_match, "*"}, {field::if_unmodified_since, kBefore}},
       Precondition::kProceed},
      {"If-None-Match * on GET",
       verb::get,
       {{field::if_none_match, "*"}},
       Precondition::kNotModified},
      {"If-None-Match * on HEAD",
       verb::head,
       {{field::if_none_match, "*"}},
       Precondition::kNotModified},
      {"If-None-Match * on POST", verb::post, {{field::if_none_match, "*"}}, Precondition::kFailed},
      {"If-None-Match tag lets through",
       verb::get,
       {{field::if_none_match, "\"abc\""}},
       Precondition::kProceed},
      {"If-Modified-Since same second",
       verb::get,
       {{field::if_modified_since, kAtModified}},
       Precondition::kNotModified},
      {"If-Modified-Since later",
       verb::head,
       {{field::if_modified_since, kAfter}},
       Precondition::kNotModified},
      {"If-Modified-Since earlier",
       verb::get,
       {{field::if_modified_since, kBefore}},
       Precondition::kProceed},
      {"If-Modified-Since on POST is ignored",
       verb::post,
       {{field::if_modified_since, kAfter}},
       Precondition::kProceed},
      {"If-None-Match present hides If-Modified-Since",
       verb::get,
       {{field::if_none_match, "\"abc\""}, {field::if_modified_since, kAfter}},
       Precondition::kProceed},
      {"412 before 304",
       verb::get,
       {{field::if_match, "\"abc\""}, {field::if_none_match, "*"}},
       Precondition::kFailed},
  };
  for (const ConditionalCase& c : cases) {
    // A failed expectation does not end the loop, so one run reports each wrong row by its name.
    EXPECT_EQ(EvaluatePreconditions(MakeRequest(c.method, c.headers), kModified), c.expected)
        << c.name;
  }
}

TEST(RangeApplies, IfRangeMustNameTheModificationTimeOnGet) {
  const std::vector<std::pair<field, std::string>> range = {{field::range, "bytes=0-1"}};
  auto with = [&](verb method, std::string if_range) {
    auto headers = range;
    headers.emplace_back(field::if_range, std::move(if_range));
    return RangeApplies(MakeRequest(method, headers), kModified);
  };
  EXPECT_FALSE(RangeApplies(MakeRequest(verb::get, {}), kModified)) << "no Range header";
  EXPECT_TRUE(RangeApplies(MakeRequest(verb::get, range), kModified));
  EXPECT_TRUE(with(verb::get, kAtModified));
  EXPECT_FALSE(with(verb::get, kAfter)) << "a later date is not the validator";
  EXPECT_FALSE(with(verb::get, "\"abc\"")) << "an entity tag never matches";
  EXPECT_FALSE(with(verb::get, "W/\"abc\""));
  // An unreadable date makes If-Range false and drops the range, whereas one in
  // If-Unmodified-Since is merely ignored.
  EXPECT_FALSE(with(verb::get, "not a date"));
  // For POST the If-Range check returns kAbsent, and RangeApplies drops a present range only on
  // kFalse.
  EXPECT_TRUE(with(verb::post, kAfter)) << "If-Range is for GET only";
}

}  // namespace
}  // namespace platform::http::fileserver
