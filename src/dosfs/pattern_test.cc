#include "dosfs/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace koldar {
namespace {

std::string compiled_of(std::string_view source) {
  std::string compiled;
  EXPECT_EQ(pattern_compile_checked(source, &compiled), nullptr) << source;
  return compiled;
}

struct MatchRow {
  const char* pattern;
  const char* name;
  int result;
};

TEST(PatternMatch, EdgeCases) {
  const MatchRow rows[] = {
      {"*.*", "A.B", 1},      {"*.*", "README.", 1}, {"*.*", "README", 0}, {"*", "", 1},
      {"A?C", "ABC", 1},      {"A?C", "A表C", 1},    {"A?C", "AC", 0},     {"AB?", "AB", 0},
      {"[A-CX]", "B", 1},     {"[A-CX]", "X", 1},    {"[A-CX]", "D", 0},   {"[^A-C]", "D", 1},
      {"[^A-C]", "表", 1},    {"[^A-C]", "B", 0},    {"[^A-C]", "", 0},    {"[^A][B]", "XB", 1},
      {"[-A]", "-", 1},       {"[^-A]", "-", 0},     {"[^-A]", "B", 1},    {"[A-]", "-", 1},
      {"'2A", "*", 1},        {"'*X", "*X", 1},
      // Beyond the edge list: case, double-byte literals, stars and sets.
      {"abc", "ABC", 0},      {"表*", "表X", 1},     {"*表", "X表", 1},    {"?", "表", 1},
      {"??", "表", 0},        {"[A-C]", "表", 0},    {"[]", "A", 0},       {"[^]", "A", 1},
      {"A/B", "A\\B", 1},     {"*A*", "BAB", 1},     {"*.LZH", "X.LZH.LZH", 1},
      {"[Z-A]", "M", 0},      {"[A-", "A", 1},       {"[A-", "-", 1},      {"[A-", "B", 0},
      {"'", "", 1},           {"A'", "A", 1},        {"''", "'", 1},       {"'41", "A", 1},
      {"'1F", "1F", 1},       {"['-]", "-", 1},      {"[+--]", ",", 1},    {"[a--]", "b", 0},
      {"**A", "A", 1},        {"*", "表", 1},
  };
  for (const MatchRow& row : rows) {
    EXPECT_EQ(pattern_match(row.name, compiled_of(row.pattern)), row.result)
        << "pattern " << row.pattern << " name " << row.name;
  }
}

struct CompileRow {
  const char* source;
  std::string compiled;
};

TEST(PatternCompile, ByteCode) {
  using namespace std::string_literals;
  const CompileRow rows[] = {
      {"*.?", "\x01.\x02"s},
      {"[a-z]", "\x03\x03\x05\x61\x7A"s},
      {"[^AB]", "\x04\x02" "AB"s},
      {"[]X", "\x03\x00X"s},
      {"[-A]", "\x03\x02-A"s},
      {"[A-]", "\x03\x02" "A-"s},
      {"[AB", "\x03\x02" "AB"s},  // a set left open runs to the end
      {"[A-", "\x03\x02" "A-"s},  // no upper bound: plain items
      {"'2A'*''", "**'"s},
      {"'1F", "1F"s},
      {"'", ""s},
      {"A/B", "A\\B"s},
      {"表", "\x95\x5C"s},
      {"['']", "\x03\x01'"s},
  };
  for (const CompileRow& row : rows) EXPECT_EQ(compiled_of(row.source), row.compiled) << row.source;
}

TEST(PatternCompile, CompiledFormIsAtMostOneByteLongerThanItsSource) {
  for (const char* source : {"[ABC", "[", "[^", "*?[a-z]'41表", "[]"})
    EXPECT_LE(compiled_of(source).size(), std::string_view(source).size() + 1) << source;
}

struct FatalRow {
  const char* source;
  const char* message;
};

TEST(PatternCompile, InvalidPatternsGiveTheirMessage) {
  const FatalRow rows[] = {
      {"A\tB", PAT_MSG_CHARACTER},
      {"[A表]", PAT_MSG_KANJI},
      {"[^表]", PAT_MSG_KANJI},
      {"\x01", PAT_MSG_CHARACTER},
  };
  for (const FatalRow& row : rows) {
    std::string compiled = "stale";
    EXPECT_STREQ(pattern_compile_checked(row.source, &compiled), row.message) << row.source;
  }
}

TEST(PatternCompile, SetOverTwoHundredFiftyFiveItemBytesIsRefused) {
  std::string compiled;
  std::string items(255, 'A');
  EXPECT_EQ(pattern_compile_checked("[" + items + "]", &compiled), nullptr);
  EXPECT_EQ(static_cast<unsigned char>(compiled[1]), 255);
  EXPECT_STREQ(pattern_compile_checked("[" + items + "A]", &compiled), PAT_MSG_SET_SIZE);
}

TEST(PatternMatch, DamagedPatternsGiveTheirMessage) {
  using namespace std::string_literals;
  const struct {
    std::string compiled;
    const char* name;
    const char* message;
  } rows[] = {
      {"\x03\x01\x07"s, "A", PAT_MSG_IN_SET},    // control byte item (escaped)
      {"\x03\x02\x05" "A"s, "A", PAT_MSG_IN_SET},  // range without upper bound
      {"\x06"s, "A", PAT_MSG_INTERNAL},
      {"\x03\x09" "AB"s, "A", PAT_MSG_INTERNAL},   // N beyond the pattern
  };
  for (const auto& row : rows) {
    const char* error = nullptr;
    EXPECT_EQ(pattern_match_checked(row.name, row.compiled, &error), -1);
    EXPECT_STREQ(error, row.message);
  }
  // The escape is how a control byte gets into a set.
  const char* error = nullptr;
  EXPECT_EQ(pattern_match_checked("A", compiled_of("['\x07]"), &error), -1);
  EXPECT_STREQ(error, PAT_MSG_IN_SET);
}

TEST(PatternMatch, ManyStarsAgainstALongNameFinish) {
  // Exponential backtracking would take ages here; the matcher retries only
  // the last star.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*A";
  pattern += "*B";
  const std::string compiled = compiled_of(pattern);
  EXPECT_EQ(pattern_match(std::string(5000, 'A'), compiled), 0);
  EXPECT_EQ(pattern_match(std::string(5000, 'A') + "B", compiled), 1);
  EXPECT_EQ(pattern_match(std::string(39, 'A') + "B", compiled), 0);
}

TEST(PatternMatch, StarStepsOverDoubleByteCharacters) {
  // "表" is 0x95 0x5C: a star must not stop between its bytes, so "*\" does
  // not match a name ending in it.
  EXPECT_EQ(pattern_match("A表", compiled_of("*\\")), 0);
  EXPECT_EQ(pattern_match("A\\", compiled_of("*\\")), 1);
}

TEST(PatternFatal, ExitsWithStatusOneAndTheMessage) {
  std::string compiled;
  EXPECT_EXIT(pattern_compile("[表]", &compiled), ::testing::ExitedWithCode(1),
              "^kanji cannot be used in \\[\\.\\.\\]\n$");
  EXPECT_EXIT(pattern_compile("A\tB", &compiled), ::testing::ExitedWithCode(1), "^Invalid character in string\n$");
  EXPECT_EXIT(pattern_match("A", std::string("\x06")), ::testing::ExitedWithCode(1), "^internal\n$");
  EXPECT_EXIT(pattern_match("A", std::string("\x03\x01\x07", 3)), ::testing::ExitedWithCode(1), "^in set\n$");
}

struct PrepareRow {
  const char* spec;
  const char* text;
};

TEST(NamePatternPrepare, NormalisesToNameAndExtension) {
  const PrepareRow rows[] = {
      {"NAME", "NAME.*"},
      {".TXT", "*.TXT"},
      {"", "*.*"},
      {"  C:\\DIR\\A*.LZH", "A*.LZH"},
      {"VERYLONGNAME.TEXT", "VERYLONG.TEX"},
      {"A.B.C", "A.B.C"},
      {"ABCDEFG表.X", "ABCDEFG.X"},  // the cut never splits a double-byte character
      {"表\\X", "X.*"},               // 0x5C as a second byte is no separator
      {"DIR.X\\README", "README.*"},
  };
  for (const PrepareRow& row : rows) {
    std::string spec = row.spec;
    std::string compiled;
    name_pattern_prepare(&spec, &compiled);
    EXPECT_EQ(spec, row.text) << row.spec;
    EXPECT_EQ(compiled, compiled_of(row.text)) << row.spec;
  }
}

}  // namespace
}  // namespace koldar
