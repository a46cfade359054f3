#include "driver/report.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/host_files.h"

namespace koldar {
namespace {

using testing::utf8;

// Every string of the report is valid UTF-8 JSON that cannot act on a
// terminal: what is not valid UTF-8 becomes U+FFFD, byte by byte, and
// control characters are escaped.
TEST(ReportJson, StringsAreValidUtf8WithControlsEscaped) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Row {
    std::string text;
    std::string json;
  };
  const Row rows[] = {
      {"C:\\SRC\\A.LZH", "\"C:\\\\SRC\\\\A.LZH\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"tab\tline\nbell\x07" "esc\x1B" "del\x7F", "\"tab\\u0009line\\u000abell\\u0007esc\\u001bdel\\u007f\""},
      {"c1 \xC2\x9B" "2J, not c1 \xC2\xA0", "\"c1 \\u009b2J, not c1 \xC2\xA0\""},
      {utf8(u8"日本語の書庫.zip"), "\"" + utf8(u8"日本語の書庫.zip") + "\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      // A Shift-JIS lead byte left alone, a cut sequence, an overlong form,
      // a surrogate, a code point beyond U+10FFFF.
      {"a\x81" "b", "\"a" + replacement + "b\""},
      {"\xE6\x97", "\"" + replacement + replacement + "\""},
      {"\xC0\x80", "\"" + replacement + replacement + "\""},
      {"\xED\xA0\x80", "\"" + replacement + replacement + replacement + "\""},
      {"\xF4\x90\x80\x80", "\"" + replacement + replacement + replacement + replacement + "\""},
      {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
      {"", "\"\""},
  };
  for (const Row& row : rows) EXPECT_EQ(json_string(row.text), row.json) << row.text;
}

}  // namespace
}  // namespace koldar
