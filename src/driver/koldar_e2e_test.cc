// Runs of the built koldar that end during start-up, compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/help.h"
#include "platform/console.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

const std::string BANNER =
    "KOLDAR  Copyright (C) 1993 the Ventis project\n"
    "unsfx for LArc/LHarc/ldiff/arc/pak/pkzip  built-in converter designed by the Ventis UNSFX team\n"
    " \n";
const std::string NOPARAM = "%KOLDAR-E-NOPARAM, パラメータがありません。\n";

std::string help_text() {
  std::string out;
  console_set_sink([&](ConsoleStream, std::string_view text) { out.append(text); });
  print_help();
  console_set_sink({});
  return out;
}

struct ExpectedRun {
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

class KoldarRun : public ::testing::Test {
 protected:
  testing::ProgramResult run(const std::vector<std::string>& args, bool raw_sjis = true) {
    std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives.host_root('C')};
    if (raw_sjis) env.push_back("VENTIS_CONSOLE=sjis");
    return testing::run_program("koldar", args, env, "", drives.host_root('C'));
  }
  testing::TempDrives drives{"C"};
};

TEST_F(KoldarRun, StartUpAnswers) {
  const ExpectedRun runs[] = {
      {{}, BANNER, NOPARAM},
      {{"/HELP"}, help_text(), ""},
      {{"/?", "/SINCE=NOT-A-DATE", "/SORT=R"}, help_text(), ""},
      {{"/NOQUIET"}, "", NOPARAM},
      {{"/QUIET"}, BANNER, NOPARAM},
      {{"/EXEC", "/UNSFX"},
       BANNER,
       "%KOLDAR-W-IGNORE, (/UNSFX) は、(/EXEC)と同時に指定できない。\n"
       "%KOLDAR-I-ASSUMED, オプション(/EXEC) が指定されたものと仮定する。\n" +
           NOPARAM},
      {{"/CONF=A", "SRC"}, BANNER, "%KOLDAR-E-AMBOPT, オプション（値）が一意ではありません。\n"},
      {{"/SORT=R", "SRC"}, BANNER, "%KOLDAR-E-AMBOPT, オプション（値）が一意ではありません。\n"},
      {{"/E"}, "", "%KOLDAR-E-AMBOPT, オプション（値）が一意ではありません。\n"},
      {{"A", "B", "C"}, "", "%KOLDAR-E-SYNTAX, 区切り記号の指定が正しくない。\n"},
      {{"/EXCLUDE=(A,", "B)"}, "", "%KOLDAR-E-SYNTAX, 区切り記号の指定が正しくない。\n"},
      {{"/NOSINCE"}, "", "%KOLDAR-E-NONEGAOPT, ＮＯオプションは指定プションは指定できません。\n"},
      {{"/HELP=X"}, "", "%KOLDAR-E-NONEVALUE, 値がみつかりません。\n"},
      {{"/"}, "", "%KOLDAR-E-INVOPT, オプションがありません。\n"},
      // Longer than the parser's 256 characters, and longer than the whole
      // command text: refused, never cut into a shorter command.
      // The line after the OVER line says which limit.
      {{"/EXCLUDE=(" + std::string(250, 'A') + ")"}, "",
       "%KOLDAR-F-OVER, 作業域が確保できません。\n"
       "KOLDAR: command line: the command text has 263 characters; at most 256 can be parsed\n"},
      {{std::string(600, 'S')}, "",
       "%KOLDAR-F-OVER, 作業域が確保できません。\n"
       "KOLDAR: command line: the command text ([koldar] lines, arguments, response files) is over 512 "
       "characters; at most 512 can be read\n"},
      {{"/SINCE=" + std::string(100, '9'), "SRC"}, BANNER,
       "%KOLDAR-E-INVVALUE, オプションの値が、正しくありません。\n"},
  };
  for (const ExpectedRun& r : runs) {
    std::string shown;
    for (const std::string& a : r.args) shown += a.substr(0, 40) + " ";
    testing::ProgramResult result = run(r.args);
    EXPECT_EQ(result.out, r.out) << shown;
    EXPECT_EQ(result.err, r.err) << shown;
    EXPECT_EQ(result.exit_code, 1) << shown;
  }
}

// What the whole program says when it refuses a command: the line naming
// the archive and the reason, then the forced stop.
TEST_F(KoldarRun, RefusedCommandIsNamedWithItsReason) {
  drives.write_file('C', "VENTIS.INI", "[implicit_rules]\nRAR \"TOOL 1 2 3 4 5 6 &P1 &P2\"\n");
  drives.write_file('C', "src/a.rar", "rar");
  testing::ProgramResult result = run({"/NOQUIET", "C:\\SRC", "C:\\OUT"});
  // The per-directory line follows every directory with files, a stopped
  // one too.
  EXPECT_EQ(result.out, "KOLDAR Success Completions.\n");
  EXPECT_EQ(result.err,
            "KOLDAR: C:\\SRC\\A.RAR: command line has 9 words; at most 8 can be passed\n"
            "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n");
  EXPECT_EQ(result.exit_code, 1);
}

// A run that ends at once in the middle of a directory (here a program to
// copy and run without an extension for the copy to keep) still prints
// its grand total under /GTOTAL, once, from the exit handler.
TEST_F(KoldarRun, FatalStopStillPrintsTheGrandTotalOnce) {
  drives.write_file('C', "VENTIS.INI", "[copy_exec]\nINSTALL\n");
  drives.write_file('C', "src/install", "x");
  testing::ProgramResult result = run({"/NOQUIET", "/GTOTAL", "C:\\SRC", "C:\\OUT"});
  EXPECT_EQ(result.out,
            "Error File Name : filename : INSTALL, tempfile : TMP0.$$$\n"
            "1 ディレクトリィをサーチし、1 ファイル中　0 ファイルを変換しました。\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(KoldarRun, ConsoleIsUtf8AndArgumentsAreConverted) {
  auto utf8 = [](const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); };
  testing::ProgramResult result = run({"/NOQUIET"}, false);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, utf8(u8"%KOLDAR-E-NOPARAM, パラメータがありません。\n"));
  EXPECT_EQ(result.exit_code, 1);
  // A UTF-8 argument reaches the lexer as Shift-JIS: 表 ends in 0x5C, which
  // is no delimiter of the grammar, and the list is still unclosed.
  result = run({"/NOQ", utf8(u8"/EXCLUDE=(表")}, false);
  EXPECT_EQ(result.err, utf8(u8"%KOLDAR-E-SYNTAX, 区切り記号の指定が正しくない。\n"));
  EXPECT_EQ(result.exit_code, 1);
}

}  // namespace
}  // namespace koldar
