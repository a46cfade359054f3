#include "config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "platform/console.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_OUT ? out_ : err_).append(text);
    });
  }
  ~ConfigTest() override { console_set_sink({}); }

  // Loads content as C:\VENTIS.INI (the current directory) after a reset.
  void load(const std::string& content) {
    drives_.write_file('C', "VENTIS.INI", content);
    load_again();
  }
  void load_again() {
    config_reset();
    command_text() = CommandText{};
    out_.clear();
    err_.clear();
    config_load("Z:\\KOLDAR");
  }

  std::vector<std::string> patterns(int list) const {
    std::vector<std::string> result;
    for (const RulePattern* entry = rule_list_head(list); entry != nullptr; entry = entry->next)
      result.push_back(entry->pattern_text + "|" + entry->value_text);
    return result;
  }

  testing::TempDrives drives_{"CZ"};
  std::string out_;
  std::string err_;
};

struct SwitchCase {
  std::string ini;
  int debug_mode;
  int internal_unsfx;
};

TEST_F(ConfigTest, VentisSwitches) {
  const std::vector<SwitchCase> cases = {
      {"[ventis]\nDEBUG ON\n", 1, 0},
      {"[ventis]\nDEBUG on\n", 0, 0},
      {"[ventis]\nDEBUG OFF\n", 0, 0},
      {"[ventis]\nDEBUG\n", 0, 0},
      {"[ventis]\ndebug ON\n", 1, 0},
      {"[ventis]\nDEBUG=ON\n", 0, 0},
      {"[ventis]\nDEBUG\tON\n", 1, 0},
      {"[ventis]\nDEBUG ON\nDEBUG OFF\n", 0, 0},
      {"[ventis]\nINTERNAL_UNSFX ENABLE\n", 0, 1},
      {"[ventis]\nINTERNAL_UNSFX enable\n", 0, 0},
      {"[ventis]\nOTHER ENABLE\n", 0, 0},
      {"[VENTIS]\nDEBUG ON\n", 1, 0},
      {"[ventis] tools\nDEBUG ON\n", 1, 0},
      {" [ventis]\nDEBUG ON\n", 0, 0},
      {"DEBUG ON\n", 0, 0},
      {"[ventis]\nINTERNAL_UNSFX ENABLE\n[ventis]\nDEBUG ON\n", 1, 1},
      {"[ventis]\nINTERNAL_UNSFX ENABLE\n[ventis]\nINTERNAL_UNSFX NO\n", 0, 0},
  };
  for (const SwitchCase& c : cases) {
    load(c.ini);
    EXPECT_EQ(config_switches().debug_mode, c.debug_mode) << c.ini;
    EXPECT_EQ(config_switches().internal_unsfx, c.internal_unsfx) << c.ini;
  }
}

struct KoldarCase {
  std::string ini;
  std::string text;
};

TEST_F(ConfigTest, KoldarDefaultQualifiers) {
  const std::vector<KoldarCase> cases = {
      {"[koldar]\n/SORT=TIME\n/NOCONF # no prompts\n", "/SORT=TIME /NOCONF "},
      {"[koldar]\n/A /B  \t\n", "/A /B "},
      {"[koldar]\n  /INDENTED\nWORD\n/X\n", "/X "},
      {"[koldar]\n/A\n[other]\n/B\n[KOLDAR]\n/C\n", "/A /C "},
      {"[koldar]\n/A=\x95\x5C#x\n", "/A=\x95\x5C "},
      // The second piece of the long line begins with no "/".
      {"[koldar]\n/" + std::string(300, 'A') + "\n/B\n", "/" + std::string(254, 'A') + " /B "},
  };
  for (const KoldarCase& c : cases) {
    load(c.ini);
    EXPECT_EQ(command_text().text, c.text) << c.ini;
    EXPECT_FALSE(command_text().overflow);
  }
}

TEST_F(ConfigTest, KoldarLinesBeyondTheCommandTextAreRefusedWhole) {
  std::string ini = "[ventis]\nDEBUG ON\n[koldar]\n";
  for (int i = 0; i < 3; ++i) ini += "/" + std::string(200, char('A' + i)) + "\n";
  ini += "/D\n";
  load(ini);
  EXPECT_EQ(command_text().text, "/" + std::string(200, 'A') + " /" + std::string(200, 'B') + " /D ");
  EXPECT_TRUE(command_text().overflow);
  EXPECT_EQ(out_, "VENTIS.INI: command text full, line ignored : /" + std::string(200, 'C') + "\n");
}

TEST_F(ConfigTest, ConfigurationInTheCurrentDirectoryWins) {
  drives_.write_file('Z', "VENTIS.INI", "[koldar]\n/BESIDE\n");
  load_again();
  EXPECT_EQ(command_text().text, "/BESIDE ");
  load("[koldar]\n/CURRENT\n");
  EXPECT_EQ(command_text().text, "/CURRENT ");
}

// Started in a host directory that lies on no drive: C:\ is current (the
// first drive at its root), and the host directory's VENTIS.INI is read
// when C:\ has none, before the one beside the program.
TEST_F(ConfigTest, HostWorkingDirectoryOnNoDriveIsLookedInToo) {
  const std::string host = drives_.root() + "/shell";
  ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(host.c_str()), 0);
  struct Case {
    bool current, host, beside;
    std::string text;
    std::string read;
  } cases[] = {
      {false, true, false, "/HOST ", host + "/VENTIS.INI"},
      {false, true, true, "/HOST ", host + "/VENTIS.INI"},
      {true, true, true, "/CURRENT ", "C:\\VENTIS.INI"},
      {false, false, true, "/BESIDE ", "Z:\\VENTIS.INI"},
      {false, false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    for (const auto& [wanted, path, text] : {std::tuple{c.current, drives_.host_root('C'), "/CURRENT"},
                                             std::tuple{c.host, host, "/HOST"},
                                             std::tuple{c.beside, drives_.host_root('Z'), "/BESIDE"}}) {
      const std::string file = path + "/VENTIS.INI";
      if (wanted)
        testing::write_host(file, std::string("[koldar]\n") + text + "\n");
      else
        std::remove(file.c_str());
    }
    load_again();
    EXPECT_EQ(command_text().text, c.text);
    EXPECT_EQ(config_file_read(), c.read);
  }
  // On a drive the name is found in any case, as every DOS name; in the
  // host directory the host layer's own spelling of new names, lower
  // case, is found as well.
  testing::write_host(host + "/ventis.ini", "[koldar]\n/LOWER\n");
  load_again();
  EXPECT_EQ(command_text().text, "/LOWER ");
  EXPECT_EQ(config_file_read(), host + "/ventis.ini");
  testing::write_host(host + "/VENTIS.INI", "[koldar]\n/UPPER\n");
  load_again();
  EXPECT_EQ(command_text().text, "/UPPER ");
  std::remove((host + "/VENTIS.INI").c_str());
  std::remove((host + "/ventis.ini").c_str());
  EXPECT_EQ(chdir(saved), 0);
}

TEST_F(ConfigTest, NoConfigurationKeepsTheDefaults) {
  load_again();
  EXPECT_EQ(command_text().text, "");
  EXPECT_EQ(config_switches().debug_mode, 0);
  EXPECT_EQ(rule_list_head(0), nullptr);
  EXPECT_EQ(implicit_rule_table().count, 0);
}

TEST_F(ConfigTest, Utf8AndShiftJisFiles) {
  load("\xEF\xBB\xBF[koldar]\n/EXCLUDE=\xE8\xA1\xA8.TXT\n");
  EXPECT_EQ(command_text().text, "/EXCLUDE=\x95\x5C.TXT ");
  load("[koldar]\n/EXCLUDE=\xE8\xA1\xA8.TXT\n");
  EXPECT_EQ(command_text().text, "/EXCLUDE=\x95\x5C.TXT ");
  load("[koldar]\n/EXCLUDE=\x95\x5C.TXT\n");
  EXPECT_EQ(command_text().text, "/EXCLUDE=\x95\x5C.TXT ");
}

struct RuleCase {
  std::string ini;
  std::vector<std::vector<std::string>> lists;  // pattern|value of lists 0-3
};

TEST_F(ConfigTest, RuleLists) {
  const std::string p79(79, 'P'), p80(80, 'P'), v79(79, 'V'), v80(80, 'V');
  const std::vector<RuleCase> cases = {
      {"[not_copy]\n*.BAK\n*.txt\n", {{"*.BAK|", "*.TXT|"}, {}, {}, {}}},
      {"[copy_only]\n*.DOC \\DOCS # manuals\n", {{}, {"*.DOC|\\DOCS"}, {}, {}}},
      {"[copy_exec]\nSETUP.EXE \"MY DIR\"\n", {{}, {}, {"SETUP.EXE|MY DIR"}, {}}},
      {"[exec]\nA.BAT\n[not_copy]\nB\n[exec]\nC\n", {{"B|"}, {}, {}, {"A.BAT|", "C|"}}},
      {"[not_copy]\n   *.BAK\n", {{}, {}, {}, {}}},
      {"[not_copy]\n" + p79 + " " + v79 + "\n", {{p79 + "|" + v79}, {}, {}, {}}},
      {"[not_copy]\n" + p80 + "\nOK\n", {{"OK|"}, {}, {}, {}}},
      {"[not_copy]\nA " + v80 + "\nOK\n", {{"OK|"}, {}, {}, {}}},
      // Pieces of 255 and 45 characters: the first is too long a pattern.
      {"[not_copy]\n" + std::string(300, 'X') + "\nOK\n", {{std::string(45, 'X') + "|", "OK|"}, {}, {}, {}}},
  };
  for (const RuleCase& c : cases) {
    load(c.ini);
    for (int list = 0; list < RULE_LIST_COUNT; ++list)
      EXPECT_EQ(patterns(list), c.lists[static_cast<std::size_t>(list)]) << c.ini << " list " << list;
  }
}

TEST_F(ConfigTest, RefusedLinesAreExplainedInDebugMode) {
  const std::string p80(80, 'P'), v80(80, 'V');
  load("[ventis]\nDEBUG ON\n[not_copy]\n" + p80 + "\nA " + v80 + "\n  *.BAK\n" + std::string(256, 'L') + "\n" +
       std::string(300, ' ') + "X\n[implicit_rules]\nABCDEF \"X\"\nARC \"" + std::string(128, 'T') + "\"\n");
  EXPECT_EQ(out_,
            "VENTIS.INI: pattern longer than 79 characters ignored : " + p80 + "\n" +
                "VENTIS.INI: value longer than 79 characters ignored : A " + v80 + "\n" +
                "VENTIS.INI: rule without a pattern ignored :   *.BAK\n" +
                "VENTIS.INI: pattern longer than 79 characters ignored : " + std::string(255, 'L') + "\n" +
                "VENTIS.INI: rule without a pattern ignored : " + std::string(45, ' ') + "X\n" +
                "VENTIS.INI: extension longer than 5 characters ignored : ABCDEF \"X\"\n" +
                "VENTIS.INI: template longer than 128 characters ignored : ARC \"" + std::string(128, 'T') +
                "\"\n");
  // The second piece of the line of 256 characters is a rule of its own.
  EXPECT_EQ(patterns(0), std::vector<std::string>{"L|"});
  EXPECT_EQ(implicit_rule_table().count, 0);
}

// A line over 255 characters is read as pieces of 255, each a line of its
// own, as DOS text reading gives them; one line on the error stream says
// which line was cut, with or without debug mode.
TEST_F(ConfigTest, LongLinesArePiecesAndTheCutIsReported) {
  const std::string padded = "/NOQUIET /GTOTAL" + std::string(250, ' ') + "# a comment that runs past the cut";
  auto cut = [](int line) {
    return "KOLDAR: C:\\VENTIS.INI: line " + std::to_string(line) +
           " is longer than 255 characters; it is read as pieces of at most 255, each taken as a line of its "
           "own\n";
  };
  struct Case {
    std::string ini;
    std::string text;
    std::vector<std::string> rules;
    std::string err;
  } cases[] = {
      {"[koldar]\n" + padded + "\n/TOTAL\n", "/NOQUIET /GTOTAL /TOTAL ", {}, cut(2)},
      {"[koldar]\r\n# note\r\n\r\n" + padded + "\r\n", "/NOQUIET /GTOTAL ", {}, cut(4)},
      // A piece is taken where it begins: "/B" begins the second piece.
      {"[koldar]\n/A" + std::string(253, ' ') + "/B" + std::string(600, ' ') + "/X\n/C\n" + std::string(300, '#') + "\n",
       "/A /B /C ", {}, cut(2)},
      {"[not_copy]\n*.BAK" + std::string(250, ' ') + "*.TMP\n*.OLD\n", "", {"*.BAK|", "*.TMP|", "*.OLD|"}, cut(2)},
      {"[koldar]\n/" + std::string(254, 'A') + "\n", "/" + std::string(254, 'A') + " ", {}, ""},
  };
  for (const Case& c : cases) {
    load(c.ini);
    EXPECT_EQ(command_text().text, c.text) << c.ini;
    EXPECT_EQ(patterns(0), c.rules) << c.ini;
    EXPECT_EQ(err_, c.err) << c.ini;
    EXPECT_EQ(out_, "");
  }
}

TEST_F(ConfigTest, RuleListFind) {
  drives_.make_dir('C', "DOCS");
  load("[not_copy]\n*.BAK\n[copy_only]\nREAD*.* \\TEXT\nDOCS\n[exec]\nB[T-V]*.BAT RUN\n");
  const std::vector<std::tuple<int, const char*, int, std::string>> cases = {
      {0, "OLD.BAK", 1, ""},
      {0, "OLD.TXT", 0, ""},
      {1, "README.TXT", 1, "\\TEXT"},
      {1, "ANY.EXE", 1, ""},  // DOCS names an existing directory: every name
      {2, "ANY.EXE", 0, ""},
      {3, "BUILD.BAT", 1, "RUN"},
      {3, "MAKE.BAT", 0, ""},
  };
  for (const auto& [list, name, found, value] : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(rule_list_find(list, name, &out), found) << list << " " << name;
    if (found) {
      EXPECT_EQ(out, value) << name;
    }
  }
}

TEST_F(ConfigTest, The31stPatternStopsTheFile) {
  std::string ini = "[not_copy]\n";
  for (int i = 0; i < 20; ++i) ini += "A" + std::to_string(i) + "\n";
  ini += "[exec]\n";
  for (int i = 0; i < 11; ++i) ini += "B" + std::to_string(i) + "\n";
  ini += "[koldar]\n/LATER\n";
  load(ini);
  EXPECT_EQ(patterns(0).size(), 20u);
  EXPECT_EQ(patterns(3).size(), 10u);
  EXPECT_EQ(patterns(3).back(), "B9|");
  EXPECT_EQ(command_text().text, "");
  load(ini.substr(0, ini.find("B10\n")) + "[koldar]\n/LATER\n");
  EXPECT_EQ(command_text().text, "/LATER ");
}

struct ParseCase {
  std::string line;
  int result;
  std::string extension;
  std::string command_template;
};

TEST(ImplicitRuleParse, Lines) {
  const std::vector<ParseCase> cases = {
      {"ARC \"PKUNPAK -x &P1 &P2\"", 1, "ARC", " PKUNPAK -x &P1 &P2"},
      {"LZH   \"LHA  x\t&P1\"  after", 1, "LZH", " LHA x &P1"},
      {".ARC \"X\"", 1, ".ARC", " X"},
      {"ARC \"PKUNPAK -x", 0, "", ""},
      {"ARC PKUNPAK", 0, "", ""},
      {"ARC", 0, "", ""},
      {"ARC \t ", 0, "", ""},
      {"ARC \"\"", 1, "ARC", " "},
  };
  for (const ParseCase& c : cases) {
    std::string extension, command_template;
    EXPECT_EQ(implicit_rule_parse(c.line, &extension, &command_template), c.result) << c.line;
    if (c.result == 1) {
      EXPECT_EQ(extension, c.extension) << c.line;
      EXPECT_EQ(command_template, c.command_template) << c.line;
    }
  }
}

TEST_F(ConfigTest, ImplicitRules) {
  std::string ini = "[implicit_rules]\nARC \"PKUNPAK -x &P1 &P2\" # arc\nBAD \"no close\nNOQUOTE x\n";
  for (int i = 1; i < 11; ++i) ini += "E" + std::to_string(i) + " \"CMD" + std::to_string(i) + "\"\n";
  ini += "[koldar]\n/STILL\n";
  load(ini);
  const ImplicitRuleTable& table = implicit_rule_table();
  ASSERT_EQ(table.count, 10);
  EXPECT_EQ(table.rules[0].extension, "ARC");
  EXPECT_EQ(table.rules[0].command_template, " PKUNPAK -x &P1 &P2");
  EXPECT_EQ(table.rules[9].extension, "E9");
  EXPECT_EQ(table.rules[9].command_template, " CMD9");
  EXPECT_EQ(command_text().text, "/STILL ");

  load("[implicit_rules]\nABCDE \"" + std::string(127, 'T') + "\"\n");
  ASSERT_EQ(table.count, 1);
  EXPECT_EQ(table.rules[0].command_template, " " + std::string(127, 'T'));
}

}  // namespace
}  // namespace koldar
