/*
 * Checks the 8.3 name rule, alias building, host name conversion and FCB matching on plain
 * strings, with no drives or files behind them. The tables pair an input with its expected result,
 * and a failing row prints its input. Hex escapes spell Shift-JIS or UTF-8 bytes; 0x95 0x5C recurs
 * because its second byte equals a backslash, which catches code that steps by bytes.
 */
#include "platform/dos_names.h"

#include <gtest/gtest.h>

namespace koldar {
namespace {

// Limits count bytes: four double-byte characters fill the eight of the base, and one more X makes
// nine. "A." fails on its empty extension, ".PROFILE" on its empty base.
TEST(DosNameValid, Table) {
  const struct {
    std::string name;
    bool valid;
  } ROWS[] = {
      {"README.TXT", true},      {"A", true},          {"ABCDEFGH.ABC", true}, {"ABCDEFGHI", false},
      {"A.ABCD", false},         {"A.B.C", false},     {".", false},           {"..", false},
      {".PROFILE", false},       {"A.", false},        {"A B", false},         {"A+B", false},
      {"!#$%&'()", true},        {"-@^_`{}~", true},   {"\x95\x5C.TXT", true}, {"\xB1\xB2", true},
      {"a.txt", false},          {"A\x95", false},     {"", false},            {"\x95\x5C\x95\x5C\x95\x5C\x95\x5C", true},
      {"\x95\x5C\x95\x5C\x95\x5C\x95\x5CX", false},
  };
  for (const auto& row : ROWS) EXPECT_EQ(dos_name_valid(row.name), row.valid) << row.name;
}

// The tilde and number take their bytes first and the base gets the rest, six at most. "~12"
// leaves five, hence LONGN~12; "~1234567" leaves none, so not even the "_" for an empty base
// appears.
TEST(DosAlias, WindowsForm) {
  const struct {
    std::string host;
    unsigned n;
    std::string alias;
  } ROWS[] = {
      {"Long name.txt", 1, "LONGNA~1.TXT"},
      {"Long name.txt", 12, "LONGN~12.TXT"},
      {"Long name.txt", 123456, "L~123456.TXT"},
      {"Long name.txt", 1234567, "~1234567.TXT"},
      {"archive.tar.gz", 1, "ARCHIV~1.GZ"},
      {".bashrc", 1, "BASHRC~1"},
      {"a+b=c.jpeg", 1, "A_B_C~1.JPE"},
      {"readme.TXT", 2, "README~2.TXT"},
      // 表 never split: six bytes hold three double-byte characters, five only two
      {"\xE8\xA1\xA8\xE8\xA1\xA8\xE8\xA1\xA8\xE8\xA1\xA8.txt", 1, "\x95\x5C\x95\x5C\x95\x5C~1.TXT"},
      {"\xE8\xA1\xA8\xE8\xA1\xA8\xE8\xA1\xA8\xE8\xA1\xA8.txt", 10, "\x95\x5C\x95\x5C~10.TXT"},
      {"\xF0\x9F\x98\x80.txt", 1, "_~1.TXT"},
      {"a\xE8zz.txt", 1, "A_ZZ~1.TXT"},  // a broken sequence costs one byte only
  };
  for (const auto& row : ROWS) EXPECT_EQ(dos_alias(row.host, false, row.n), row.alias) << row.host;
}

TEST(DosCreatedNames, HostForm) {
  EXPECT_EQ(host_name_of_created("README.TXT", false, false), "readme.txt");
  EXPECT_EQ(host_name_of_created("README.TXT", false, true), "README.TXT");
  // Conversion to UTF-8 comes before lower-casing, so the 0x5C trail byte is gone by then.
  EXPECT_EQ(host_name_of_created("\x95\x5C.TXT", false, false), "\xE8\xA1\xA8.txt");
  // raw Shift-JIS: the trail byte 0x61 of 0x83 0x61 is no letter
  EXPECT_EQ(host_name_of_created("\x83\x41" "A.TXT", true, false), "\x83\x41" "a.txt");
  EXPECT_EQ(dos_candidate_of_host("\xE8\xA1\xA8.txt", false), "\x95\x5C.TXT");
  EXPECT_EQ(dos_candidate_of_host("\x95\x5C.txt", true), "\x95\x5C.TXT");
}

TEST(DosFcbMatch, Table) {
  const struct {
    std::string pattern;
    std::string name;
    bool match;
  } ROWS[] = {
      {"*.*", "README.TXT", true},  {"*.*", "README", true},     {"*", "README", true},
      {"*", "README.TXT", false},   {"*.TXT", "A.TXT", true},    {"*.TXT", "A.TX", false},
      {"?.TXT", "A.TXT", true},     {"?.TXT", "AB.TXT", false},  {"A?.TXT", "A.TXT", true},
      {"READ*.*", "README.TXT", true}, {"R*ME.TXT", "RX.TXT", true},  // the rest of a field after * is ignored
      {"*.T?", "A.T", true},        {"*.T?", "A.TXT", false},    {"readme.txt", "README.TXT", true},
      {"*.", "README", true},       {"*.", "README.TXT", false}, {"\x95\x5C.*", "\x95\x5C.TXT", true},
      {"??.*", "\x95\x5C.TXT", true}, {"*.*", ".", true},        {"*.*", "..", true},
      {"A*", ".", false},
  };
  for (const auto& row : ROWS) {
    char pattern[11], name[11];
    // A refused form leaves the array only partly filled, so the test stops here instead of
    // comparing it.
    ASSERT_TRUE(dos_fcb_form(row.pattern, pattern)) << row.pattern;
    ASSERT_TRUE(dos_fcb_form(row.name, name)) << row.name;
    EXPECT_EQ(dos_fcb_match(pattern, name), row.match) << row.pattern << " ~ " << row.name;
  }
}

TEST(DosFcbForm, OverlongFieldsAreRefused) {
  char out[11];
  EXPECT_FALSE(dos_fcb_form("ABCDEFGHI.TXT", out));
  EXPECT_FALSE(dos_fcb_form("A.TEXT", out));
  EXPECT_FALSE(dos_fcb_form("A.B.C", out));
  // The star comes when the base is already full: it has no bytes left to fill and is accepted,
  // where a ninth letter is refused.
  EXPECT_TRUE(dos_fcb_form("ABCDEFGH*.TXT", out));
}

}  // namespace
}  // namespace koldar
