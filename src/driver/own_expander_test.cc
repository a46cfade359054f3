// koldar runs its own expander inside its own process when the program a
// command names is that expander, and starts anything else, a program of
// the user's of the same name or a copy included.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/command_exec.h"
#include "expand/expander.h"
#include "platform/console.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using koldar::testing::EnvGuard;
using koldar::testing::read_host;
using koldar::testing::TempDrives;
using koldar::testing::write_host;

std::string expander_path() { return std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/" + EXPANDER_EXECUTABLE; }

void copy_host(const std::string& from, const std::string& to) {
  write_host(to, read_host(from), 0755);
}

class OwnExpanderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = drives_.root() + "/tools";
    mkdir(tools_.c_str(), 0777);
    env_.set("VENTIS_ADAPTERS", tools_);
    env_.set("PATH", tools_);
    env_.set("VENTIS_DRIVES", "C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D'));
    env_.set("VENTIS_CONSOLE", std::nullopt);
    drives_.write_file('C', "src/a.lzh", "no archive at all");
    drives_.make_dir('D', "out");
  }
  void TearDown() override { console_set_sink({}); }

  // Runs one command line, capturing what goes through the console here.
  int run(const std::string& text) {
    console_set_sink([this](ConsoleStream stream, std::string_view bytes) { (stream == CON_OUT ? out_ : err_) += bytes; });
    std::string line = text;
    const int code = run_command(line);
    console_set_sink({});
    return code;
  }

  TempDrives drives_{"CD"};
  EnvGuard env_;
  std::string tools_, out_, err_;
};

TEST_F(OwnExpanderTest, OurOwnProgramRunsInsideThisProcess) {
  ASSERT_EQ(symlink(expander_path().c_str(), (tools_ + "/LHA").c_str()), 0);
  const int code = run("LHA x C:\\SRC\\A.LZH D:\\OUT\\");
  // The lines reached this process's console: nothing was started.
  EXPECT_EQ(code, 3);
  EXPECT_EQ(out_, "");
  EXPECT_NE(err_.find("LHA: C:\\SRC\\A.LZH: "), std::string::npos) << err_;
}

TEST_F(OwnExpanderTest, AUsersProgramOrACopyIsStarted) {
  write_host(tools_ + "/LHA", "#!/bin/sh\necho \"user's $1\" > \"$3/ran\"\nexit 4\n", 0755);
  EXPECT_EQ(run("LHA x C:\\SRC\\A.LZH D:\\OUT\\"), 4);
  EXPECT_EQ(read_host(drives_.host_root('D') + "/out/ran"), "user's x\n");
  EXPECT_EQ(err_, "");
  ::unlink((tools_ + "/LHA").c_str());
  copy_host(expander_path(), tools_ + "/LHA");
  EXPECT_EQ(run("LHA x C:\\SRC\\A.LZH D:\\OUT\\"), 3);
  // Its lines went to the real standard error, not through this console.
  EXPECT_EQ(err_, "");
}

// The same cases in-process (links to our program) and started (copies of
// it, which are not ours): koldar gives the same exit code and output.
TEST_F(OwnExpanderTest, InsideAndStartedAgree) {
  const std::string inside = drives_.root() + "/inside";
  const std::string started = drives_.root() + "/started";
  mkdir(inside.c_str(), 0777);
  mkdir(started.c_str(), 0777);
  for (const char* name : {"LHA", "LHARC", "PKUNZIP", "PKUNPAK", "PKXARC", "ISH"}) {
    ASSERT_EQ(symlink(expander_path().c_str(), (inside + "/" + name).c_str()), 0);
    copy_host(expander_path(), started + "/" + name);
  }
  struct Case {
    std::string file;     // below C:\SRC
    std::string content;
    std::vector<std::string> qualifiers;
  };
  const std::vector<Case> cases = {
      {"a.lzh", "no archive at all", {}},
      {"a.lzh", "no archive at all", {"/MKDIR"}},
      {"a.lzh", "no archive at all", {"/CONF=ABORT"}},
      {"b.zip", "PK", {}},
      {"c.arc", "\x1A", {}},
      {"d.ish", "text", {}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.file + (one.qualifiers.empty() ? "" : " " + one.qualifiers[0]));
    std::vector<testing::ProgramResult> results;
    for (const std::string& adapters : {inside, started}) {
      TempDrives drives("CD");
      drives.write_file('C', "src/" + one.file, one.content);
      drives.make_dir('D', "out");
      const std::vector<std::string> env = {"VENTIS_ADAPTERS=" + adapters, "PATH=" + adapters,
                                            "VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D')};
      std::vector<std::string> args = one.qualifiers;
      args.push_back("C:\\SRC\\");
      args.push_back("D:\\OUT\\");
      results.push_back(testing::run_program("koldar", args, env, "", drives.host_root('C')));
    }
    EXPECT_EQ(results[0].exit_code, results[1].exit_code);
    EXPECT_EQ(results[0].out, results[1].out);
    EXPECT_EQ(results[0].err, results[1].err);
    // The expander's own line is there: the archive was handed to it.
    EXPECT_NE(results[0].err.find(": C:\\SRC\\"), std::string::npos) << results[0].err;
  }
}

}  // namespace
}  // namespace koldar
