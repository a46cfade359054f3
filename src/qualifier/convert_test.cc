#include "qualifier/convert.h"

#include <gtest/gtest.h>

#include <string>

namespace koldar {
namespace {

TEST(KeywordMatch, AbbreviationsAndNoPrefix) {
  constexpr Keyword CONF[] = {{"MKDIR", 1}, {"EXEC", 2}, {"ABORT", 4}, {"OVER", 8}, {"DISK", 16}, {"ALL", 31}};
  struct Case {
    const char* text;
    int result;
    int index;
    int negated;
  } cases[] = {
      {"A", STS_AMBOPT, -1, 0},    {"AL", 1, 5, 0},          {"all", 1, 5, 0},     {"NOD", 1, 4, 1},
      {"nodisk", 1, 4, 1},         {"ALLX", STS_INVVALUE, -1, 0}, {"X", STS_INVVALUE, -1, 0},
      {"NO", STS_AMBOPT, -1, 1},   {"M", 1, 0, 0},           {"NOM", 1, 0, 1},     {"\x82\x60", STS_INVVALUE, -1, 0},
      {"\x81", STS_INVVALUE, -1, 0},
  };
  for (const Case& c : cases) {
    int index = -1;
    int negated = -1;
    EXPECT_EQ(keyword_match(CONF, 6, c.text, &index, &negated), c.result) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(negated, c.negated) << c.text;
  }
}

TEST(SortKeyCode, Keywords) {
  struct Case {
    const char* text;
    int result;
    int code;
  } cases[] = {
      {"NAME", 1, 0}, {"N", 1, 0},   {"E", 1, 2},  {"T", 1, 4},   {"S", 1, 6},         {"D", 1, 8},
      {"RD", 1, 9},   {"rtime", 1, 5}, {"NONAME", 1, 0}, {"R", STS_AMBOPT, -1}, {"X", STS_INVVALUE, -1},
      {"NAMES", STS_INVVALUE, -1}, {"N\x81", STS_INVVALUE, -1}, {"\x81", STS_INVVALUE, -1},
  };
  for (const Case& c : cases) {
    int code = -1;
    EXPECT_EQ(sort_key_code(c.text, &code), c.result) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
}

TEST(DateValue, KeywordsAndYearMonthDay) {
  const LocalDate today{2026, 12, 20};
  struct Case {
    const char* text;
    int result;
    int year, month, day;
  } cases[] = {
      {"TODAY", 1, 2026, 12, 20},        {"today", 1, 2026, 12, 20},     {"T", STS_AMBOPT, 0, 0, 0},
      {"TOM", 1, 2026, 12, 21},          {"Y", 1, 2026, 12, 19},         {"NOTODAY", 1, 2026, 12, 20},
      {"X", STS_INVVALUE, 0, 0, 0},      {"93-12-01", 1, 1993, 12, 1},   {"05-02-29", STS_INVTIME, 0, 0, 0},
      {"04-02-29", 1, 2004, 2, 29},      {"-12-01", 1, 2026, 12, 1},     {"--15", 1, 2026, 12, 15},
      {"--", 1, 2026, 12, 20},           {"12-01", STS_INVTIME, 0, 0, 0}, {"93-1X-01", STS_INVTIME, 0, 0, 0},
      {"80-1-1", 1, 1980, 1, 1},         {"79-12-31", 1, 2079, 12, 31},  {"00-2-29", 1, 2000, 2, 29},
      {"1993-12-01", 1, 1993, 12, 1},    {"2107-12-31", 1, 2107, 12, 31}, {"2108-1-1", STS_INVTIME, 0, 0, 0},
      {"100-1-1", STS_INVTIME, 0, 0, 0}, {"1979-1-1", STS_INVTIME, 0, 0, 0}, {"93-13-01", STS_INVTIME, 0, 0, 0},
      {"93-0-1", STS_INVTIME, 0, 0, 0},  {"93-12-32", STS_INVTIME, 0, 0, 0}, {"93-11-31", STS_INVTIME, 0, 0, 0},
      {"93-12-0", STS_INVTIME, 0, 0, 0}, {"1-2-3-4", STS_INVTIME, 0, 0, 0}, {"99999999999-1-1", STS_INVTIME, 0, 0, 0},
      {"+1-1-1", STS_INVTIME, 0, 0, 0},  {"", STS_INVTIME, 0, 0, 0},      {"\x81", STS_INVTIME, 0, 0, 0},
      {"\x82\x4F-1-1", STS_INVTIME, 0, 0, 0},
  };
  for (const Case& c : cases) {
    DateValue date{};
    EXPECT_EQ(date_value_from(c.text, today, &date), c.result) << c.text;
    if (c.result != 1) continue;
    EXPECT_EQ(date.year, c.year) << c.text;
    EXPECT_EQ(date.month, c.month) << c.text;
    EXPECT_EQ(date.day, c.day) << c.text;
    EXPECT_EQ(date.packed_date, ((c.year - 1980) << 9) | (c.month << 5) | c.day) << c.text;
    EXPECT_EQ(date.packed_time, 0) << c.text;
  }
  DateValue date{};
  ASSERT_EQ(date_value_from("93-12-01", today, &date), 1);
  EXPECT_EQ(date.packed_date, 0x1B81);
}

TEST(DateValue, FollowsTheCurrentLocalDate) {
  DateValue a{};
  ASSERT_EQ(date_value("--", &a), 1);
  LocalDate now = current_local_date();
  DateValue b{};
  ASSERT_EQ(date_value_from("--", now, &b), 1);
  EXPECT_EQ(a.packed_date, b.packed_date);  // unless midnight passed in between
}

TEST(DateSteps, NextAndPreviousDay) {
  struct Case {
    int step;  // +1 next, -1 previous
    DateValue from;
    DateValue to;
  } cases[] = {
      {-1, {2000, 1, 1, 0, 0}, {1999, 12, 31, 0, 0}},  {+1, {2000, 2, 28, 0, 0}, {2000, 2, 29, 0, 0}},
      {+1, {1900, 2, 28, 0, 0}, {1900, 3, 1, 0, 0}},   {+1, {1999, 12, 31, 0, 0}, {2000, 1, 1, 0, 0}},
      {-1, {2001, 3, 1, 0, 0}, {2001, 2, 28, 0, 0}},   {-1, {2000, 3, 1, 0, 0}, {2000, 2, 29, 0, 0}},
      {-1, {2026, 5, 1, 0, 0}, {2026, 4, 30, 0, 0}},   {+1, {2026, 4, 30, 0, 0}, {2026, 5, 1, 0, 0}},
      {-1, {2026, 12, 20, 0, 0}, {2026, 12, 19, 0, 0}},
  };
  for (const Case& c : cases) {
    DateValue date = c.from;
    if (c.step > 0)
      date_next_day(&date);
    else
      date_prev_day(&date);
    EXPECT_EQ(date.year * 10000 + date.month * 100 + date.day, c.to.year * 10000 + c.to.month * 100 + c.to.day)
        << c.from.year << "-" << c.from.month << "-" << c.from.day;
  }
}

TEST(NumberCheck, DigitsAndRanges) {
  struct Case {
    const char* text;
    int type;
    StatusCode status;
    std::int64_t number;
  } cases[] = {
      {"", 2, STS_NORMAL, 0},
      {"32767", 2, STS_NORMAL, 32767},
      {"32768", 2, STS_INVVALUE, -1},
      {"32767", 0, STS_NORMAL, 32767},
      {"-1", 0, STS_INVVALUE, -1},
      {"65535", 1, STS_NORMAL, 65535},
      {"65536", 3, STS_INVVALUE, -1},
      {"2147483647", 5, STS_NORMAL, 2147483647},
      {"2147483648", 5, STS_INVVALUE, -1},
      {"4294967295", 4, STS_NORMAL, 4294967295},
      {"4294967296", 4, STS_INVVALUE, -1},
      {"00000000000000000000042", 9, STS_NORMAL, 42},
      {"99999999999999999999999", 9, STS_INVVALUE, -1},
      {"12a", 4, STS_INVVALUE, -1},
      {" 1", 4, STS_INVVALUE, -1},
      {"\xB1", 4, STS_INVVALUE, -1},
      {"\x82\x4F", 4, STS_INVVALUE, -1},
  };
  for (const Case& c : cases) {
    std::int64_t number = -1;
    EXPECT_EQ(number_check(c.text, c.type, &number), c.status) << c.text << " type " << c.type;
    EXPECT_EQ(number, c.number) << c.text;
  }
  std::uint16_t word = 0;
  EXPECT_EQ(number_word("65535", &word), STS_NORMAL);
  EXPECT_EQ(word, 65535);
  std::int16_t shorty = 0;
  EXPECT_EQ(number_short("65535", &shorty), STS_INVVALUE);
  EXPECT_EQ(number_short("32767", &shorty), STS_NORMAL);
  EXPECT_EQ(shorty, 32767);
}

}  // namespace
}  // namespace koldar
