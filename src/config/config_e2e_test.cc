// Runs of the built koldar with a VENTIS.INI in the current directory and
// response files: the configured defaults come first, the arguments win.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

const std::string BANNER =
    "KOLDAR  Copyright (C) 1993 the Ventis project\n"
    "unsfx for LArc/LHarc/ldiff/arc/pak/pkzip  built-in converter designed by the Ventis UNSFX team\n"
    " \n";
const std::string NOPARAM = "%KOLDAR-E-NOPARAM, パラメータがありません。\n";

struct ConfiguredRun {
  const char* name;
  std::string ini;       // C:\VENTIS.INI, none when empty
  std::string response;  // C:\F.RSP, none when empty
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

TEST(KoldarConfiguredRun, DefaultsThenArguments) {
  const std::vector<ConfiguredRun> runs = {
      {"default /NOQUIET hides the banner", "[koldar]\n/NOQUIET\n", "", {}, "", NOPARAM},
      {"an argument overrides the default", "[koldar]\n/NOQUIET\n", "", {"/QUIET"}, BANNER, NOPARAM},
      {"UTF-8 file with a byte-order mark",
       "\xEF\xBB\xBF# \xE8\xA8\xAD\xE5\xAE\x9A\n[koldar]\n/NOQUIET # \xE9\x9D\x99\n", "", {}, "", NOPARAM},
      {"other sections leave the defaults alone", "[ventis]\nDEBUG OFF\n[not_copy]\n*.BAK\n", "", {}, BANNER,
       NOPARAM},
      {"response file after the default", "[koldar]\n/NOQUIET\n", "/QUIET\n", {"@F.RSP"}, BANNER, NOPARAM},
      {"response file section named after the program", "", "[other]\n/QUIET\n[koldar]\n/NOQUIET\n",
       {"@F.RSP"}, "", NOPARAM},
      {"response file that cannot be opened", "", "", {"@NONE.RSP"}, "",
       "%KOLDAR-E-NOTOPEND, ファイル名( NONE.RSP) がオープンできませんでした。\n"},
  };
  for (const ConfiguredRun& r : runs) {
    testing::TempDrives drives("C");
    if (!r.ini.empty()) drives.write_file('C', "VENTIS.INI", r.ini);
    if (!r.response.empty()) drives.write_file('C', "F.RSP", r.response);
    testing::ProgramResult result =
        testing::run_program("koldar", r.args, {"VENTIS_DRIVES=C=" + drives.host_root('C'), "VENTIS_CONSOLE=sjis"},
                             "", drives.host_root('C'));
    EXPECT_EQ(result.out, r.out) << r.name;
    EXPECT_EQ(result.err, r.err) << r.name;
    EXPECT_EQ(result.exit_code, 1) << r.name;
  }
}

// Started in a host directory on no drive, koldar reads the VENTIS.INI
// standing there, and /INFOMATIONS says which file it read.
TEST(KoldarConfiguredRun, VentisIniOfAHostDirectoryOnNoDrive) {
  testing::TempDrives drives("CD");
  drives.write_file('C', "A.ARJ", "arj");
  const std::string shell = drives.root() + "/shell";
  ASSERT_EQ(mkdir(shell.c_str(), 0755), 0);
  testing::write_host(shell + "/VENTIS.INI", "[koldar]\n/NOQUIET\n[copy_only]\n*.ARJ\n");
  const std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D'),
                                        "VENTIS_CONSOLE=sjis"};
  testing::ProgramResult result = testing::run_program("koldar", {"/INFOMATIONS", "C:\\", "D:\\"}, env, "", shell);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Configuration File : " + shell +
                            "/VENTIS.INI\n\n"
                            "Start Expand filename C:\\A.ARJ    -->  Copy Only Target Specified.\n"
                            "KOLDAR Success Completions.\n");
  EXPECT_EQ(drives.read_file('D', "a.arj"), "arj");
  // Without a file anywhere, it says so.
  std::remove((shell + "/VENTIS.INI").c_str());
  result = testing::run_program("koldar", {"/NOQUIET", "/INFOMATIONS", "C:\\", "D:\\"}, env, "", shell);
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), "Configuration File : none\n");
}

}  // namespace
}  // namespace koldar
