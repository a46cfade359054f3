#include "driver/handlers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "dosfs/paths.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "driver/recording_tools_test_util.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using koldar::testing::host_exists;

TEST(FindHandlerTest, Extensions) {
  struct Row {
    std::string extension;
    int found;
    int index;
  };
  const std::vector<Row> rows = {
      {".ARC", 1, 0},  {".lzs", 1, 1}, {".lzh", 1, 2}, {".LzH", 1, 2}, {".ZIP", 1, 3},
      {".ISH", 1, 4},  {".COM", 1, 5}, {".exe", 1, 6}, {".LZHX", 0, -1}, {".LZ", 0, -1},
      {"LZH", 0, -1},  {"", 0, -1},    {".", 0, -1},   {"." HYO_SJIS, 0, -1},
  };
  for (const Row& row : rows) {
    int index = 99;
    EXPECT_EQ(find_handler(row.extension, &index), row.found) << row.extension;
    EXPECT_EQ(index, row.index) << row.extension;
  }
}

TEST(HandlerTableTest, RowsKeepTheirPositionAndTwoArguments) {
  for (int i = 0; i < HANDLER_COUNT; ++i) {
    EXPECT_EQ(handler_table[i].type, i);
    const std::string primary = handler_table[i].primary;
    EXPECT_NE(primary.find("%s"), std::string::npos);
    EXPECT_NE(primary.find("%s", primary.find("%s") + 2), std::string::npos);
  }
}

TEST(BuildHandlerCommandTest, Lines) {
  struct Row {
    const char* command_template;
    std::string first, second;
    bool built;
    std::string line;
  };
  const std::string long_name = "C:\\" + std::string(111, 'A');  // 114 characters
  const std::vector<Row> rows = {
      {"LHA x %s %s", "C:\\SRC\\A\\DATA.LZH", "D:\\OUT\\A\\", true, "LHA x C:\\SRC\\A\\DATA.LZH D:\\OUT\\A\\"},
      {"LHARC x %s %s", "C:\\SRC\\A\\DATA.LZH", "D:\\OUT\\A\\", true, "LHARC x C:\\SRC\\A\\DATA.LZH D:\\OUT\\A\\"},
      {"ISH %s /m %s ", "C:\\S\\A.ISH", "D:\\O\\", true, "ISH C:\\S\\A.ISH /m D:\\O\\ "},
      // Paths are text, never formats of their own.
      {"PKUNZIP %s %s", "C:\\%s%d%n.ZIP", "D:\\%%\\", true, "PKUNZIP C:\\%s%d%n.ZIP D:\\%%\\"},
      {"UNSFX %s %s", "C:\\" HYO_SJIS "\\A.EXE", "D:\\" HYO_SJIS "\\", true,
       "UNSFX C:\\" HYO_SJIS "\\A.EXE D:\\" HYO_SJIS "\\"},
      // 6 + 114 + 1 + 7 = 128 characters fit; one more does not.
      {"LHA x %s %s", long_name, "D:\\OUT\\", true, "LHA x " + long_name + " D:\\OUT\\"},
      {"LHA x %s %s", long_name + "B", "D:\\OUT\\", false, ""},
  };
  for (const Row& row : rows) {
    std::string line = "old";
    EXPECT_EQ(build_handler_command(row.command_template, row.first, row.second, &line), row.built)
        << row.first;
    EXPECT_EQ(line, row.line);
  }
}

TEST(BuildRuleCommandTest, Lines) {
  struct Row {
    std::string command_template;
    int built;
    std::string line;
    bool in_destination;
  };
  const std::vector<Row> rows = {
      {"TOOL x &P1 &P2", 0, "TOOL x  C:\\A.ARC  D:\\X\\ ", false},
      {" PKUNPAK -x &P1 &P2", 0, " PKUNPAK -x  C:\\A.ARC  D:\\X\\ ", false},
      {"T &P1&P2 -y", 0, "T  C:\\A.ARC D:\\X\\  -y", false},
      {"TOOL e &P1", 0, "TOOL e  C:\\A.ARC ", true},
      {"TOOL e &P1 -o &P1", 0, "TOOL e  C:\\A.ARC  -o &P1", true},
      {"TOOL &P1 &P2 &P2", 0, "TOOL  C:\\A.ARC  D:\\X\\  &P2", false},
      {"TOOL x", 1, "", false},
      {"TOOL &p1 &p2", 1, "", false},
      {"TOOL &P2 &P1", 1, "", false},
      // 7 + 1 + 8 + 1 + 1 + 5 + 1 + 104 = 128 characters fit; one more does not.
      {"TOOL x &P1 &P2" + std::string(104, 'Z'), 0, "TOOL x  C:\\A.ARC  D:\\X\\ " + std::string(104, 'Z'), false},
      {"TOOL x &P1 &P2" + std::string(105, 'Z'), 2, "", false},
      {"TOOL e &P1" + std::string(120, 'Z'), 2, "", false},
  };
  for (const Row& row : rows) {
    std::string line = "old";
    bool in_destination = !row.in_destination;
    EXPECT_EQ(build_rule_command(row.command_template, "C:\\A.ARC", "D:\\X\\", &line, &in_destination), row.built)
        << row.command_template;
    EXPECT_EQ(line, row.line) << row.command_template;
    EXPECT_EQ(in_destination, row.in_destination) << row.command_template;
  }
}

// Real programs on real drives: small shell scripts stand in for the
// expanders and record their name, arguments and working directory.
class HandlerRunTest : public RecordingToolsTest {
 protected:
  void SetUp() override {
    RecordingToolsTest::SetUp();
    drives_.write_file('C', "src/data.lzh", "lzh");
    drives_.make_dir('D', "out/a");
  }

  void load_rules(const std::string& lines) {
    drives_.write_file('C', "VENTIS.INI", "[implicit_rules]\n" + lines);
    config_reset();
    config_load("C:\\KOLDAR.EXE");
  }
};

TEST_F(HandlerRunTest, RunsPrimaryThenAlternate) {
  struct Row {
    const char* name;
    int index;
    std::vector<std::pair<std::string, int>> tools;
    bool mkdir;
    int result;
    std::string log;  // {c} and {d} stand for the drives' host roots
    bool destination_kept;
  };
  const std::string lha = "[x]\n[{c}/src/data.lzh]\n[{d}/out/a/]\ncwd {c}\n";
  const std::vector<Row> rows = {
      {"primary", 2, {{"LHA", 0}, {"LHARC", 0}}, 0, 0, "LHA\n" + lha, true},
      {"primary fails: no alternate", 2, {{"LHA", 3}, {"LHARC", 0}}, 1, 3, "LHA\n" + lha, true},
      {"alternate", 1, {{"LHARC", 0}}, 1, 0, "LHARC\n" + lha, true},
      {"alternate fails", 2, {{"LHARC", 4}}, 1, 4, "LHARC\n" + lha, true},
      {"nothing starts", 2, {}, 0, -1, "", true},
      {"nothing starts, mkdir", 2, {}, 1, -1, "", false},
      {"arc alternate", 0, {{"PKXARC", 0}}, 0, 0, "PKXARC\n[{c}/src/data.lzh]\n[{d}/out/a/]\ncwd {c}\n", true},
      {"zip has no alternate", 3, {{"LHARC", 0}, {"PKXARC", 0}}, 1, -1, "", false},
      {"ish", 4, {{"ISH", 0}}, 0, 0, "ISH\n[{c}/src/data.lzh]\n[/m]\n[{d}/out/a/]\ncwd {c}\n", true},
      {"no row", 7, {{"LHA", 0}}, 1, 1, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(log_.c_str());
    for (const char* name : {"LHA", "LHARC", "PKUNPAK", "PKXARC", "PKUNZIP", "ISH"})
      std::remove((tools_ + "/" + name).c_str());
    for (const auto& [name, code] : row.tools) install(name, code);
    drives_.make_dir('D', "out/a");
    config_.mkdir = row.mkdir;
    EXPECT_EQ(run_handler(config_, row.index, "C:\\SRC\\DATA.LZH", "D:\\OUT\\A\\"), row.result);
    std::string expected = row.log;
    for (std::size_t at; (at = expected.find("{c}")) != std::string::npos;) expected.replace(at, 3, c());
    for (std::size_t at; (at = expected.find("{d}")) != std::string::npos;) expected.replace(at, 3, d());
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(host_exists(d() + "/out/a"), row.destination_kept);
    // An emptied parent goes too; the drive's root stays.
    EXPECT_EQ(host_exists(d() + "/out"), row.destination_kept);
  }
}

TEST_F(HandlerRunTest, OverlongLineRunsNothingAndIsNoStartFailure) {
  install("LHA", 0);
  install("LHARC", 0);
  config_.mkdir = true;
  const std::string archive = "C:\\" + std::string(116, 'A');  // 6 + 119 + 1 + 10 = 136
  EXPECT_EQ(run_handler(config_, 2, archive, "D:\\OUT\\A\\"), 1);
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(host_exists(d() + "/out/a"));
}

TEST_F(HandlerRunTest, FindsImplicitRules) {
  load_rules("ZIP \"TOOL x &P1 &P2\"\nlzh \"TOOL e &P1\"\n.ARC \"TOOL a &P1\"\nLZH \"OTHER &P1\"\n"
             "\x83" "a \"TOOL k &P1\"\n");
  ASSERT_EQ(implicit_rule_table().count, 5);
  struct Row {
    std::string extension;
    int found;
    int index;
  };
  const std::vector<Row> rows = {
      {".ZIP", 1, 0}, {"zip", 1, 0},  {".LZH", 1, 1}, {".Lzh", 1, 1}, {".ARC", 0, -1},
      {"..ARC", 1, 2}, {".ZI", 0, -1}, {".ZIPX", 0, -1}, {"", 0, -1}, {".", 0, -1},
      // A double-byte character is never case-folded, whatever its second byte.
      {".\x83" "a", 1, 4}, {".\x83" "A", 0, -1},
  };
  for (const Row& row : rows) {
    int index = 99;
    EXPECT_EQ(find_implicit_rule(row.extension, &index), row.found) << row.extension;
    EXPECT_EQ(index, row.index) << row.extension;
  }
  config_reset();
  int index = 99;
  EXPECT_EQ(find_implicit_rule(".ZIP", &index), 0);
  EXPECT_EQ(index, -1);
}

TEST_F(HandlerRunTest, RuleWithBothMarkersRunsWhereWeAre) {
  install("TOOL", 0);
  load_rules("ZIP \"TOOL x &P1 &P2\"\n");
  config_.debug_mode = true;
  std::string destination = "D:\\OUT\\A\\";
  EXPECT_EQ(run_implicit_rule(config_, 0, "C:\\SRC\\DATA.LZH", &destination), 0);
  EXPECT_EQ(destination, "D:\\OUT\\A\\");
  EXPECT_EQ(log(), "TOOL\n[x]\n[" + c() + "/src/data.lzh]\n[" + d() + "/out/a/]\ncwd " + c() + "\n");
  EXPECT_EQ(out_, "param implicit_rules :  TOOL x &P1 &P2\n");
}

TEST_F(HandlerRunTest, RuleWithArchiveOnlyRunsInTheDestination) {
  install("TOOL", 0);
  load_rules("LZH \"TOOL e &P1\"\n");
  std::string destination = "D:\\OUT\\A\\";
  EXPECT_EQ(run_implicit_rule(config_, 0, "C:\\SRC\\DATA.LZH", &destination), 0);
  EXPECT_EQ(destination, "D:\\OUT\\A");
  EXPECT_EQ(log(), "TOOL\n[e]\n[" + c() + "/src/data.lzh]\ncwd " + d() + "/out/a\n");
  EXPECT_EQ(out_, "");
  // Everything is back where it was.
  EXPECT_EQ(dos()->current_drive(), 2);
  EXPECT_STREQ(drive_current_dir(4), "D:\\");
}

TEST_F(HandlerRunTest, RuleFailures) {
  struct Row {
    const char* name;
    std::string rule;
    int exit_code;
    bool mkdir;
    int result;
    bool ran;
    bool destination_kept;
  };
  const std::vector<Row> rows = {
      {"no archive marker", "ZIP \"TOOL x &P2\"\n", 0, 1, 1, false, true},
      {"failing program", "ZIP \"TOOL x &P1 &P2\"\n", 3, 0, 3, true, true},
      {"failing program, mkdir", "ZIP \"TOOL x &P1 &P2\"\n", 3, 1, 3, true, false},
      {"failing in the destination, mkdir", "ZIP \"TOOL x &P1\"\n", 5, 1, 5, true, false},
      {"over-long line", "ZIP \"TOOL x &P1 &P2 " + std::string(100, 'Z') + "\"\n", 0, 0, 1, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(log_.c_str());
    install("TOOL", row.exit_code);
    load_rules(row.rule);
    drives_.make_dir('D', "out/a");
    config_.mkdir = row.mkdir;
    std::string destination = "D:\\OUT\\A\\";
    EXPECT_EQ(run_implicit_rule(config_, 0, "C:\\SRC\\DATA.LZH", &destination), row.result);
    EXPECT_EQ(!log().empty(), row.ran);
    EXPECT_EQ(host_exists(d() + "/out/a"), row.destination_kept);
    EXPECT_EQ(dos()->current_drive(), 2);
  }
  std::string destination = "D:\\OUT\\A\\";
  EXPECT_EQ(run_implicit_rule(config_, 3, "C:\\SRC\\DATA.LZH", &destination), 1);
  EXPECT_EQ(run_implicit_rule(config_, -1, "C:\\SRC\\DATA.LZH", &destination), 1);
}

TEST_F(HandlerRunTest, EnterAndLeave) {
  drives_.make_dir('D', "out/" HYO_UTF8);
  drives_.make_dir('D', "keep");
  ASSERT_EQ(dos()->change_dir("D:\\KEEP"), 0);
  struct Row {
    std::string path;
    int result;
    std::string after;    // the path as enter_dir leaves it
    std::string current;  // the current directory of D: inside
  };
  const std::vector<Row> rows = {
      {"D:\\OUT\\A\\", 0, "D:\\OUT\\A", "D:\\OUT\\A"},
      {"d:\\out\\a", 0, "d:\\out\\a", "D:\\OUT\\A"},
      {"D:\\OUT\\" HYO_SJIS "\\", 0, "D:\\OUT\\" HYO_SJIS, "D:\\OUT\\" HYO_SJIS},
      // The second byte of the last character is no trailing backslash.
      {"D:\\OUT\\" HYO_SJIS, 0, "D:\\OUT\\" HYO_SJIS, "D:\\OUT\\" HYO_SJIS},
      // A root keeps its backslash and is entered as the root.
      {"D:\\", 0, "D:\\", "D:\\"},
      {"D:\\NONE\\", 3, "D:\\NONE", "D:\\KEEP"},
  };
  for (const Row& row : rows) {
    std::string path = row.path;
    EXPECT_EQ(enter_dir(&path) != 0, row.result != 0) << row.path;
    EXPECT_EQ(path, row.after);
    if (row.result == 0) {
      EXPECT_EQ(dos()->current_drive(), 3) << row.path;
    }
    EXPECT_STREQ(drive_current_dir(4), row.current.c_str()) << row.path;
    EXPECT_EQ(leave_dir(), 0);
    EXPECT_STREQ(drive_current_dir(4), "D:\\KEEP") << row.path;
    EXPECT_EQ(dos()->current_drive(), 2) << row.path;
  }
  EXPECT_EQ(leave_dir(), 0);
}

}  // namespace
}  // namespace koldar
