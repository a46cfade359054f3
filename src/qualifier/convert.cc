#include "qualifier/convert.h"

#include <string_view>

#include "platform/sjis.h"

namespace koldar {

namespace {

bool starts_with_nocase(std::string_view name, std::string_view prefix) {
  if (prefix.size() > name.size()) return false;
  for (std::size_t i = 0; i < prefix.size();) {
    std::size_t length = sjis_char_length(prefix, i);
    if (length == 2) {
      if (name.substr(i, 2) != prefix.substr(i, 2)) return false;
    } else if (ascii_upper(name[i]) != ascii_upper(prefix[i])) {
      return false;
    }
    i += length;
  }
  return true;
}

constexpr int DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int month_length(int year, int month) { return month == 2 && is_leap(year) ? 29 : DAYS_IN_MONTH[month - 1]; }

// The year a user typed: two digits name 1980-2079; a full year stands as it
// is within what an MS-DOS date can hold.
bool typed_year(int typed, int* year) {
  if (typed >= 80 && typed <= 99) {
    *year = 1900 + typed;
  } else if (typed >= 0 && typed <= 79) {
    *year = 2000 + typed;
  } else if (typed >= DATE_YEAR_FIRST && typed <= DATE_YEAR_LAST) {
    *year = typed;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int keyword_match(const Keyword* table, int count, const char* text, int* index, int* negated) {
  std::string_view rest(text);
  *negated = 0;
  if (rest.size() >= 2 && ascii_upper(rest[0]) == 'N' && ascii_upper(rest[1]) == 'O') {
    rest.remove_prefix(2);
    *negated = 1;
  }
  int found = -1;
  for (int i = 0; i < count; ++i) {
    if (!starts_with_nocase(table[i].name, rest)) continue;
    if (found >= 0) return STS_AMBOPT;
    found = i;
  }
  if (found < 0) return STS_INVVALUE;
  *index = found;
  return 1;
}

int sort_key_code(const char* text, int* code) {
  int index = 0;
  int negated = 0;
  int result = keyword_match(SORT_KEYWORDS, 10, text, &index, &negated);
  if (result != 1) return result;
  *code = SORT_KEYWORDS[index].value;
  return 1;
}

bool date_check(int year, int month, int day) {
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= month_length(year, month);
}

void date_next_day(DateValue* date) {
  ++date->day;
  while (!date_check(date->year, date->month, date->day)) {
    date->day = 1;
    if (date->month >= 12) {
      date->month = 1;
      ++date->year;
    } else {
      ++date->month;
    }
  }
}

void date_prev_day(DateValue* date) {
  --date->day;
  if (date->day == 0) {
    date->day = 31;
    if (date->month <= 1) {
      date->month = 12;
      --date->year;
    } else {
      --date->month;
    }
  }
  while (!date_check(date->year, date->month, date->day) && date->day > 1) --date->day;
}

std::uint16_t date_pack(const DateValue& date) {
  return static_cast<std::uint16_t>((((date.year - 1980) & 0x7F) << 9) | (date.month << 5) | date.day);
}

int date_parse_ymd(const char* text, DateValue* date) {
  std::string_view rest(text);
  std::size_t first = rest.find('-');
  if (first == std::string_view::npos) return STS_INVTIME;
  std::string_view year_part = rest.substr(0, first);
  rest.remove_prefix(first + 1);
  std::size_t second = rest.find('-');
  if (second == std::string_view::npos) return STS_INVTIME;
  std::string_view month_part = rest.substr(0, second);
  std::string_view day_part = rest.substr(second + 1);

  int year = date->year;
  int month = date->month;
  int day = date->day;
  std::int16_t number = 0;
  if (!year_part.empty()) {
    if (number_short(std::string(year_part).c_str(), &number) != STS_NORMAL) return STS_INVTIME;
    if (!typed_year(number, &year)) return STS_INVTIME;
  }
  if (!month_part.empty()) {
    if (number_short(std::string(month_part).c_str(), &number) != STS_NORMAL) return STS_INVTIME;
    month = number;
  }
  if (!day_part.empty()) {
    if (number_short(std::string(day_part).c_str(), &number) != STS_NORMAL) return STS_INVTIME;
    day = number;
  }
  if (!date_check(year, month, day)) return STS_INVTIME;
  date->year = static_cast<std::uint16_t>(year);
  date->month = static_cast<std::uint16_t>(month);
  date->day = static_cast<std::uint16_t>(day);
  return 1;
}

int date_value_from(const char* text, LocalDate today, DateValue* date) {
  DateValue value{static_cast<std::uint16_t>(today.year), static_cast<std::uint16_t>(today.month),
                  static_cast<std::uint16_t>(today.day), 0, 0};
  char first = text[0];
  if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) {
    int index = 0;
    int negated = 0;
    int result = keyword_match(DATE_KEYWORDS, 3, text, &index, &negated);
    if (result != 1) return result;
    if (DATE_KEYWORDS[index].value < 0) date_prev_day(&value);
    if (DATE_KEYWORDS[index].value > 0) date_next_day(&value);
  } else {
    int result = date_parse_ymd(text, &value);
    if (result != 1) return result;
  }
  value.packed_date = date_pack(value);
  value.packed_time = 0;
  *date = value;
  return 1;
}

int date_value(const char* text, DateValue* date) { return date_value_from(text, current_local_date(), date); }

StatusCode number_check(const char* text, int type, std::int64_t* number) {
  std::int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return STS_INVVALUE;
    value = value * 10 + (*p - '0');
    if (value > 0xFFFFFFFFLL) return STS_INVVALUE;
  }
  std::int64_t low = 0;
  std::int64_t high = 0xFFFFFFFFLL;
  switch (type) {
    case 0:
      low = -32768;
      high = 32767;
      break;
    case 1:
    case 3:
      high = 65535;
      break;
    case 2:
      high = 32767;
      break;
    case 5:
      high = 2147483647;
      break;
    default:
      break;
  }
  if (value < low || value > high) return STS_INVVALUE;
  *number = value;
  return STS_NORMAL;
}

StatusCode number_word(const char* text, std::uint16_t* number) {
  std::int64_t value = 0;
  StatusCode result = number_check(text, 3, &value);
  if (result == STS_NORMAL) *number = static_cast<std::uint16_t>(value);
  return result;
}

StatusCode number_short(const char* text, std::int16_t* number) {
  std::int64_t value = 0;
  StatusCode result = number_check(text, 2, &value);
  if (result == STS_NORMAL) *number = static_cast<std::int16_t>(value);
  return result;
}

}  // namespace koldar
