/*
 * Converts between whole Unix seconds and HTTP date text with its own calendar arithmetic.
 * Formatting splits the seconds into a day count and a second of the day, then turns the day count
 * into a date. Parsing tries three grammars in turn; each walks the text with a cursor, gathers
 * the parts and hands them to one shared check that rejects impossible dates before computing the
 * seconds. No state is kept between calls.
 */
#include "platform/http/http_date.h"

#include <time.h>

#include <array>
#include <chrono>

#include <fmt/format.h>

namespace platform::http {
namespace {

// Index 0 is Sunday, which FormatHttpDate counts on when it computes a weekday. The parsers only
// need some name to match and drop its index.
constexpr std::array<std::string_view, 7> kDayNames{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames{
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back
// (H. Hinnant's algorithms), so that no time-zone state of the C library is involved.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so that a leap day comes last: January and February belong to
  // the year before. 1970-01-01 becomes year 1969, era 4, year of era 369, day of year 306 and day
  // of era 135080; 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is lowered by 399 first to round down: year
  // -1 gives era -1, and year_of_era stays in 0..399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. The last day of an era, 146096, gives (146096
  // - 100 + 4 - 1) / 365 = 399; without the last term it would give 400.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// A cursor over the date text; each Take... consumes what it matched or fails.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool Literal(std::string_view literal) {
    if (!text_.starts_with(literal)) return false;
    text_.remove_prefix(literal.size());
    return true;
  }
  // Exactly `count` decimal digits.
  std::optional<int> Digits(std::size_t count) {
    if (text_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return value;
  }
  // One of `names`; returns its index.
  template <std::size_t N>
  std::optional<unsigned> Name(const std::array<std::string_view, N>& names) {
    // No name in these tables is the start of another in the same table, so the first match is the
    // only one.
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(names.at(i))) return static_cast<unsigned>(i);
    }
    return std::nullopt;
  }
  [[nodiscard]] bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct Fields {
  std::int64_t year = 0;
  unsigned month = 0;  // 1..12
  int day = 0, hour = 0, minute = 0, second = 0;
};

std::optional<std::int64_t> ToSeconds(const Fields& f) {
  // Second 60 is let through for leap seconds and carries over in the sum below: 23:59:60 gives
  // the same value as 00:00:00 of the next day.
  if (f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 60) {
    return std::nullopt;
  }
  // Reject days the month does not have by a round trip through the calendar.
  const std::int64_t days = DaysFromCivil(f.year, f.month, static_cast<unsigned>(f.day));
  const Civil back = CivilFromDays(days);
  // 31 Feb 1994 comes back as 3 March, so the month differs. The year needs no comparison:
  // December has all 31 days, so no excess day leaves the year.
  if (back.month != f.month || back.day != static_cast<unsigned>(f.day)) return std::nullopt;
  return days * 86400 + std::int64_t{f.hour} * 3600 + std::int64_t{f.minute} * 60 + f.second;
}

bool ScanClock(Scanner& s, Fields& f) {
  const auto hour = s.Digits(2);
  if (!hour || !s.Literal(":")) return false;
  const auto minute = s.Digits(2);
  if (!minute || !s.Literal(":")) return false;
  const auto second = s.Digits(2);
  if (!second) return false;
  f.hour = *hour;
  f.minute = *minute;
  f.second = *second;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> ParseImfFixdate(std::string_view text) {
  Scanner s(text);
  Fields f;
  if (!s.Name(kDayNames) || !s.Literal(", ")) return std::nullopt;
  const auto day = s.Digits(2);
  if (!day || !s.Literal(" ")) return std::nullopt;
  const auto month = s.Name(kMonthNames);
  if (!month || !s.Literal(" ")) return std::nullopt;
  const auto year = s.Digits(4);
  if (!year || !s.Literal(" ") || !ScanClock(s, f) || !s.Literal(" GMT") || !s.AtEnd()) {
    return std::nullopt;
  }
  f.day = *day;
  f.month = *month + 1;
  f.year = *year;
  return ToSeconds(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::int64_t> ParseRfc850(std::string_view text, int current_year) {
  Scanner s(text);
  Fields f;
  if (!s.Name(kLongDayNames) || !s.Literal(", ")) return std::nullopt;
  const auto day = s.Digits(2);
  if (!day || !s.Literal("-")) return std::nullopt;
  const auto month = s.Name(kMonthNames);
  if (!month || !s.Literal("-")) return std::nullopt;
  const auto year = s.Digits(2);
  if (!year || !s.Literal(" ") || !ScanClock(s, f) || !s.Literal(" GMT") || !s.AtEnd()) {
    return std::nullopt;
  }
  // With a current_year of 2026, 94 becomes 2094, which is past 2076, and so 1994; 76 stays 2076.
  std::int64_t full_year = current_year / 100 * 100 + *year;
  if (full_year > current_year + 50) full_year -= 100;
  f.day = *day;
  f.month = *month + 1;
  f.year = full_year;
  return ToSeconds(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> ParseAsctime(std::string_view text) {
  Scanner s(text);
  Fields f;
  if (!s.Name(kDayNames) || !s.Literal(" ")) return std::nullopt;
  const auto month = s.Name(kMonthNames);
  if (!month || !s.Literal(" ")) return std::nullopt;
  std::optional<int> day;
  // One space is already consumed, so a second one means a padded one-digit day. "Nov 6" with a
  // single space fails in Digits(2).
  if (s.Literal(" ")) {
    day = s.Digits(1);
  } else {
    day = s.Digits(2);
  }
  if (!day || !s.Literal(" ") || !ScanClock(s, f) || !s.Literal(" ")) return std::nullopt;
  const auto year = s.Digits(4);
  if (!year || !s.AtEnd()) return std::nullopt;
  f.day = *day;
  f.month = *month + 1;
  f.year = *year;
  return ToSeconds(f);
}

}  // namespace

std::string FormatHttpDate(std::int64_t seconds) {
  // Rounding down keeps of_day in 0..86399 for times before 1970: -1 gives day -1 and second
  // 86399, which is 1969-12-31 23:59:59.
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t of_day = seconds - days * 86400;
  const Civil date = CivilFromDays(days);
  // 1970-01-01 was a Thursday.
  const auto weekday = static_cast<std::size_t>(days + 4 - FloorDiv(days + 4, 7) * 7);
  if (date.year >= 0 && date.year <= 9999) {
    // Filled in by hand: every file answer carries this date, and fmt::format costs
    // a noticeable share of a small file's answer.
    std::string out = "Thu, 01 Jan 1970 00:00:00 GMT";
    // Writes digits from right to left over fixed positions of the template, leading zeros
    // included: year 500 at 12 gives 0500. The names put in are three characters long like those
    // they replace, so the offsets after them hold.
    const auto put = [&out](std::size_t at, std::int64_t value, int digits) {
      for (int i = digits - 1; i >= 0; --i, value /= 10) {
        out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      }
    };
    out.replace(0, 3, kDayNames.at(weekday));
    put(5, date.day, 2);
    out.replace(8, 3, kMonthNames.at(date.month - 1));
    put(12, date.year, 4);
    put(17, of_day / 3600, 2);
    put(20, of_day / 60 % 60, 2);
    put(23, of_day % 60, 2);
    return out;
  }
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDayNames.at(weekday), date.day,
                     kMonthNames.at(date.month - 1), date.year, of_day / 3600, of_day / 60 % 60,
                     of_day % 60);
}

// After the first three letters the forms go on with a comma, more letters or a space, so no text
// matches two of them and the order does not change the result.
std::optional<std::int64_t> ParseHttpDate(std::string_view text, int current_year) {
  if (auto t = ParseImfFixdate(text)) return t;
  if (auto t = ParseRfc850(text, current_year)) return t;
  return ParseAsctime(text);
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  const std::chrono::year_month_day today{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  return ParseHttpDate(text, static_cast<int>(today.year()));
}

std::string HttpDateNow() { return FormatHttpDate(::time(nullptr)); }

}  // namespace platform::http
