// The runner's settings and its refusals, without DOSBox.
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

// The runner refuses, with one line and before any DOSBox starts, what it
// cannot run as asked. A stand-in dosbox marks any start.
TEST(DosrunProgram, RefusesBeforeStartingDosbox) {
  TempDrives drives("CD");
  const std::string bin = drives.root() + "/bin";
  mkdir(bin.c_str(), 0700);
  const std::string marker = drives.root() + "/started";
  testing::write_host(bin + "/dosbox", "#!/bin/sh\ntouch '" + marker + "'\n", 0755);
  // A sandbox that cannot be made here, as bwrap says so.
  const std::string failing = drives.root() + "/failing";
  mkdir(failing.c_str(), 0700);
  symlink((bin + "/dosbox").c_str(), (failing + "/dosbox").c_str());
  testing::write_host(failing + "/bwrap",
                      "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n", 0755);
  drives.write_file('C', "SRC/run.com", "\xB8\x00\x4C\xCD\x21");
  drives.write_file('C', "SRC/long name.lzh", "x");
  const std::string elsewhere = drives.root() + "/dosbin";
  testing::write_host(elsewhere + "/setup program.com", "\xB8\x00\x4C\xCD\x21");
  testing::write_host(elsewhere + "/" HYO_SJIS ".com", "\xB8\x00\x4C\xCD\x21");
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
      {{"C:\\SRC", program},
       {"VENTIS_DOSRUN_SANDBOX=yes"},
       "dosrun: VENTIS_DOSRUN_SANDBOX: \"yes\" is not \"none\" (unset, MS-DOS programs run inside the bwrap "
       "sandbox)\n"},
      {{"C:\\SRC", program},
       {"PATH=" + bin},
       "dosrun: bwrap is not installed (Debian package bubblewrap), and DOSBox runs only inside its sandbox "
       "(VENTIS_DOSRUN_SANDBOX=none runs MS-DOS programs unconfined, which is unsafe)\n"},
      {{"C:\\SRC", program},
       {"PATH=" + failing},
       "dosrun: the sandbox cannot be started (bwrap: No permissions to create new namespace), so "
       "C:\\SRC\\RUN.COM was not run (VENTIS_DOSRUN_SANDBOX=none runs MS-DOS programs unconfined, which is "
       "unsafe)\n"},
      {{"Q:\\", program}, {}, "dosrun: the current directory \"Q:\\\" is on no drive DOSBox can mount\n"},
      {{"C:\\" HYO_SJIS, program},
       {},
       "dosrun: the current directory \"C:\\" HYO_SJIS
       "\" holds a byte of 0x80 or above, which DOSBox can neither create nor open\n"},
      {{"C:\\SRC", program, "C:\\" HYO_SJIS ".LZH"},
       {},
       "dosrun: argument \"C:\\" HYO_SJIS ".LZH\" holds a byte of 0x80 or above, which DOSBox can neither create nor "
       "open\n"},
      {{"C:\\SRC", elsewhere + "/" HYO_SJIS ".com"},
       {},
       "dosrun: the program \"" + elsewhere + "/" HYO_SJIS ".com\": the host name \"" HYO_SJIS
       ".com\" holds a byte of 0x80 or above, which DOSBox can neither create nor open\n"},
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
