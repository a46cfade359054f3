// koldar runs its own expander inside its own process when the program a
// command names is that expander, and starts anything else, a program of
// the user's of the same name or a copy included.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/command_exec.h"
#include "expand/expander.h"
#include "expand/lzh/test_util.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"
#include "testing/terminal.h"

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

// Within a batch the program a name stands for is looked up once while
// nothing can have changed it; a program that ran (a rule between two
// archives) may have, and what it left is what runs next: a program of the
// user's in place of ours, or none. Where the programs lie on a drive,
// every lookup looks.
TEST_F(OwnExpanderTest, AProgramReplacedOrRemovedBetweenArchivesIsSeen) {
  const std::string on_drive = drives_.host_root('C') + "/tools";
  mkdir(on_drive.c_str(), 0777);
  const std::string user_lha = "#!/bin/sh\necho \"user's $1\" > \"$3/ran\"\nexit 4\n";
  for (const std::string& tools : {tools_, on_drive}) {
    SCOPED_TRACE(tools);
    env_.set("VENTIS_ADAPTERS", tools);
    env_.set("PATH", tools);
    ASSERT_EQ(symlink(expander_path().c_str(), (tools + "/LHA").c_str()), 0);
    write_host(tools + "/USERS", user_lha, 0755);
    write_host(tools + "/SWAP", "#!/bin/sh\n/bin/mv -f '" + tools + "/USERS' '" + tools + "/LHA'\n", 0755);
    write_host(tools + "/GONE", "#!/bin/sh\n/bin/rm '" + tools + "/LHA'\n", 0755);
    // Past the moments in which the directory may change unseen in the
    // same tick of its time stamps, so that what is looked at is kept.
    usleep(2100 * 1000);
    ::unlink((drives_.host_root('D') + "/out/ran").c_str());
    const DosBatch batch;
    EXPECT_EQ(run("LHA x C:\\SRC\\A.LZH D:\\OUT\\"), 3);
    EXPECT_EQ(run("LHA x C:\\SRC\\A.LZH D:\\OUT\\"), 3);
    EXPECT_EQ(run("SWAP"), 0);
    EXPECT_EQ(run("LHA x C:\\SRC\\A.LZH D:\\OUT\\"), 4);
    EXPECT_EQ(read_host(drives_.host_root('D') + "/out/ran"), "user's x\n");
    EXPECT_EQ(run("GONE"), 0);
    EXPECT_EQ(run("LHA x C:\\SRC\\A.LZH D:\\OUT\\"), -1);
    if (tools == on_drive) {
      // Put back by another hand, no program of the run's: seen at once.
      ASSERT_EQ(symlink(expander_path().c_str(), (tools + "/LHA").c_str()), 0);
      EXPECT_EQ(run("LHA x C:\\SRC\\A.LZH D:\\OUT\\"), 3);
    }
  }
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

testing::LzhMember lzh(const std::string& name, const std::string& data, int level = 1) {
  testing::LzhMember member;
  member.level = level;
  member.name = name;
  member.data = data;
  return member;
}

// A whole koldar run over C:\SRC into D:\OUT, with LHA found among the
// installed programs (ours: inside koldar) or among copies of them (not
// ours: started), on a pipe or on a pseudo-terminal.
struct KoldarRun {
  int exit_code = -1;
  std::string out, err;  // on a terminal both arrive in out
  std::vector<std::string> tree;
};

void list_tree(const std::string& host, const std::string& prefix, std::vector<std::string>* names) {
  DIR* dir = opendir(host.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = host + "/" + name;
    struct stat st;
    const bool is_dir = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    names->push_back(prefix + name + (is_dir ? "/" : "=" + read_host(path)));
    if (is_dir) list_tree(path, prefix + name + "/", names);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
}

struct E2eCase {
  std::string title;
  std::vector<std::pair<std::string, std::string>> sources;   // below C:\SRC
  std::vector<std::pair<std::string, std::string>> existing;  // below D:\OUT
  std::vector<std::string> qualifiers;
  std::string input;  // keys (terminal) or standard input (pipe)
  bool terminal = false;
};

std::vector<std::string> env_of(TempDrives& drives, const std::string& adapters) {
  return {"VENTIS_ADAPTERS=" + adapters, "PATH=" + drives.root() + "/empty",
          "VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D'), "VENTIS_CONSOLE=", "TERM=dumb"};
}

// What koldar writes on a terminal, without its status line, which is
// drawn as often as the run's pace allows.
testing::ProgramResult on_pty(const std::vector<std::string>& args, const std::vector<std::string>& env,
                              const std::string& keys, const std::string& cwd) {
  testing::TerminalOptions options;
  options.quiet_ms = 20000;
  testing::ProgramResult result =
      testing::run_program_on_terminal(testing::bin_dir() + "/koldar", args, env, keys, cwd, options);
  result.out = testing::without_status_line(result.out);
  return result;
}

KoldarRun run_koldar(const E2eCase& one, bool inside) {
  TempDrives drives("CD");
  mkdir((drives.root() + "/empty").c_str(), 0777);
  const std::string copies = drives.root() + "/copies";
  mkdir(copies.c_str(), 0777);
  for (const char* name : {"LHA", "LHARC"}) copy_host(expander_path(), copies + "/" + name);
  for (const auto& [name, content] : one.sources) drives.write_file('C', "src/" + name, content);
  drives.make_dir('D', "out");
  for (const auto& [name, content] : one.existing) drives.write_file('D', "out/src/" + name, content);
  const std::vector<std::string> env = env_of(drives, inside ? "" : copies);
  std::vector<std::string> args = one.qualifiers;
  args.push_back("/NOQUIET");
  args.push_back("C:\\SRC\\");
  args.push_back("D:\\OUT\\");
  testing::ProgramResult result = one.terminal ? on_pty(args, env, one.input, drives.host_root('C'))
                                               : testing::run_program("koldar", args, env, one.input, drives.host_root('C'));
  KoldarRun run{result.exit_code, result.out, result.err, {}};
  list_tree(drives.host_root('D') + "/out", "", &run.tree);
  return run;
}

// Whole runs of koldar over real LZH archives: each case in-process and
// started, with the same exit code, output and files.
TEST(OwnExpanderRuns, InsideAndStartedGiveTheSameRun) {
  const std::string good = testing::lzh_archive({lzh("A.TXT", "alpha"), lzh("SUB\\B.TXT", "bravo", 2)});
  std::string damaged = testing::lzh_archive({lzh("A.TXT", "alpha"), lzh("B.TXT", "bravo"), lzh("C.TXT", "charlie")});
  damaged[testing::lzh_member(lzh("A.TXT", "alpha")).size() + 1] ^= 0x55;  // the second header's sum
  const std::string other = testing::lzh_archive({lzh("Z.TXT", "zulu")});
  struct Expected {
    int exit_code;
    std::vector<std::string> tree;
  };
  const std::vector<std::pair<E2eCase, Expected>> cases = {
      {{"good", {{"a.lzh", good}}, {}, {}, "", false}, {0, {"src/", "src/a.txt=alpha", "src/sub/", "src/sub/b.txt=bravo"}}},
      {{"good, mkdir", {{"a.lzh", good}}, {}, {"/MKDIR"}, "", false}, {0, {"src/", "src/a/", "src/a/a.txt=alpha", "src/a/sub/", "src/a/sub/b.txt=bravo"}}},
      {{"again: identical files", {{"a.lzh", good}}, {{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}}, {}, "", false},
       {0, {"src/", "src/a.txt=alpha", "src/sub/", "src/sub/b.txt=bravo"}}},
      {{"a file that differs, no terminal", {{"a.lzh", good}}, {{"a.txt", "other"}}, {}, "", false},
       {1, {"src/", "src/a.txt=other", "src/sub/", "src/sub/b.txt=bravo"}}},
      {{"a file that differs, piped y", {{"a.lzh", good}}, {{"a.txt", "other"}}, {}, "y\n", false},
       {1, {"src/", "src/a.txt=other", "src/sub/", "src/sub/b.txt=bravo"}}},
      {{"a file that differs, terminal y", {{"a.lzh", good}}, {{"a.txt", "other"}}, {}, "y", true},
       {0, {"src/", "src/a.txt=alpha", "src/sub/", "src/sub/b.txt=bravo"}}},
      {{"a file that differs, terminal n", {{"a.lzh", good}}, {{"a.txt", "other"}}, {}, "n", true},
       {1, {"src/", "src/a.txt=other", "src/sub/", "src/sub/b.txt=bravo"}}},
      {{"damaged second header", {{"a.lzh", damaged}, {"b.lzh", other}}, {}, {}, "", false}, {1, {"src/", "src/a.txt=alpha"}}},
      {{"damaged, conf=abort, go on", {{"a.lzh", damaged}, {"b.lzh", other}}, {}, {"/CONF=ABORT"}, "y\n", false},
       {1, {"src/", "src/a.txt=alpha", "src/z.txt=zulu"}}},
      {{"damaged, conf=abort, stop", {{"a.lzh", damaged}, {"b.lzh", other}}, {}, {"/CONF=ABORT"}, "n\n", false},
       {1, {"src/", "src/a.txt=alpha"}}},
      {{"not an archive", {{"a.lzh", "no archive"}}, {}, {}, "", false}, {1, {"src/"}}},
  };
  for (const auto& [one, expected] : cases) {
    SCOPED_TRACE(one.title);
    const KoldarRun inside = run_koldar(one, true);
    const KoldarRun started = run_koldar(one, false);
    EXPECT_EQ(inside.exit_code, expected.exit_code) << inside.out << inside.err;
    if (std::getenv("KOLDAR_SHOW_RUNS") != nullptr) std::cerr << one.title << ":\n" << inside.out << inside.err;
    EXPECT_EQ(inside.tree, expected.tree) << inside.out << inside.err;
    EXPECT_EQ(started.exit_code, inside.exit_code);
    EXPECT_EQ(started.out, inside.out);
    EXPECT_EQ(started.err, inside.err);
    EXPECT_EQ(started.tree, inside.tree);
  }
}

}  // namespace
}  // namespace koldar
