/*
 * Orders two BSON values or two documents and gives the result as -1, 0 or 1. CompareValues weighs
 * the type ranks first; when they tie, both values are known to be of compatible types, so it can
 * read their union fields and pick the comparison for that type. Documents, arrays and code scopes
 * go on to CompareDocuments, which calls CompareValues again for each pair of elements, so nested
 * data is walked recursively up to the first difference. Numbers take a route of their own,
 * because four types share one rank and must be brought to a common form.
 */
#include "tools/mongotest/query/compare.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "tools/mongotest/bson/doc.h"

namespace mongotest {
namespace {

template <typename T>
int Order(const T& a, const T& b) {
  // Two values where neither is less come out equal. A NaN would therefore tie with every number,
  // which is why the double comparisons deal with NaN before calling this.
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBytes(const void* a, std::size_t a_len, const void* b, std::size_t b_len) {
  const std::size_t common = a_len < b_len ? a_len : b_len;
  // With no common bytes the lengths alone decide, and memcmp is not handed the pointer of an
  // empty value, which may be null.
  if (common > 0) {
    const int result = std::memcmp(a, b, common);
    if (result != 0) return result < 0 ? -1 : 1;
  }
  // The shorter one sorts first when it is a prefix of the other: "ab" and "abc" agree on 2 bytes,
  // then 2 < 3 gives -1.
  return Order(a_len, b_len);
}

int CompareText(const char* a, std::size_t a_len, const char* b, std::size_t b_len) {
  return CompareBytes(a, a_len, b, b_len);
}

double DecimalToDouble(const bson_decimal128_t& value) {
  // Goes through text because strtod also reads the "NaN" and "Infinity" that libbson writes for
  // special decimals.
  char text[BSON_DECIMAL128_STRING];
  bson_decimal128_to_string(&value, text);
  return std::strtod(text, nullptr);
}

// An int64 against a double, exactly: converting the integer to double would round
// values beyond 2^53.
int CompareInt64Double(int64_t i, double d) {
  if (std::isnan(d)) return 1;  // NaN sorts before every other number
  constexpr double kTwo63 = 9223372036854775808.0;
  // The two range checks must come before the cast below: converting a double outside the int64
  // range is undefined behaviour. The upper bound is excluded because 2^63 itself does not fit,
  // while -2^63 does.
  if (d >= kTwo63) return -1;
  if (d < -kTwo63) return 1;
  const double whole = std::trunc(d);
  const auto whole_int = static_cast<int64_t>(whole);
  if (i != whole_int) return Order(i, whole_int);
  // The whole parts are equal, so the sign of the fraction decides. For 2 against 2.5 it is 0.5,
  // giving -1; for -2 against -2.5 it is -0.5, giving 1.
  return Order(0.0, d - whole);
}

int CompareDoubles(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  // The flags are negated so that NaN counts as false and sorts first; two NaNs compare equal,
  // which keeps the order consistent for sorting.
  if (a_nan || b_nan) return Order(!a_nan, !b_nan);
  return Order(a, b);
}

int CompareNumbers(const bson_value_t& a, const bson_value_t& b) {
  auto as_int = [](const bson_value_t& v, int64_t& out) {
    if (v.value_type == BSON_TYPE_INT32) {
      out = v.value.v_int32;
      return true;
    }
    if (v.value_type == BSON_TYPE_INT64) {
      out = v.value.v_int64;
      return true;
    }
    return false;
  };
  auto as_double = [](const bson_value_t& v) {
    return v.value_type == BSON_TYPE_DOUBLE ? v.value.v_double
                                            : DecimalToDouble(v.value.v_decimal128);
  };
  int64_t ai = 0;
  int64_t bi = 0;
  const bool a_int = as_int(a, ai);
  const bool b_int = as_int(b, bi);
  // Two integers never pass through double, so large int64 values keep all their digits.
  if (a_int && b_int) return Order(ai, bi);
  if (a_int) return CompareInt64Double(ai, as_double(b));
  // The helper takes the integer first, so the arguments are swapped and the sign turned back. For
  // 1.5 against 2 it returns 1, which becomes -1 here.
  if (b_int) return -CompareInt64Double(bi, as_double(a));
  return CompareDoubles(as_double(a), as_double(b));
}

int CompareContainers(const bson_value_t& a, const bson_value_t& b) {
  DocView a_doc;
  DocView b_doc;
  if (!a_doc.Init(a) || !b_doc.Init(b)) return 0;
  return CompareDocuments(a_doc.get(), b_doc.get());
}

}  // namespace

// Only the relative order of these numbers matters. Types that return the same number must be able
// to compare with each other in CompareValues, and the range operators of the query matcher also
// use equal ranks to decide what is comparable.
int CanonicalRank(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_MINKEY:
      return -1;
    case BSON_TYPE_EOD:
    case BSON_TYPE_UNDEFINED:
      return 0;
    case BSON_TYPE_NULL:
      return 5;
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_DECIMAL128:
      return 10;
    case BSON_TYPE_SYMBOL:
    case BSON_TYPE_UTF8:
      return 15;
    case BSON_TYPE_DOCUMENT:
      return 20;
    case BSON_TYPE_ARRAY:
      return 25;
    case BSON_TYPE_BINARY:
      return 30;
    case BSON_TYPE_OID:
      return 35;
    case BSON_TYPE_BOOL:
      return 40;
    case BSON_TYPE_DATE_TIME:
      return 45;
    case BSON_TYPE_TIMESTAMP:
      return 47;
    case BSON_TYPE_REGEX:
      return 50;
    case BSON_TYPE_DBPOINTER:
      return 55;
    case BSON_TYPE_CODE:
      return 60;
    case BSON_TYPE_CODEWSCOPE:
      return 65;
    case BSON_TYPE_MAXKEY:
      return 127;
  }
  return 0;
}

int CompareValues(const bson_value_t& a, const bson_value_t& b) {
  const int rank = CanonicalRank(a.value_type);
  // Past this line the ranks are equal, so switching on the type of `a` alone is enough. The
  // number 99 against "a" ends here, as 10 < 15.
  if (const int by_rank = Order(rank, CanonicalRank(b.value_type)); by_rank != 0) return by_rank;
  switch (a.value_type) {
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_DECIMAL128:
      return CompareNumbers(a, b);
    case BSON_TYPE_UTF8:
    case BSON_TYPE_SYMBOL: {
      // A string and a symbol share a rank and compare as text.
      const auto& as =
          a.value_type == BSON_TYPE_UTF8 ? a.value.v_utf8.str : a.value.v_symbol.symbol;
      const auto a_len = a.value_type == BSON_TYPE_UTF8 ? a.value.v_utf8.len : a.value.v_symbol.len;
      const auto& bs =
          b.value_type == BSON_TYPE_UTF8 ? b.value.v_utf8.str : b.value.v_symbol.symbol;
      const auto b_len = b.value_type == BSON_TYPE_UTF8 ? b.value.v_utf8.len : b.value.v_symbol.len;
      return CompareText(as, a_len, bs, b_len);
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
      return CompareContainers(a, b);
    case BSON_TYPE_BINARY: {
      const auto& ab = a.value.v_binary;
      const auto& bb = b.value.v_binary;
      // Length comes first, then subtype, and the bytes last, so a two-byte value sorts after any
      // one-byte value whatever they contain.
      if (ab.data_len != bb.data_len) return Order(ab.data_len, bb.data_len);
      if (ab.subtype != bb.subtype)
        return Order(static_cast<int>(ab.subtype), static_cast<int>(bb.subtype));
      return CompareBytes(ab.data, ab.data_len, bb.data, bb.data_len);
    }
    case BSON_TYPE_OID:
      return CompareBytes(a.value.v_oid.bytes, 12, b.value.v_oid.bytes, 12);
    case BSON_TYPE_BOOL:
      return Order(a.value.v_bool, b.value.v_bool);
    case BSON_TYPE_DATE_TIME:
      return Order(a.value.v_datetime, b.value.v_datetime);
    case BSON_TYPE_TIMESTAMP: {
      const auto& at = a.value.v_timestamp;
      const auto& bt = b.value.v_timestamp;
      if (at.timestamp != bt.timestamp) return Order(at.timestamp, bt.timestamp);
      return Order(at.increment, bt.increment);
    }
    case BSON_TYPE_REGEX: {
      // strcmp is enough because BSON stores patterns and options as C strings, which cannot
      // contain a zero byte.
      const int by_pattern = std::strcmp(a.value.v_regex.regex, b.value.v_regex.regex);
      if (by_pattern != 0) return by_pattern < 0 ? -1 : 1;
      const int by_options = std::strcmp(a.value.v_regex.options, b.value.v_regex.options);
      return by_options == 0 ? 0 : (by_options < 0 ? -1 : 1);
    }
    case BSON_TYPE_DBPOINTER: {
      const auto& ap = a.value.v_dbpointer;
      const auto& bp = b.value.v_dbpointer;
      // As with binary data, a shorter collection name sorts first, before any of its characters
      // are looked at.
      if (ap.collection_len != bp.collection_len)
        return Order(ap.collection_len, bp.collection_len);
      const int by_name =
          CompareText(ap.collection, ap.collection_len, bp.collection, bp.collection_len);
      if (by_name != 0) return by_name;
      return CompareBytes(ap.oid.bytes, 12, bp.oid.bytes, 12);
    }
    case BSON_TYPE_CODE:
      return CompareText(a.value.v_code.code, a.value.v_code.code_len, b.value.v_code.code,
                         b.value.v_code.code_len);
    case BSON_TYPE_CODEWSCOPE: {
      const auto& ac = a.value.v_codewscope;
      const auto& bc = b.value.v_codewscope;
      const int by_code = CompareText(ac.code, ac.code_len, bc.code, bc.code_len);
      if (by_code != 0) return by_code;
      DocView a_scope;
      DocView b_scope;
      if (!a_scope.Init(ac.scope_data, ac.scope_len) ||
          !b_scope.Init(bc.scope_data, bc.scope_len)) {
        return 0;
      }
      return CompareDocuments(a_scope.get(), b_scope.get());
    }
    default:
      return 0;  // MinKey, MaxKey, null, undefined: one value each
  }
}

int CompareDocuments(const bson_t& a, const bson_t& b) {
  bson_iter_t ai;
  bson_iter_t bi;
  if (!bson_iter_init(&ai, &a) || !bson_iter_init(&bi, &b)) return 0;
  for (;;) {
    const bool a_more = bson_iter_next(&ai);
    const bool b_more = bson_iter_next(&bi);
    // Both iterators have already advanced, so a document that ends first gives Order(false,
    // true), which is -1, and two that end together are equal.
    if (!a_more || !b_more) return Order(a_more, b_more);
    const int by_rank =
        Order(CanonicalRank(bson_iter_type(&ai)), CanonicalRank(bson_iter_type(&bi)));
    if (by_rank != 0) return by_rank;
    // In arrays the keys are the positions "0", "1" and so on, so they agree at each step and the
    // elements decide: [1, 2] against [1, 3] is settled at the second one.
    const std::string_view a_key = IterKey(ai);
    const std::string_view b_key = IterKey(bi);
    if (const int by_key = a_key.compare(b_key); by_key != 0) return by_key < 0 ? -1 : 1;
    if (const int by_value = CompareValues(*bson_iter_value(&ai), *bson_iter_value(&bi));
        by_value != 0) {
      return by_value;
    }
  }
}

}  // namespace mongotest
