#include "driver/command_exec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "testing/corpus.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using koldar::testing::EnvGuard;
using koldar::testing::host_exists;
using koldar::testing::read_host;
using koldar::testing::TempDrives;
using koldar::testing::write_host;

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = drives_.root() + "/bin";
    mkdir(bin_.c_str(), 0777);
    log_ = drives_.root() + "/log";
    marker_ = drives_.root() + "/marker";
    env_.set("PATH", bin_ + ":/usr/bin:/bin");
    env_.set("KOLDAR_TEST_LOG", log_);
    env_.set("VENTIS_DRIVES", "C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D'));
    env_.set("VENTIS_ADAPTERS", std::nullopt);
    env_.set("VENTIS_CONSOLE", std::nullopt);
    // Each argument on a line of its own, bracketed; appended, so a second
    // run of anything shows.
    write_host(bin_ + "/TOOL",
               "#!/bin/sh\n{ printf 'TOOL\\n'; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> "
               "\"$KOLDAR_TEST_LOG\"\nexit \"${TOOL_EXIT:-0}\"\n",
               0755);
    write_host(bin_ + "/SAY", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n", 0755);
    // What a shell would run for $(TOUCH) or `TOUCH`: must never happen.
    write_host(bin_ + "/TOUCH", "#!/bin/sh\necho ran > \"" + marker_ + "\"\n", 0755);
    write_host(bin_ + "/SETUP.BAT", "@ECHO OFF\r\nTOOL batch %1\r\n", 0644);
  }

  std::string log() const { return read_host(log_); }
  std::string c() const { return drives_.host_root('C'); }
  std::string d() const { return drives_.host_root('D'); }

  TempDrives drives_{"CD"};
  EnvGuard env_;
  std::string bin_, log_, marker_;
};

TEST_F(RunCommandTest, RunsLines) {
  struct Row {
    std::string line;
    int code;
    std::string log;  // "" when nothing may run
  };
  const std::string eight = "TOOL 2 3 4 5 6 7 8";
  const std::vector<Row> rows = {
      {"", 0, ""},
      {" \t\r\n\v\f ", 0, ""},
      {"TOOL x C:\\A.LZH D:\\B\\", 0, "TOOL\n[x]\n[" + c() + "/a.lzh]\n[" + d() + "/b/]\n"},
      {"  TOOL\tx  ", 0, "TOOL\n[x]\n"},
      {"SETUP.BAT one", 0, "TOOL\n[batch]\n[one]\n"},
      {"setup.bat two", 0, "TOOL\n[batch]\n[two]\n"},
      {"TOOL x " HYO_SJIS "Z y", 0, "TOOL\n[x]\n[" HYO_UTF8 "Z]\n[y]\n"},
      {eight, 0, "TOOL\n[2]\n[3]\n[4]\n[5]\n[6]\n[7]\n[8]\n"},
      {eight + " 9 10", -1, ""},  // refused, not cut to eight words
      {"TOOL " + std::string(123, 'a'), 0, "TOOL\n[" + std::string(123, 'a') + "]\n"},  // 128 characters
      {"TOOL " + std::string(124, 'a'), -1, ""},
      {"NOSUCH x", 1, ""},  // direct start fails; the interpreter says so
      {"TOOL $(TOUCH).LZH A&B.ZIP `TOUCH` C:\\$(TOUCH)", 0,
       "TOOL\n[$(TOUCH).LZH]\n[A&B.ZIP]\n[`TOUCH`]\n[" + c() + "/$(touch)]\n"},
      {"TOOL $(TOUCH).LZH A&B.ZIP;TOUCH 'x' > NUL", 0, "TOOL\n[$(TOUCH).LZH]\n[A&B.ZIP;TOUCH]\n['x']\n"},
  };
  for (const Row& row : rows) {
    unlink(log_.c_str());
    std::string line = row.line;
    EXPECT_EQ(run_command(line), row.code) << row.line;
    if (row.log.empty())
      EXPECT_FALSE(host_exists(log_)) << row.line;
    else
      EXPECT_EQ(log(), row.log) << row.line;
    EXPECT_FALSE(host_exists(marker_)) << row.line;
  }
}

TEST_F(RunCommandTest, ExitCodesComeBack) {
  env_.set("TOOL_EXIT", "5");
  std::string direct = "TOOL";
  EXPECT_EQ(run_command(direct), 5);
  std::string interpreted = "TOOL > NUL";
  EXPECT_EQ(run_command(interpreted), 5);
}

TEST_F(RunCommandTest, RedirectionGoesThroughTheInterpreter) {
  std::string line = "SAY done > C:\\OUT\\R.TXT";
  drives_.make_dir('C', "OUT");
  EXPECT_EQ(run_command(line), 0);
  EXPECT_EQ(drives_.read_file('C', "OUT/r.txt"), "done\n");
}

TEST_F(RunCommandTest, WhiteSpaceAfterWordsBecomesNul) {
  std::string line = "TOOL  x " HYO_SJIS "\tz";
  EXPECT_EQ(run_command(line), 0);
  EXPECT_EQ(line, std::string("TOOL\0\0x\0" HYO_SJIS "\0z", 12));
}

TEST_F(RunCommandTest, NothingStartsWithoutTheInterpreter) {
  env_.set("VENTIS_ADAPTERS", drives_.root());  // an adapters directory without command
  env_.set("PATH", bin_);
  std::string missing = "NOSUCH x";
  EXPECT_EQ(run_command(missing), -1);
  std::string redirected = "TOOL x > NUL";
  EXPECT_EQ(run_command(redirected), -1);
  EXPECT_FALSE(host_exists(log_));
}

// The handler command lines, run by the real adapters and expanders.
TEST_F(RunCommandTest, ExpandsRealArchivesThroughTheAdapters) {
  KOLDAR_REQUIRE_CORPUS();
  drives_.write_file('C', "SRC/A/DATA.LZH", read_host(koldar::testing::corpus_file("lhasa/lha213/lh5.lzh")));
  drives_.write_file('C', "SRC/README.TXT", "read me\n");
  std::string zip = c() + "/SRC/A&B.ZIP";
  ASSERT_EQ(koldar::testing::run_program("/usr/bin/zip", {"-q", "-j", zip, c() + "/SRC/README.TXT"}).exit_code, 0);
  drives_.make_dir('D', "OUT/A");
  struct Row {
    std::string line;
    int code;
    const char* expanded;  // a file below D: that must exist afterwards
  };
  const std::vector<Row> rows = {
      {"LHA x C:\\SRC\\A\\DATA.LZH D:\\OUT\\A\\", 0, "OUT/A/gpl-2"},
      // Our own PKUNZIP creates README.TXT under its host name.
      {"PKUNZIP C:\\SRC\\A&B.ZIP D:\\OUT\\Z\\", 0, "OUT/z/readme.txt"},
      {"PKUNZIP C:\\SRC\\A&B.ZIP D:\\OUT\\N\\ > NUL", 0, "OUT/n/readme.txt"},
  };
  for (const Row& row : rows) {
    std::string line = row.line;
    EXPECT_EQ(run_command(line), row.code) << row.line;
    EXPECT_TRUE(drives_.exists('D', row.expanded)) << row.line;
  }
  EXPECT_EQ(drives_.read_file('D', "OUT/A/gpl-2").size(), 18092u);
  EXPECT_EQ(drives_.read_file('D', "OUT/z/readme.txt"), "read me\n");
  std::string missing = "LHA x C:\\NONE.LZH D:\\OUT\\";
  EXPECT_NE(run_command(missing), 0);
}

class DirsOverlapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"SRC/OUT", "SRCX", "ANY", "A", HYO_UTF8 "/SUB", HYO_UTF8 "X"}) drives_.make_dir('C', dir);
    for (const char* dir : {"A", "OUT"}) drives_.make_dir('D', dir);
  }
  TempDrives drives_{"CD"};
};

TEST_F(DirsOverlapTest, SameOrNested) {
  struct Row {
    const char* a;
    const char* b;
    int overlap;
  };
  const Row rows[] = {
      {"C:\\SRC\\", "C:\\SRC\\OUT", 1},
      {"C:\\SRC\\OUT\\", "C:\\SRC", 1},
      {"C:\\SRC\\", "C:\\SRC", 1},
      {"c:\\src\\", "C:\\SRC\\", 1},
      {"C:\\SRC", "C:\\SRCX", 0},
      {"C:\\" HYO_SJIS, "C:\\" HYO_SJIS "X", 0},
      {"C:\\" HYO_SJIS "\\", "C:\\" HYO_SJIS "\\SUB", 1},
      {"C:\\", "C:\\ANY", 1},
      {"C:\\ANY\\", "C:\\", 1},
      {"C:\\", "C:\\NOSUCH", 1},
      {"C:\\A", "D:\\A", 0},
      {"C:\\NOSUCH\\", "C:\\NOSUCH", 0},
      {"C:\\SRC\\NOSUCH\\", "C:\\SRC\\", 0},
      {"Q:\\A\\", "Q:\\A\\", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(dirs_overlap(row.a, row.b, false), row.overlap) << row.a << " " << row.b;
}

// A drive mapped inside another is seen through the outer one, as SUBST is.
TEST_F(DirsOverlapTest, SubstitutedDrivesAreSeenThrough) {
  PosixDosOptions options;
  options.drives.push_back({4, drives_.host_root('C') + "/SRC", std::nullopt});  // E:
  drives_.restart(options);
  EXPECT_EQ(dirs_overlap("E:\\", "C:\\SRC\\OUT", false), 1);
  EXPECT_EQ(dirs_overlap("E:\\OUT\\", "C:\\SRC", false), 1);
  EXPECT_EQ(dirs_overlap("E:\\OUT\\", "C:\\SRCX", false), 0);
}

TEST_F(DirsOverlapTest, DebugListsTheComponents) {
  std::string out;
  console_set_sink([&](ConsoleStream stream, std::string_view text) {
    if (stream == CON_OUT) out.append(text);
  });
  EXPECT_EQ(dirs_overlap("C:\\SRC\\", "D:\\OUT", true), 0);
  EXPECT_EQ(out,
            "Source Directory list\nPath Dir : C:\\\nPath Dir : SRC\n"
            "Target Directory list\nPath Dir : D:\\\nPath Dir : OUT\n");
  out.clear();
  EXPECT_EQ(dirs_overlap("C:\\SRC\\", "C:\\SRC\\OUT", false), 1);
  console_set_sink({});
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace koldar
