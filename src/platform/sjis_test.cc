#include "platform/sjis.h"

#include <gtest/gtest.h>

namespace koldar {
namespace {

struct ConversionCase {
  const char* what;
  std::string sjis;
  std::string utf8;
  bool complete;
};

// Both directions over the same rows: a row converts sjis -> utf8 and back.
const ConversionCase ROUND_TRIPS[] = {
    {"ascii", "README.TXT", "README.TXT", true},
    {"backslash and tilde stay ASCII", "A\\B~C", "A\\B~C", true},
    {"kanji with 0x5C trail", "\x95\x5C", "\xE8\xA1\xA8", true},
    {"hiragana", "\x82\xA0\x82\xA2", "\xE3\x81\x82\xE3\x81\x84", true},
    {"half-width katakana", "\xB1", "\xEF\xBD\xB1", true},
    {"mixed", "A\x95\x5C.TXT", "A\xE8\xA1\xA8.TXT", true},
};

TEST(SjisConversion, RoundTrips) {
  for (const ConversionCase& row : ROUND_TRIPS) {
    std::string utf8, sjis;
    EXPECT_EQ(sjis_to_utf8(row.sjis, &utf8), row.complete) << row.what;
    EXPECT_EQ(utf8, row.utf8) << row.what;
    EXPECT_EQ(utf8_to_sjis(row.utf8, &sjis), row.complete) << row.what;
    EXPECT_EQ(sjis, row.sjis) << row.what;
  }
}

TEST(SjisConversion, UnconvertibleBytesAreKept) {
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } TO_SJIS[] = {
      {"invalid UTF-8 byte", "A\xFF" "B", "A\xFF" "B"},
      {"truncated sequence", "A\xE8\xA1", "A\xE8\xA1"},
      {"emoji outside Shift-JIS", "\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt"},
      // CP932 folds the yen sign into 0x5C one way; it must not become a separator
      {"yen sign", "\xC2\xA5", "\xC2\xA5"},
      {"overline", "\xE2\x80\xBE", "\xE2\x80\xBE"},
  };
  for (const auto& row : TO_SJIS) {
    std::string sjis;
    EXPECT_FALSE(utf8_to_sjis(row.in, &sjis)) << row.what;
    EXPECT_EQ(sjis, row.out) << row.what;
  }
  const struct {
    const char* what;
    std::string in;
    std::string out;
  } TO_UTF8[] = {
      {"lone lead byte at end", "A\x95", "A\x95"},
      {"undefined single byte", "\xA0" "B", "\xA0" "B"},
      {"undefined byte 0xFD", "\xFD", "\xFD"},
      {"kept emoji comes back as itself", "\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x80.txt"},
  };
  for (const auto& row : TO_UTF8) {
    std::string utf8;
    EXPECT_FALSE(sjis_to_utf8(row.in, &utf8)) << row.what;
    EXPECT_EQ(utf8, row.out) << row.what;
  }
}

TEST(SjisUpper, FoldsAsciiLettersOnly) {
  EXPECT_EQ(sjis_upper("readme.txt"), "README.TXT");
  // 0x83 0x61 is a katakana whose trail byte is "a": it is not a letter
  EXPECT_EQ(sjis_upper("a\x83\x61" "b"), "A\x83\x61" "B");
  EXPECT_EQ(sjis_upper("\x82\x81"), "\x82\x81");  // full-width a stays
}

// 表 is 95 5C and ソ 83 5C: their second byte is the backslash.
TEST(SjisScan, EndsWithAnySkipsSecondBytes) {
  const struct {
    std::string text;
    bool ends;
  } rows[] = {
      {"C:\\", true},         {"C:\\SRC\\", true},       {"C:\\SRC", false},
      {"C:\\\x95\x5C", false}, {"C:\\\x83\x5C", false},   {"C:\\\x95\x5C\\", true},
      {"\xB1\\", true},        {"", false},                 {"\\", true},
  };
  for (const auto& row : rows) EXPECT_EQ(sjis_ends_with_any(row.text, "\\"), row.ends) << row.text;
  EXPECT_TRUE(sjis_ends_with_any("C:", "\\/:"));
  EXPECT_FALSE(sjis_ends_with_any("C:\\\x95\x5C", "\\/:"));
}

TEST(SjisScan, HeadNeverCutsADoubleByteCharacter) {
  const std::string text = "A\x95\x5C" "B";  // A表B
  EXPECT_EQ(sjis_head(text, 0), "");
  EXPECT_EQ(sjis_head(text, 1), "A");
  EXPECT_EQ(sjis_head(text, 2), "A");
  EXPECT_EQ(sjis_head(text, 3), "A\x95\x5C");
  EXPECT_EQ(sjis_head(text, 9), text);
  EXPECT_EQ(sjis_head("\x95", 1), "\x95");  // a lone lead byte is one byte
}

TEST(SjisScan, FindStartsOnlyAtCharacterBoundaries) {
  const struct {
    std::string text;
    std::string needle;
    std::size_t at;
  } rows[] = {
      {"\\SRC\\\x95\x5C\\", "\\\x95\x5C\\", 4},
      {"\\\x83\x5C\x95\x5C\\", "\\\x95\x5C\\", std::string::npos},  // not inside ソ表
      {"\\\x83\x5C\\\x95\x5C\\", "\\\x95\x5C\\", 3},             // after ソ
      {"\\DOC\\A\\DOC\\", "\\DOC\\", 0},
      {"\\A\\", "\\DOC\\", std::string::npos},
  };
  for (const auto& row : rows) EXPECT_EQ(sjis_find(row.text, row.needle), row.at) << row.text;
  EXPECT_EQ(sjis_find("\\DOC\\A\\DOC\\", "\\DOC\\", 1), 6u);
}

TEST(Utf8Validity, Table) {
  const struct {
    std::string text;
    bool valid;
  } ROWS[] = {{"", true}, {"abc", true}, {"\xE8\xA1\xA8", true}, {"\xE8\xA1", false},
              {"\xC0\x80", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\x95\x5C", false}};
  for (const auto& row : ROWS) EXPECT_EQ(is_valid_utf8(row.text), row.valid) << row.text;
}

}  // namespace
}  // namespace koldar
