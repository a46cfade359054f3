#include "config/ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_drives.h"

namespace koldar {
namespace {

struct DeliveredLine {
  std::string text;
  bool piece;
  bool operator==(const DeliveredLine&) const = default;
};
void PrintTo(const DeliveredLine& line, std::ostream* os) {
  *os << '"' << line.text << '"' << (line.piece ? " (piece)" : "");
}

std::vector<DeliveredLine> read_all(const std::string& content) {
  testing::TempDrives drives("C");
  drives.write_file('C', "T.INI", content);
  IniReader reader;
  EXPECT_EQ(ini_open(&reader, "C:\\T.INI", "r"), 1);
  std::vector<DeliveredLine> lines;
  std::string line;
  while (ini_read_line(&reader, &line)) lines.push_back({line, reader.piece});
  ini_close(&reader);
  return lines;
}

struct ReadCase {
  const char* name;
  std::string content;
  std::vector<DeliveredLine> expected;
};

TEST(IniReadLine, DeliversTextLines) {
  const std::string a255(255, 'a');
  const std::vector<ReadCase> cases = {
      {"section and key", "[ventis]\nDEBUG ON\n", {{"[ventis]", false}, {"DEBUG ON", false}}},
      {"comment with blanks before #", "   # note\n\t#x\nA\n", {{"A", false}}},
      {"blank lines", " \t\r\n\n\v\f\nA\n", {{"A", false}}},
      {"later # kept whole", "A # c\n", {{"A # c", false}}},
      {"leading white space kept", "  X\n", {{"  X", false}}},
      {"last line without line end", "A\nX Y", {{"A", false}, {"X Y", false}}},
      {"CR LF line ends", "A\r\nB\r\n", {{"A", false}, {"B", false}}},
      {"255 characters and CR LF", a255 + "\r\nB\n", {{a255, false}, {"B", false}}},
      {"256 characters in two pieces", a255 + "b\nC\n", {{a255, true}, {"b", true}, {"C", false}}},
      {"piece keeps a double-byte character whole", std::string(254, 'a') + "\x95\x5C" "b\n",
       {{std::string(254, 'a'), true}, {"\x95\x5C" "b", true}}},
      {"long comment skipped whole", "  #" + a255 + "\nA\n", {{"A", false}}},
      {"text after 255 blanks", std::string(256, ' ') + "/X\n", {{" /X", true}}},
      {"lone lead byte at a line end", "A\x95\nB\n", {{"A\x95", false}, {"B", false}}},
      {"line holding a NUL byte is not text", std::string("A\0B\nC\n", 6), {{"C", false}}},
      {"Ctrl-Z ends the file", "A\n\x1A\nB\n", {{"A", false}}},
      {"empty file", "", {}},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(read_all(c.content), c.expected) << c.name;
}

TEST(IniReadLine, LongLinePiecesAreMarkedAndNothingIsLost) {
  const std::string huge(1 << 20, 'x');
  std::vector<DeliveredLine> lines = read_all(huge + "\nEND\n");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (DeliveredLine{"END", false}));
  std::string joined;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].piece);
    EXPECT_LE(lines[i].text.size(), INI_LINE_MAX);
    joined += lines[i].text;
  }
  EXPECT_EQ(joined, huge);
}

TEST(IniReadLine, ContinuedPieceNeverOpensASection) {
  testing::TempDrives drives("C");
  drives.write_file('C', "T.INI", std::string(255, 'a') + "[ventis]\n[koldar]\n");
  IniReader reader;
  ASSERT_EQ(ini_open(&reader, "C:\\T.INI", "r"), 1);
  std::string line;
  ASSERT_EQ(ini_read_line(&reader, &line), 1);
  EXPECT_FALSE(ini_is_section_line(&reader, line));
  ASSERT_EQ(ini_read_line(&reader, &line), 1);
  EXPECT_EQ(line, "[ventis]");
  EXPECT_FALSE(ini_is_section_line(&reader, line));
  ASSERT_EQ(ini_read_line(&reader, &line), 1);
  EXPECT_TRUE(ini_is_section_line(&reader, line));
  ini_close(&reader);
}

TEST(IniReadLine, TextEncodings) {
  const std::vector<ReadCase> cases = {
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF[koldar]\n/X=\xE8\xA1\xA8\n",
       {{"[koldar]", false}, {"/X=\x95\x5C", false}}},
      {"UTF-8 without mark", "/X=\xE8\xA1\xA8\n", {{"/X=\x95\x5C", false}}},
      {"mark on an ASCII file", "\xEF\xBB\xBF" "A\n", {{"A", false}}},
      {"Shift-JIS stays bytes", "/X=\x95\x5C\n", {{"/X=\x95\x5C", false}}},
      {"one invalid line makes the whole file Shift-JIS", "/X=\xE8\xA1\xA8\n/Y=\x95\x5C\n",
       {{"/X=\xE8\xA1\xA8", false}, {"/Y=\x95\x5C", false}}},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(read_all(c.content), c.expected) << c.name;
}

TEST(IniReadLine, Utf8CharacterAcrossAReadChunk) {
  std::string joined;
  for (const DeliveredLine& line : read_all(std::string(4095, 'a') + "\xE8\xA1\xA8\n")) joined += line.text;
  EXPECT_EQ(joined, std::string(4095, 'a') + "\x95\x5C");
}

TEST(IniReader, PushBackDeliversTheLineAgain) {
  testing::TempDrives drives("C");
  drives.write_file('C', "T.INI", "A\nB\n");
  IniReader reader;
  ASSERT_EQ(ini_open(&reader, "C:\\T.INI", "r"), 1);
  std::string line;
  ASSERT_EQ(ini_read_line(&reader, &line), 1);
  ini_push_back(&reader, line);
  ASSERT_EQ(ini_read_line(&reader, &line), 1);
  EXPECT_EQ(line, "A");
  ASSERT_EQ(ini_read_line(&reader, &line), 1);
  EXPECT_EQ(line, "B");
  EXPECT_EQ(ini_read_line(&reader, &line), 0);
  ini_close(&reader);
  EXPECT_EQ(reader.handle, -1);
}

TEST(IniReader, MissingFileDoesNotOpen) {
  testing::TempDrives drives("C");
  IniReader reader;
  EXPECT_EQ(ini_open(&reader, "C:\\NONE.INI", "r"), 0);
  EXPECT_EQ(ini_open(&reader, "", "r"), 0);
  std::string line;
  EXPECT_EQ(ini_read_line(&reader, &line), 0);
}

struct SplitCase {
  std::string line;
  int result;
  std::string key;
  std::string value;
};

TEST(IniSplit, KeyAndValue) {
  const std::vector<SplitCase> cases = {
      {"DEBUG ON", 1, "DEBUG", "ON"},
      {"debug \"on off\"", 1, "DEBUG", "on off"},
      {"DEBUG=ON", 0, "DEBUG=ON", ""},
      {"KEY  ON  X", 1, "KEY", "ONX"},
      {"KEY\tON", 1, "KEY", "ON"},
      {"KEY \"open", 0, "KEY", "open"},
      {"KEY \"\"", 1, "KEY", ""},
      {"KEY", 0, "KEY", ""},
      {"KEY ", 0, "KEY", ""},
      {"a\"b c\"d", 1, "A", "b cd"},
      {"a\x95\x5C" "b c", 1, "A\x95\x5C" "B", "c"},
      {"\x82" "ab x", 1, "\x82" "aB", "x"},
      {"", 0, "", ""},
  };
  for (const SplitCase& c : cases) {
    std::string key, value;
    EXPECT_EQ(ini_split(c.line, &key, &value), c.result) << c.line;
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST(UpcaseSjis, FoldsAsciiOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc.Txt", "ABC.TXT"},
      {"\x82" "a" "b", "\x82" "aB"},      // 0x61 is a trail byte here
      {"x\x95\x5C" "y", "X\x95\x5C" "Y"},
      {"a\x95", "A\x95"},                  // lone lead byte at the end
      {"\xB1" "a", "\xB1" "A"},            // half-width katakana is single-byte
  };
  for (const auto& [source, expected] : cases) {
    std::string buffer = source;
    upcase_sjis(buffer.c_str(), buffer.data());
    EXPECT_EQ(buffer, expected);
  }
}

TEST(SkipBlanks, StopsAtTheFirstNonBlank) {
  EXPECT_STREQ(skip_blanks(" \t\r\n\v\fX "), "X ");
  EXPECT_STREQ(skip_blanks("\x81\x40"), "\x81\x40");  // the full-width blank is no white space
  EXPECT_STREQ(skip_blanks("   "), "");
}

int count_handler_calls = 0;
int recording_handler(IniReader* reader, int argument) {
  count_handler_calls += argument;
  std::string line;
  while (ini_read_line(reader, &line)) {
    if (ini_is_section_line(reader, line)) {
      ini_push_back(reader, line);
      return 1;
    }
  }
  return 0;
}
int stopping_handler(IniReader*, int) { return 7; }

TEST(IniDispatch, SectionLinesMatchByPrefixIgnoringCase) {
  constexpr SectionDef table[] = {{"ventis", recording_handler, 1}, {"ven", recording_handler, 100},
                                  {"stop", stopping_handler, 0}};
  const std::vector<std::pair<std::string, int>> cases = {
      {"[ventis]\n", 1},
      {"[VENTIS]\n", 1},
      {"[ventis] more text\n", 1},
      {"[Ventisx]\n", 1},
      {" [ventis]\n", 0},
      {"x\n[ventis]\na\n[ventis]\n", 2},
      {"[venus]\n", 100},
      {"[ve]\n", 0},
  };
  testing::TempDrives drives("C");
  for (const auto& [content, calls] : cases) {
    drives.write_file('C', "T.INI", content);
    IniReader reader;
    ASSERT_EQ(ini_open(&reader, "C:\\T.INI", "r"), 1);
    count_handler_calls = 0;
    EXPECT_EQ(ini_dispatch(&reader, table, 3, nullptr), 1) << content;
    EXPECT_EQ(count_handler_calls, calls) << content;
    ini_close(&reader);
  }
  drives.write_file('C', "T.INI", "[stop]\n[ventis]\n");
  IniReader reader;
  ASSERT_EQ(ini_open(&reader, "C:\\T.INI", "r"), 1);
  count_handler_calls = 0;
  EXPECT_EQ(ini_dispatch(&reader, table, 3, nullptr), 7);
  EXPECT_EQ(count_handler_calls, 0);
  ini_close(&reader);
}

}  // namespace
}  // namespace koldar
