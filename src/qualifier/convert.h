// Conversion of qualifier values that needs no walker: keyword tables,
// sort key codes, dates and numbers.
#ifndef KOLDAR_QUALIFIER_CONVERT_H_
#define KOLDAR_QUALIFIER_CONVERT_H_

#include <cstdint>

#include "base/status.h"
#include "platform/process.h"

namespace koldar {

struct Keyword {
  const char* name;
  int value;
};

// Matches text (an abbreviation, optionally with the prefix NO) against the
// first count entries of table: 1 with *index and *negated, STS_AMBOPT when
// a later entry also begins with it, STS_INVVALUE when none does.
int keyword_match(const Keyword* table, int count, const char* text, int* index, int* negated);

inline constexpr Keyword SORT_KEYWORDS[10] = {
    {"NAME", 0}, {"RNAME", 1}, {"EXT", 2},  {"REXT", 3}, {"TIME", 4},
    {"RTIME", 5}, {"SIZE", 6}, {"RSIZE", 7}, {"DIR", 8},  {"RDIR", 9},
};
// The value is the number of days from today.
inline constexpr Keyword DATE_KEYWORDS[3] = {{"YESTERDAY", -1}, {"TODAY", 0}, {"TOMORROW", 1}};

// 1 with the key code, or the matcher's status. A NO prefix is ignored.
int sort_key_code(const char* text, int* code);

struct DateValue {
  std::uint16_t year;
  std::uint16_t month;
  std::uint16_t day;
  std::uint16_t packed_date;  // MS-DOS file date
  std::uint16_t packed_time;  // always 0 (midnight)
};

// Typed years this program accepts as they stand; two-digit years are read
// as 1980-2079, other years are refused.
constexpr int DATE_YEAR_FIRST = 1980;
constexpr int DATE_YEAR_LAST = 2107;

// 1, STS_INVTIME, STS_AMBOPT or STS_INVVALUE. Relative to the current local
// date, or to today for date_value_from.
int date_value(const char* text, DateValue* date);
int date_value_from(const char* text, LocalDate today, DateValue* date);
// year-month-day with each part optional (an empty part keeps the value in
// *date): 1 or STS_INVTIME.
int date_parse_ymd(const char* text, DateValue* date);
bool date_check(int year, int month, int day);
void date_next_day(DateValue* date);
void date_prev_day(DateValue* date);
std::uint16_t date_pack(const DateValue& date);

// Decimal digits only (an empty text gives 0), within the range of the type
// (0: -32768..32767, 1 and 3: 0..65535, 2: 0..32767, 5: 0..2147483647,
// 4 and others: any 32-bit value). STS_NORMAL or STS_INVVALUE; a number
// too large for 32 bits is refused, never wrapped.
StatusCode number_check(const char* text, int type, std::int64_t* number);
StatusCode number_word(const char* text, std::uint16_t* number);
StatusCode number_short(const char* text, std::int16_t* number);

}  // namespace koldar

#endif  // KOLDAR_QUALIFIER_CONVERT_H_
