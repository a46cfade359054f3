#include "qualifier/lexer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/status.h"
#include "base/token.h"

namespace koldar {
namespace {

TEST(LexSetCallback, ModeOutOfRangeEndsTheProcess) {
  for (int mode : {0, 7, -1}) {
    EXPECT_EXIT(lex_set_callback(nullptr, mode), ::testing::ExitedWithCode(0), "^Invaild Set mode$") << mode;
  }
}

TEST(LexChars, AreKeptAndReadBack) {
  lex_set_chars('-', '/');
  char switch_char = 0;
  char separator = 0;
  lex_get_chars(&switch_char, &separator);
  EXPECT_EQ(switch_char, '-');
  EXPECT_EQ(separator, '/');
  lex_set_chars('/', '\\');
}

// The slots see the tokens in order; with the slots empty every handler
// succeeds and only the tables decide.
std::string seen;
int record(const char* token, char ch) {
  seen += std::string(token) + (ch != '\0' ? ch : '$') + "|";
  return 1;
}

TEST(CmdParseText, HandsEachTokenToItsSlot) {
  lex_clear_callbacks();
  EXPECT_EQ(cmd_parse_text(" /A=(B,C) D "), 1);
  EXPECT_EQ(cmd_parse_text(" A,=B "), STS_NONEVALUE);
  EXPECT_EQ(cmd_parse_text(" /A=(B "), STS_SYNTAX);
  for (int mode = 1; mode <= 6; ++mode) lex_set_callback(record, mode);
  seen.clear();
  EXPECT_EQ(cmd_parse_text(" /A=(B,C) D "), 1);
  // 2 and 5 for the name A, 3 and 6 for the values B and C, 1 and 4 for
  // the word D.
  EXPECT_EQ(seen, "A=|A=|B,|B,|C)|C)|D |D |");
  lex_clear_callbacks();
}

TEST(CmdParseText, LeavesTheTokenizerAtAnEnd) {
  lex_clear_callbacks();
  EXPECT_EQ(cmd_parse_text(" A,B /C=(D) "), 1);
  char delimiter = 'x';
  const char* token = next_token(nullptr, " ,", &delimiter, nullptr);
  ASSERT_NE(token, nullptr);
  EXPECT_STREQ(token, "");
  EXPECT_EQ(delimiter, '\0');
}

}  // namespace
}  // namespace koldar
