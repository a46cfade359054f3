// The runner's checks and the launcher it builds, without DOSBox.
#include "dosrun/dosrun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar::dosrun {
namespace {

using testing::TempDrives;

TEST(DosrunTimeout, AcceptsWholeSecondsOnly) {
  struct Row {
    const char* text;
    bool ok;
    int seconds;
  };
  const Row rows[] = {
      {nullptr, true, 120}, {"", true, 120},    {"1", true, 1},      {"86400", true, 86400},
      {"0", false, 0},      {"86401", false, 0}, {"1.5", false, 0},  {"-3", false, 0},
      {"2s", false, 0},     {" 2", false, 0},    {"99999999999999999999", false, 0},
  };
  for (const Row& row : rows) {
    int seconds = -1;
    std::string why;
    const char* shown = row.text != nullptr ? row.text : "(unset)";
    EXPECT_EQ(parse_timeout(row.text, &seconds, &why), row.ok) << shown;
    if (row.ok) {
      EXPECT_EQ(seconds, row.seconds) << shown;
    } else {
      EXPECT_EQ(why, std::string("VENTIS_DOSRUN_TIMEOUT: \"") + row.text + "\" is not a number of seconds (1-86400)")
          << shown;
    }
  }
}

TEST(DosrunCommandTail, PassesWordsAsTheyAreOrRefusesThem) {
  struct Row {
    std::vector<std::string> words;
    bool ok;
    std::string result;  // the tail, or the reason
  };
  const std::vector<Row> rows = {
      {{}, true, ""},
      {{"x", "C:\\A.LZH", "D:\\OUT\\"}, true, " x C:\\A.LZH D:\\OUT\\"},
      // Everything DOSBox's shell would act on is only text here: the words
      // never reach a command line of DOSBox.
      {{"%PATH%", "a>b", "<c", "|d", "\"e", "&f", "$(g)"}, true, " %PATH% a>b <c |d \"e &f $(g)"},
      // A double-byte character whose second byte is "|" is one character.
      {{"\x83\x7C.TXT"}, true, " \x83\x7C.TXT"},
      {{"a", ""}, false, "an empty argument cannot be passed on an MS-DOS command line"},
      {{"a b"}, false, "argument \"a b\" holds a blank, which would split it in two"},
      {{"a\tb"}, false, "argument \"a\tb\" holds a control character"},
      {{"a\rb"}, false, "argument \"a\rb\" holds a control character"},
      {{"x\x7F"}, false, "argument \"x\x7F\" holds a control character"},
      {{"C:\\" HYO_SJIS ".LZH"}, false,
       "argument \"C:\\" HYO_SJIS ".LZH\" holds a double-byte character whose second byte DOSBox takes for a "
       "backslash"},
      {{std::string(125, 'A')}, true, " " + std::string(125, 'A')},
      {{std::string(126, 'A')}, false,
       "the arguments take 127 characters; an MS-DOS command line holds at most 126"},
      {{std::string(60, 'A'), std::string(64, 'B')}, true, " " + std::string(60, 'A') + " " + std::string(64, 'B')},
  };
  for (const Row& row : rows) {
    std::string tail, why;
    const std::string shown = row.words.empty() ? "(none)" : row.words[0].substr(0, 20);
    ASSERT_EQ(command_tail(row.words, &tail, &why), row.ok) << shown;
    EXPECT_EQ(row.ok ? tail : why, row.result) << shown;
  }
}

TEST(DosrunLauncher, FieldsLieWhereTheCodeReadsThem) {
  LaunchPlan plan;
  plan.drive = 3;
  plan.directory = "\\OUT\\SRC";
  plan.program = "C:\\SRC\\RUN.COM";
  plan.tail = " D:\\OUT\\SRC";
  plan.own_drive = 'X';
  std::string image;
  ASSERT_TRUE(launcher_image(plan, &image));
  ASSERT_EQ(image.size(), 0x344u);
  auto at = [&](unsigned address, std::size_t length) { return image.substr(address - 0x100, length); };
  EXPECT_EQ(at(0x100, 3), "\xBC\x50\x06");  // the code comes first
  EXPECT_EQ(at(0x200, 1), std::string(1, '\x03'));
  EXPECT_EQ(at(0x210, 9), std::string("\\OUT\\SRC\0", 9));
  EXPECT_EQ(at(0x290, 15), std::string("C:\\SRC\\RUN.COM\0", 15));
  EXPECT_EQ(at(0x310, 13), std::string("\x0B D:\\OUT\\SRC\r", 13));
  EXPECT_EQ(at(0x390, 11), std::string("X:\\OUT.TXT\0", 11));
  EXPECT_EQ(at(0x3B8, 14), std::string("X:\\RESULT.DAT\0", 14));
  EXPECT_EQ(at(0x3E0, 14), std::string(14, '\0'));  // the parameter block, filled in at run time

  plan.program = std::string(128, 'A');
  EXPECT_FALSE(launcher_image(plan, &image));
  plan.program = "C:\\X.COM";
  plan.tail = std::string(127, 'A');
  EXPECT_FALSE(launcher_image(plan, &image));
}

TEST(DosrunLauncher, ResultBytes) {
  struct Row {
    std::string bytes;
    LaunchOutcome outcome;
    int code;
    int type;
  };
  const Row rows[] = {
      {std::string("R\x07\x00", 3), LAUNCH_RAN, 7, 0},
      {std::string("R\xFF\x00", 3), LAUNCH_RAN, 255, 0},
      {std::string("R\x00\x01", 3), LAUNCH_RAN, 0, 1},
      {std::string("E\x02\x00", 3), LAUNCH_NO_START, 2, 0},
      {std::string("D\x03\x00", 3), LAUNCH_NO_DIRECTORY, 3, 0},
      {std::string("O\x05\x00", 3), LAUNCH_NO_OUTPUT, 5, 0},
      {"", LAUNCH_UNKNOWN, 0, 0},
      {"R\x07", LAUNCH_UNKNOWN, 0, 0},
      {"X12", LAUNCH_UNKNOWN, 0, 0},
  };
  for (const Row& row : rows) {
    LaunchResult result = parse_launch_result(row.bytes);
    EXPECT_EQ(result.outcome, row.outcome) << row.bytes;
    EXPECT_EQ(result.code, row.code) << row.bytes;
    EXPECT_EQ(result.type, row.type) << row.bytes;
  }
}

// Names DOSBox sees as the host layer does, and those it names otherwise.
TEST(DosrunNames, PathsThroughAliasesAreRefused) {
  TempDrives drives("CD");
  drives.write_file('C', "SRC/data.lzh", "x");
  drives.write_file('C', "SRC/Mixed.Txt", "x");
  drives.write_file('C', "SRC/long file name.lzh", "x");
  drives.write_file('C', "SRC/readme.txt", "x");
  drives.write_file('C', "SRC/README.TXT", "x");
  drives.write_file('C', "SRC/ABC~1.LZH", "x");
  drives.write_file('C', "PLAIN/ABC~1.LZH", "x");
  drives.write_file('C', "Long Directory/inner.txt", "x");
  drives.write_file('D', "OUT/keep.txt", "x");
  ASSERT_EQ(dos()->change_dir("C:\\SRC"), DOSERR_NONE);
  std::string long_alias, dir_alias;
  // The aliases as the host layer gives them, whatever their numbers.
  FindRecord record;
  ASSERT_EQ(dos()->find_first("C:\\SRC\\LONGFI~*.LZH", ATTR_ALL, &record), DOSERR_NONE);
  long_alias = record.name;
  ASSERT_EQ(dos()->find_first("C:\\LONGDI~*", ATTR_ALL, &record), DOSERR_NONE);
  dir_alias = record.name;
  struct Row {
    std::string word;
    std::string why;  // "" when it passes
  };
  const std::vector<Row> rows = {
      {"C:\\SRC\\DATA.LZH", ""},
      {"data.lzh", ""},
      {"C:\\src\\mixed.txt", ""},
      {"..\\SRC\\.\\DATA.LZH", ""},
      {"C:\\SRC\\NEW.LZH", ""},           // not there yet: DOSBox creates it
      {"C:\\NEWDIR\\NEW.LZH", ""},
      {"C:\\SRC\\*.LZH", ""},
      {"D:\\OUT\\", ""},
      {"/x", ""},
      {"x:y", ""},
      {"Q:\\ANY", ""},                   // no drive of ours
      {"C:\\PLAIN\\ABC~1.LZH", ""},      // no long name beside it
      {"C:\\SRC\\" + long_alias,
       "\"C:\\SRC\\" + long_alias + "\": \"" + long_alias +
           "\" stands for the host name \"long file name.lzh\", which DOSBox names its own way"},
      {"C:\\" + dir_alias + "\\INNER.TXT",
       "\"C:\\" + dir_alias + "\\INNER.TXT\": \"" + dir_alias +
           "\" stands for the host name \"Long Directory\", which DOSBox names its own way"},
      {"README.TXT", "\"README.TXT\": the host names \"README.TXT\" and \"readme.txt\" are one name for DOSBox"},
      {"C:\\SRC\\ABC~1.LZH",
       "\"C:\\SRC\\ABC~1.LZH\": \"ABC~1.LZH\" holds \"~\" beside the long host name \"long file name.lzh\", whose "
       "DOSBox alias it may be"},
  };
  for (const Row& row : rows) {
    std::string why;
    EXPECT_EQ(check_dos_path(row.word, &why), row.why.empty()) << row.word;
    EXPECT_EQ(why, row.why) << row.word;
  }
}

TEST(DosrunNames, ShiftJisHostNames) {
  // With UTF-8 host names a Japanese name is other bytes for DOSBox; with
  // Shift-JIS host names it is the same, unless a second byte is a letter
  // that DOSBox would upper-case.
  TempDrives drives("C");
  testing::write_host(drives.host_root('C') + "/" HYO_UTF8 ".txt", "x");
  std::string why;
  EXPECT_FALSE(check_dos_path("C:\\" HYO_SJIS ".TXT", &why));
  EXPECT_EQ(why, "\"C:\\" HYO_SJIS ".TXT\": \"" HYO_SJIS ".TXT\" stands for the host name \"" HYO_UTF8
                 ".txt\", which DOSBox names its own way");
  const std::string root = drives.host_root('C');
  EXPECT_TRUE(dosbox_names_alike(root, "\x83\x41.TXT", "\x83\x41.TXT", &why)) << why;
  EXPECT_FALSE(dosbox_names_alike(root, HYO_SJIS ".TXT", HYO_SJIS ".TXT", &why));
  EXPECT_EQ(why, "\"" HYO_SJIS ".TXT\" holds a double-byte character whose second byte DOSBox takes for a backslash");
  EXPECT_FALSE(dosbox_names_alike(root, "\x83\x61.TXT", "\x83\x61.TXT", &why));
  EXPECT_EQ(why, "\"\x83\x61.TXT\" stands for the host name \"\x83\x61.TXT\", which DOSBox names its own way");
}

// The runner refuses, with one line and before any DOSBox starts, what it
// cannot run as asked. A stand-in dosbox marks any start.
TEST(DosrunProgram, RefusesBeforeStartingDosbox) {
  TempDrives drives("CD");
  const std::string bin = drives.root() + "/bin";
  mkdir(bin.c_str(), 0700);
  const std::string marker = drives.root() + "/started";
  testing::write_host(bin + "/dosbox", "#!/bin/sh\ntouch '" + marker + "'\n", 0755);
  drives.write_file('C', "SRC/run.com", "\xB8\x00\x4C\xCD\x21");
  drives.write_file('C', "SRC/long name.lzh", "x");
  const std::string elsewhere = drives.root() + "/dosbin";
  testing::write_host(elsewhere + "/setup program.com", "\xB8\x00\x4C\xCD\x21");
  drives.restart();
  FindRecord record;
  ASSERT_EQ(dos()->find_first("C:\\SRC\\LONGNA~*.LZH", ATTR_ALL, &record), DOSERR_NONE);
  const std::string alias = record.name;
  const std::string program = drives.host_root('C') + "/SRC/run.com";
  const std::string map = "VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D');
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{}, {}, "dosrun: usage: dosrun CURRENT-DIRECTORY PROGRAM [ARGUMENT...]\n"},
      {{"C:\\SRC", program}, {"PATH=" + drives.root()}, "dosrun: dosbox is not installed (Debian package dosbox)\n"},
      {{"C:\\SRC", program},
       {"VENTIS_DOSRUN_TIMEOUT=0"},
       "dosrun: VENTIS_DOSRUN_TIMEOUT: \"0\" is not a number of seconds (1-86400)\n"},
      {{"Q:\\", program}, {}, "dosrun: the current directory \"Q:\\\" is on no drive DOSBox can mount\n"},
      {{"C:\\NOSUCH", program}, {}, "dosrun: cannot enter the current directory \"C:\\NOSUCH\"\n"},
      {{"C:\\SRC", program, "a b"}, {}, "dosrun: argument \"a b\" holds a blank, which would split it in two\n"},
      {{"C:\\SRC", program, "Z:\\X"}, {}, "dosrun: argument \"Z:\\X\" names drive Z:, which DOSBox keeps for itself\n"},
      {{"C:\\SRC", program, alias},
       {},
       "dosrun: argument \"" + alias + "\": \"" + alias +
           "\" stands for the host name \"long name.lzh\", which DOSBox names its own way\n"},
      {{"C:\\SRC", elsewhere + "/setup program.com"},
       {},
       "dosrun: the program \"" + elsewhere +
           "/setup program.com\": the host name \"setup program.com\" is no 8.3 name, and DOSBox names it its own "
           "way\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> env = row.env;
    env.push_back(map);
    env.push_back("VENTIS_CONSOLE=sjis");
    if (row.env.empty() || row.env[0].rfind("PATH=", 0) != 0) env.push_back("PATH=" + bin + ":/usr/bin:/bin");
    testing::ProgramResult result = testing::run_program(std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/dosrun",
                                                         row.args, env, "", drives.host_root('C'));
    const std::string shown = row.args.size() > 2 ? row.args[2] : row.args.empty() ? "(none)" : row.args[0];
    EXPECT_EQ(result.err, row.err) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_EQ(result.exit_code, RUNNER_FAILED) << shown;
    EXPECT_FALSE(testing::host_exists(marker)) << shown;
  }
}

}  // namespace
}  // namespace koldar::dosrun
