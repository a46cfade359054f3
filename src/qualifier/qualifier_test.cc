#include "qualifier/qualifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qualifier/lexer.h"

namespace koldar {
namespace {

class Qualifiers : public ::testing::Test {
 protected:
  void SetUp() override { std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table); }
  void TearDown() override { qual_release(); }

  StatusCode parse(const std::string& text) { return qual_parse(table, text.c_str()); }

  // Every row that was touched: NAME, "+" when present, "!" when negated,
  // then each value in <> followed by its delimiter (NUL shown as "$").
  std::string dump() const {
    std::string out;
    for (const QualifierDef* row = table; row->name != nullptr; ++row) {
      if (row->present == 0 && row->negated == 0 && row->values == nullptr) continue;
      if (!out.empty()) out += ' ';
      out += row->name;
      if (row->present != 0) out += '+';
      if (row->negated != 0) out += '!';
      for (const ValueNode* node = row->values; node != nullptr; node = node->next) {
        out += '<' + node->text + '>';
        out += node->delimiter != '\0' ? node->delimiter : '$';
      }
    }
    return out;
  }

  QualifierDef table[22];
};

TEST_F(Qualifiers, IndexIsSortedByName) {
  parse(" ");
  const char* sorted[] = {"?",      "BEFORE", "CONF",    "COPY",  "DOC",     "EMPTY", "EXCLUDE",
                          "EXEC",   "GTOTAL", "HELP",    "IGNORE", "INFOMATIONS", "INPUT", "MKDIR",
                          "OUTPUT", "QUIET",  "RECURSE", "SINCE", "SORT",    "TOTAL", "UNSFX"};
  // The shortest unique abbreviation of each name finds it.
  const char* shortest[] = {"?", "B", "CON", "COP", "D", "EM", "EXC", "EXE", "G", "H", "IG",
                            "INF", "INP", "M", "O", "Q", "R", "SI", "SO", "T", "U"};
  for (int i = 0; i < 21; ++i) {
    int row = -1;
    ASSERT_EQ(qual_lookup(shortest[i], &row), STS_NORMAL) << shortest[i];
    EXPECT_STREQ(table[row].name, sorted[i]);
  }
}

TEST_F(Qualifiers, Lookup) {
  parse(" ");
  struct Case {
    const char* name;
    StatusCode status;
    const char* found;
  } cases[] = {
      {"R", STS_NORMAL, "RECURSE"},       {"rec", STS_NORMAL, "RECURSE"}, {"RECURSE", STS_NORMAL, "RECURSE"},
      {"RECURSIVE", STS_INVOPT, nullptr}, {"E", STS_AMBOPT, nullptr},     {"EX", STS_AMBOPT, nullptr},
      {"I", STS_AMBOPT, nullptr},         {"IN", STS_AMBOPT, nullptr},    {"S", STS_AMBOPT, nullptr},
      {"C", STS_AMBOPT, nullptr},         {"CO", STS_AMBOPT, nullptr},    {"Infomations", STS_NORMAL, "INFOMATIONS"},
      {"XYZ", STS_INVOPT, nullptr},       {"", STS_NORMAL, "?"},          {"\x95\x5C", STS_INVOPT, nullptr},
      {"\x81", STS_INVOPT, nullptr},
  };
  for (const Case& c : cases) {
    int row = -1;
    EXPECT_EQ(qual_lookup(c.name, &row), c.status) << c.name;
    if (c.found != nullptr && row >= 0) {
      EXPECT_STREQ(table[row].name, c.found);
    }
  }
}

TEST_F(Qualifiers, LexerGrammar) {
  struct Case {
    const char* text;
    StatusCode status;
    const char* rows;  // dump() after the parse
  } cases[] = {
      {" ", STS_NORMAL, ""},
      {" /EXCLUDE=A,B ", STS_SYNTAX, "EXCLUDE+"},
      {" /EXCLUDE=(A,B) ", STS_NORMAL, "EXCLUDE+<A>,<B>)"},
      {" /EXCLUDE=(A, B) ", STS_SYNTAX, "EXCLUDE+<A>,"},
      {" /EXCLUDE=(A B) ", STS_NORMAL, "EXCLUDE+<A> <B>)"},
      {" /EXCLUDE=(A+B\tC) ", STS_NORMAL, "EXCLUDE+<A>+<B>\t<C>)"},
      {" /EXCLUDE='A B,C' ", STS_NORMAL, "EXCLUDE+<A B,C>'"},
      {" /EXCLUDE='/X=(Y)' /Q ", STS_NORMAL, "EXCLUDE+</X=(Y)>' QUIET+"},
      {" /EXCLUDE='A B ", STS_SYNTAX, "EXCLUDE+"},
      {" /EXCLUDE=(A'B) ", STS_SYNTAX, "EXCLUDE+"},
      {" /EXCLUDE=(A 'B') ", STS_SYNTAX, "EXCLUDE+<A> "},
      {" /EXCLUDE=(A,B) /EXC=C ", STS_NORMAL, "EXCLUDE+<A>,<B>)<C> "},
      {" /EXCLUDE=(A,) ", STS_SYNTAX, "EXCLUDE+<A>,"},
      {" /EXCLUDE=(A ", STS_SYNTAX, "EXCLUDE+<A> "},
      {" /EXCLUDE=(A/Q) ", STS_SYNTAX, "EXCLUDE+"},
      {" /HELP=X ", STS_NONEVALUE, "HELP+"},
      {" /MKDIR=(X) ", STS_NONEVALUE, "MKDIR+"},
      {" /NOSINCE ", STS_NONEGAOPT, ""},
      {" /NOEXCLUDE ", STS_NONEGAOPT, ""},
      {" /NOSORT=NAME ", STS_NONEGAOPT, "SORT!"},
      {" /SINCE=(A,B) ", STS_SYNTAX, "SINCE+<A>,"},
      {" /SINCE=A /SINCE=B ", STS_NORMAL, "SINCE+<B> "},
      {" /SINCE=A /SINCE=B", STS_SYNTAX, "SINCE+<A> "},
      {" / ", STS_INVOPT, ""},
      {" // ", STS_INVOPT, ""},
      {" /XYZ ", STS_INVOPT, ""},
      {" /E ", STS_AMBOPT, ""},
      {" /SORT=TIME /-SORT ", STS_NORMAL, ""},
      {" /SORT=TIME /-SORT=NAME ", STS_NORMAL, "SORT+<NAME> "},
      {" /SORT=TIME /NOSORT ", STS_NORMAL, "SORT!<TIME> "},
      {" /SORT=TIME /SORT=NAME ", STS_NORMAL, "SORT+<TIME> <NAME> "},
      {" /NO ", STS_NORMAL, "?!"},
      {" /noq /Q ", STS_NORMAL, "QUIET+"},
      {" /SORT= ", STS_SYNTAX, "SORT+"},
      {" /SORT=/Q ", STS_SYNTAX, "SORT+"},
      {" /SORT=", STS_SYNTAX, "SORT+"},
      {" /SORT=A=B ", STS_NONEVALUE, "SORT+"},
      {" /MK/COP/SO=TIME/Q ", STS_NORMAL, "SORT+<TIME>/ MKDIR+ COPY+ QUIET+"},
      {" A B C ", STS_SYNTAX, "INPUT<A>  OUTPUT<B> "},
      {" SRC1+SRC2,SRC3 DEST ", STS_NORMAL, "INPUT<SRC1>+<SRC2>,<SRC3>  OUTPUT<DEST> "},
      {" /INPUT=(A,B) /OUT=C ", STS_NORMAL, "INPUT+<A>,<B>) OUTPUT+<C> "},
      {" A=B ", STS_NONEVALUE, ""},
      {" A'B ", STS_SYNTAX, ""},
      {" (A) ", STS_SYNTAX, ""},
      {" A ) ", STS_SYNTAX, "INPUT<A> "},
      {" A B , ", STS_SYNTAX, "INPUT<A>  OUTPUT<B> "},
      {" A B \t", STS_SYNTAX, "INPUT<A>  OUTPUT<B> "},
      {"\tA\tB\t", STS_NORMAL, "INPUT<A>\t OUTPUT<B>\t"},
      {" \x95\x5C\\\x83\x5C /EXC=\x95\x5C ", STS_NORMAL, "INPUT<\x95\x5C\\\x83\x5C>  EXCLUDE+<\x95\x5C> "},
      {" \x81", STS_NORMAL, "INPUT<\x81>$"},
      {" /SORT=\x81", STS_NORMAL, "SORT+<\x81>$"},
      {" /\x81", STS_INVOPT, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.text), c.status) << c.text;
    EXPECT_EQ(dump(), c.rows) << c.text;
    qual_release();
    std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table);
  }
}

TEST_F(Qualifiers, TextsLongerThanTheWorkBufferAreRefusedWhole) {
  std::string fits = " /EXC=(" + std::string(200, 'A') + ")" + std::string(256 - 208, ' ');
  ASSERT_EQ(fits.size(), QUAL_TEXT_LIMIT);
  EXPECT_EQ(parse(fits), STS_NORMAL);
  qual_release();
  std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table);
  EXPECT_EQ(parse(fits + " "), STS_OVER);
  EXPECT_EQ(dump(), "");
  EXPECT_EQ(qual_present("EXCLUDE"), STS_ABSENT);
  EXPECT_EQ(cmd_parse_text((fits + "/").c_str()), STS_OVER);
}

TEST_F(Qualifiers, EveryByteValueIsLexedWithinBounds) {
  for (int b = 1; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    for (std::string text : {std::string(" A") + byte + "B ", std::string(" /SORT=") + byte,
                             std::string(" /EXC='") + byte + "' ", std::string(" /") + byte + " ",
                             std::string(" ") + byte}) {
      StatusCode status = parse(text);
      EXPECT_TRUE(status == STS_NORMAL || status == STS_SYNTAX || status == STS_NONEVALUE ||
                  status == STS_INVOPT || status == STS_AMBOPT)
          << b;
      qual_release();
      std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table);
    }
  }
}

// Every text of up to four symbols from the grammar's delimiters and a few
// name bytes parses to a status of the lexer, and every collected value can
// be handed out, within bounds and without leaks.
TEST_F(Qualifiers, ShortTextsOfAllSymbolsStayWithinBounds) {
  const std::string symbols = "/=(),+ \t'SN-\x81";
  std::vector<std::string> texts = {""};
  for (std::size_t length = 0, first = 0; length < 4; ++length) {
    std::size_t last = texts.size();
    for (std::size_t i = first; i < last; ++i)
      for (char symbol : symbols) texts.push_back(texts[i] + symbol);
    first = last;
  }
  for (const std::string& text : texts) {
    StatusCode status = parse(text);
    ASSERT_TRUE(status == STS_NORMAL || status == STS_SYNTAX || status == STS_NONEVALUE ||
                status == STS_INVOPT || status == STS_AMBOPT || status == STS_NONEGAOPT)
        << text;
    for (const char* name : {"INPUT", "SORT", "SINCE", "?"}) {
      std::string value;
      qual_present(name);
      while (qual_value(name, &value) == STS_COMMA) {
      }
    }
    qual_release();
    std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table);
  }
}

struct Query {
  const char* call;  // "P" qual_present, "V" qual_value
  const char* name;
  StatusCode status;
  const char* value;  // for V
};

TEST_F(Qualifiers, PresentAndValue) {
  struct Case {
    const char* text;
    std::vector<Query> queries;
  } cases[] = {
      {" /SINCE ", {{"P", "SINCE", STS_PRESENT, ""}, {"V", "SINCE", STS_DEFAULTED, "TODAY"}}},
      {" /SORT=TIME /NOSORT ", {{"P", "SORT", STS_PRESENT, ""}, {"V", "SORT", STS_NORMAL, "TIME"}}},
      {" /NOSORT ", {{"P", "SORT", STS_NEGATED, ""}, {"V", "SORT", STS_DEFAULTED, "NAME"}}},
      {" ",
       {{"P", "HELP", STS_ABSENT, ""},
        {"P", "SORT", STS_DEFAULTED, ""},
        {"P", "CONF", STS_DEFAULTED, ""},
        {"P", "TOTAL", STS_DEFAULTED, ""},
        {"P", "GTOTAL", STS_DEFAULTED, ""},
        {"P", "SINCE", STS_DEFAULTED, ""},
        {"P", "BEFORE", STS_DEFAULTED, ""},
        {"V", "EXCLUDE", STS_ABSENT, ""},
        {"P", "E", STS_AMBOPT, ""},
        {"V", "XYZ", STS_INVOPT, ""}}},
      {" A+B,C ",
       {{"P", "INPUT", STS_PRESENT, ""},
        {"V", "INPUT", STS_CONCAT, "A"},
        {"V", "INPUT", STS_COMMA, "B"},
        {"V", "INPUT", STS_NORMAL, "C"},
        {"V", "INPUT", STS_ABSENT, ""},
        {"P", "INPUT", STS_ABSENT, ""}}},
      // Without qual_present the cursor stands nowhere: the default comes out.
      {" /SORT=TIME ",
       {{"V", "SORT", STS_DEFAULTED, "NAME"},
        {"P", "SORT", STS_PRESENT, ""},
        {"V", "SORT", STS_NORMAL, "TIME"},
        {"P", "SORT", STS_PRESENT, ""},
        {"V", "SORT", STS_DEFAULTED, "NAME"}}},
      {" /CONF=(A,B) ",
       {{"P", "CONF", STS_PRESENT, ""},
        {"V", "CONF", STS_COMMA, "A"},
        {"P", "CONF", STS_PRESENT, ""},
        {"V", "CONF", STS_COMMA, "A"}}},
      {" /CONF ", {{"P", "CONF", STS_PRESENT, ""}, {"V", "CONF", STS_DEFAULTED, "ALL"}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(parse(c.text), STS_NORMAL) << c.text;
    for (const Query& q : c.queries) {
      std::string value;
      StatusCode status = q.call[0] == 'P' ? qual_present(q.name) : qual_value(q.name, &value);
      EXPECT_EQ(status, q.status) << c.text << " " << q.call << " " << q.name;
      EXPECT_EQ(value, q.value) << c.text << " " << q.call << " " << q.name;
    }
    qual_release();
    std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table);
  }
}

TEST_F(Qualifiers, ValuesLongerThanTheCallersBufferAreRefused) {
  const std::string longest(QUAL_VALUE_SIZE - 1, 'V');
  ASSERT_EQ(parse(" /EXC=(" + longest + "," + longest + "X) "), STS_NORMAL);
  std::string value;
  ASSERT_EQ(qual_present("EXCLUDE"), STS_PRESENT);
  EXPECT_EQ(qual_value("EXCLUDE", &value), STS_COMMA);
  EXPECT_EQ(value, longest);
  value.clear();
  EXPECT_EQ(qual_value("EXCLUDE", &value), STS_INVVALUE);
  EXPECT_EQ(value, "");
}

TEST_F(Qualifiers, ParameterSlotsFollowTableOrder) {
  parse(" ");
  int row = -1;
  qual_next_param(table, &row);
  EXPECT_EQ(row, 0);
  qual_next_param(table, &row);
  EXPECT_EQ(row, 1);
  qual_next_param(table, &row);
  EXPECT_EQ(row, -1);
}

// With a single parameter row, blanks join words into its list.
TEST(QualifierSingleParameter, BlanksJoinTheList) {
  QualifierDef table[] = {
      {"FILES", 0, 1, 1, 1, nullptr, 0, 0, nullptr, nullptr, nullptr},
      {"LOG", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
      {nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
  };
  ASSERT_EQ(qual_parse(table, " A B /LOG C "), STS_NORMAL);
  std::string value;
  std::string all;
  ASSERT_EQ(qual_present("F"), STS_PRESENT);
  while (qual_value("F", &value) == STS_COMMA) all += value + ",";
  EXPECT_EQ(all + value, "A,B,C");
  EXPECT_EQ(table[1].present, 1);
  qual_release();
}

}  // namespace
}  // namespace koldar
