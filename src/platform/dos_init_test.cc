#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::run_program;
using testing::TempDrives;

TEST(DriveMap, AcceptedForms) {
  TempDrives drives("CD");
  const std::string c = drives.host_root('C'), d = drives.host_root('D');
  const struct {
    std::string text;
    std::string cwd;
    std::vector<std::string> mapped;  // "C=root[,limit]"
  } ROWS[] = {
      {"C=" + c, "/", {"C=" + c}},
      {"c=" + c + ";D=" + d + ",free=1000", "/", {"C=" + c, "D=" + d + ",1000"}},
      {"C=.", c, {"C=" + c}},
      {"C=../d;", c, {"C=" + d}},
      {"E=" + c + "/./;C=" + d, "/", {"E=" + c, "C=" + d}},
  };
  for (const auto& row : ROWS) {
    std::vector<DriveMapping> map;
    std::string error;
    ASSERT_TRUE(parse_drive_map(row.text, row.cwd, &map, &error)) << row.text << ": " << error;
    std::vector<std::string> got;
    for (const DriveMapping& m : map)
      got.push_back(std::string(1, char('A' + m.drive)) + "=" + m.host_root +
                    (m.free_limit ? "," + std::to_string(*m.free_limit) : ""));
    EXPECT_EQ(got, row.mapped) << row.text;
  }
}

TEST(DriveMap, MalformedValuesGiveOneClearLine) {
  TempDrives drives("C");
  const std::string c = drives.host_root('C');
  const struct {
    std::string text;
    std::string error;
  } ROWS[] = {
      {"", "VENTIS_DRIVES: \"\" maps no drive"},
      {"/srv/bbs", "VENTIS_DRIVES: \"/srv/bbs\" is not LETTER=DIRECTORY"},
      {"CD=" + c, "VENTIS_DRIVES: \"CD=" + c + "\" is not LETTER=DIRECTORY"},
      {"1=" + c, "VENTIS_DRIVES: \"1=" + c + "\" is not LETTER=DIRECTORY"},
      {"C=", "VENTIS_DRIVES: \"C=\" names no directory"},
      {"C=" + c + ";c=" + c, "VENTIS_DRIVES: drive C: is mapped twice"},
      {"C=" + c + "/none", "VENTIS_DRIVES: \"C=" + c + "/none\": " + c + "/none is not a directory"},
      {"C=" + c + ",free=lots", "VENTIS_DRIVES: \"C=" + c + ",free=lots\": unknown option \"free=lots\" (only free=BYTES is known)"},
      {"C=" + c + ",ro", "VENTIS_DRIVES: \"C=" + c + ",ro\": unknown option \"ro\" (only free=BYTES is known)"},
  };
  for (const auto& row : ROWS) {
    std::vector<DriveMapping> map;
    std::string error;
    EXPECT_FALSE(parse_drive_map(row.text, "/", &map, &error)) << row.text;
    EXPECT_EQ(error, row.error);
  }
  testing::ProgramResult run = run_program("dosdir", {}, {"VENTIS_DRIVES=Q"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "dosdir: VENTIS_DRIVES: \"Q\" is not LETTER=DIRECTORY\n");
  EXPECT_EQ(run.out, "");
}

// Every program reads the map before anything else and, when it cannot be
// used, says why on one line of standard error (the map's text shown as a
// name, so a control byte in it cannot reach the terminal) and ends.
TEST(DriveMap, EveryProgramRefusesAnUnusableMapOnOneLine) {
  const std::string bin = testing::bin_dir();
  const std::string adapters = bin + "/../libexec/ventis";
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string prefix;
    int exit_code;
  } PROGRAMS[] = {
      {bin + "/koldar", {"C:\\", "D:\\"}, "", 1},
      {bin + "/unsfx", {"C:\\A.EXE"}, "", 1},
      {bin + "/dosdir", {}, "dosdir: ", 1},
      {adapters + "/command", {"/c", "SAY"}, "", 1},
      {adapters + "/dosrun", {"C:\\", "/bin/true"}, "dosrun: ", 255},
      {adapters + "/LHA", {"x", "A.LZH"}, "", 3},
  };
  const struct {
    std::string map;
    std::string shown;
  } MAPS[] = {
      {"Q", "Q"},
      {"Q\x1B[2J\r\n", "Q?[2J??"},
  };
  for (const auto& program : PROGRAMS) {
    for (const auto& map : MAPS) {
      testing::ProgramResult run = run_program(program.program, program.args, {"VENTIS_DRIVES=" + map.map});
      EXPECT_EQ(run.exit_code, program.exit_code) << program.program;
      EXPECT_EQ(run.err, program.prefix + "VENTIS_DRIVES: \"" + map.shown + "\" is not LETTER=DIRECTORY\n")
          << program.program;
      EXPECT_EQ(run.out, "") << program.program;
    }
  }
}

TEST(DriveMap, FormattedWithAbsoluteRootsAndReadBackTheSame) {
  TempDrives drives("CD");
  std::vector<DriveMapping> map, again;
  std::string error, text;
  ASSERT_TRUE(parse_drive_map("c=.;D=../d,free=1000", drives.host_root('C'), &map, &error)) << error;
  ASSERT_TRUE(format_drive_map(map, &text));
  EXPECT_EQ(text, "C=" + drives.host_root('C') + ";D=" + drives.host_root('D') + ",free=1000");
  ASSERT_TRUE(parse_drive_map(text, "/", &again, &error)) << error;
  ASSERT_EQ(again.size(), map.size());
  for (std::size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(again[i].drive, map[i].drive);
    EXPECT_EQ(again[i].host_root, map[i].host_root);
    EXPECT_EQ(again[i].free_limit, map[i].free_limit);
  }
  map[0].host_root = "/srv/a;b";
  EXPECT_FALSE(format_drive_map(map, &text));
}

// A started program runs in another host directory: the relative map of
// our start must reach it with absolute roots, or its C: would be wherever
// it runs.
TEST(DosInit, RelativeDriveMapReachesStartedProgramsAbsolute) {
  TempDrives drives("C");
  Dos* before = dos();
  char saved_cwd[4096];
  ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
  ASSERT_EQ(chdir(drives.host_root('C').c_str()), 0);
  setenv("VENTIS_DRIVES", "C=.", 1);
  std::string dos_argv0, error;
  bool initialised = dos_init_from_environment("ignored", &dos_argv0, &error);
  const char* seen = getenv("VENTIS_DRIVES");
  std::string after = seen != nullptr ? seen : "";
  unsetenv("VENTIS_DRIVES");
  ASSERT_EQ(chdir(saved_cwd), 0);
  set_dos(before);
  ASSERT_TRUE(initialised) << error;
  EXPECT_EQ(after, "C=" + drives.host_root('C'));
}

// Every program of ours builds its layer from the environment it was
// given: those given the same drive map count one quota (a program started
// by another finds what that one wrote gone), one given a map of its own
// (a rule's VENTIS_DRIVES) counts on its own.
TEST(DosInit, QuotaCountsAreOneForTheProgramsOfOneDriveMap) {
  TempDrives drives("CD");
  Dos* before = dos();
  unsetenv("VENTIS_QUOTA_FD");
  // The bytes of a 600-byte write into a new file after the layer is made
  // from drive_map, as a program started with it makes it.
  auto written = [](const std::string& drive_map, const char* path) -> std::size_t {
    setenv("VENTIS_DRIVES", drive_map.c_str(), 1);
    std::string dos_argv0, error;
    int handle = -1;
    std::size_t done = 0;
    const std::string data(600, 'x');
    if (!dos_init_from_environment("ignored", &dos_argv0, &error) || dos()->create(path, 0, &handle) != DOSERR_NONE)
      return SIZE_MAX;
    dos()->write(handle, data.data(), data.size(), &done);
    dos()->close(handle);
    return done;
  };
  const std::string map = "C=" + drives.host_root('C') + ",free=1000";
  EXPECT_EQ(written(map, "C:\\A.TXT"), 600u);
  EXPECT_EQ(written(map, "C:\\B.TXT"), 400u);
  EXPECT_EQ(written(map + ";D=" + drives.host_root('D'), "C:\\C.TXT"), 600u);
  unsetenv("VENTIS_DRIVES");
  unsetenv("VENTIS_QUOTA_FD");
  set_dos(before);
}

TEST(DosInit, ProgramDirectoryIsVisibleAsItsOwnDrive) {
  TempDrives drives("C");
  Dos* before = dos();
  setenv("VENTIS_DRIVES", ("C=" + drives.host_root('C')).c_str(), 1);
  std::string dos_argv0, error;
  ASSERT_TRUE(dos_init_from_environment("ignored", &dos_argv0, &error)) << error;
  unsetenv("VENTIS_DRIVES");
  char exe[4096];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(length, 0);
  std::string host;
  ASSERT_EQ(dos()->host_path(dos_argv0.c_str(), &host), DOSERR_NONE);
  EXPECT_EQ(host, std::string(exe, static_cast<std::size_t>(length)));
  EXPECT_EQ(dos_argv0.substr(0, 3), "Z:\\");
  set_dos(before);
}

TEST(Dosdir, ListsDosNamesWithTheHostNamesBehindAliases) {
  TempDrives drives("C");
  drives.write_file('C', "readme.txt", "12345");
  drives.write_file('C', "Long name.txt", "");
  drives.write_file('C', "\xE8\xA1\xA8.txt", "xy");  // 表.txt
  drives.make_dir('C', "sub");
  const std::string root = drives.host_root('C');
  const timeval stamp[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001-09-09 01:46:40 UTC
  for (const char* name : {"readme.txt", "Long name.txt", "\xE8\xA1\xA8.txt", "sub"})
    utimes((root + "/" + name).c_str(), stamp);
  const std::vector<std::string> env = {"VENTIS_DRIVES=C=" + root, "TZ=UTC"};
  testing::ProgramResult run = run_program("dosdir", {}, env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            " Directory of C:\\\n"
            "\n"
            "LONGNA~1 TXT          0  2001-09-09  01:46:40  ----A  Long name.txt\n"
            "README   TXT          5  2001-09-09  01:46:40  ----A\n"
            "SUB               <DIR>  2001-09-09  01:46:40  ---D-\n"
            "\xE8\xA1\xA8       TXT          2  2001-09-09  01:46:40  ----A\n"
            "         3 file(s)              7 bytes\n"
            "         1 dir(s)\n");
  // With raw Shift-JIS on the console the argument is taken as Shift-JIS too.
  run = run_program("dosdir", {"\x95\x5C.TXT"}, {"VENTIS_DRIVES=C=" + root, "TZ=UTC", "VENTIS_CONSOLE=sjis"});
  EXPECT_EQ(run.out,
            " Directory of C:\\\n"
            "\n"
            "\x95\x5C       TXT          2  2001-09-09  01:46:40  ----A\n"
            "         1 file(s)              2 bytes\n"
            "         0 dir(s)\n");
  run = run_program("dosdir", {"C:\\NOSUCH\\"}, env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "dosdir: C:\\NOSUCH\\: path not found\n");
}

// A directory named without a closing backslash whose last character has
// 0x5C as its second byte (表) is listed itself.
TEST(Dosdir, ListsADirectoryWhoseNameEndsInADoubleByteCharacter) {
  TempDrives drives("C");
  drives.make_dir('C', "\xE8\xA1\xA8");  // 表
  drives.write_file('C', "\xE8\xA1\xA8/in.txt", "x");
  testing::ProgramResult run =
      run_program("dosdir", {"C:\\\xE8\xA1\xA8"}, {"VENTIS_DRIVES=C=" + drives.host_root('C'), "TZ=UTC"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), " Directory of C:\\\xE8\xA1\xA8\n");
  EXPECT_NE(run.out.find("\nIN       TXT          1  "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace koldar
