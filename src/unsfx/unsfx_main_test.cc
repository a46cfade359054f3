// The unsfx command, run as a program with piped answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "testing/temp_drives.h"
#include "unsfx/unsfx_test_util.h"

namespace koldar {
namespace {

using namespace unsfx_test;
using namespace std::string_literals;

const std::string LZH = lzh_member("-lh0-", "A.TXT", "hello lzh") + '\0';
const std::string QUESTION = "file already exists. Overwrite? [Y/N] ";

class UnsfxCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.make_dir('C', "src");
    drives_.make_dir('C', "out");
    drives_.make_dir('C', "work");
    drives_.write_file('C', "src/foo.exe", mz_stub(1024) + LZH);
    drives_.write_file('C', "src/plain.exe", mz_stub(1024) + "nothing");
  }
  testing::ProgramResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::run_program("unsfx", args, {"VENTIS_DRIVES=C=" + drives_.host_root('C')}, input,
                                drives_.host_root('C') + "/work");
  }
  testing::TempDrives drives_{"C"};
};

// Every failure names the self-extractor on the error stream.
std::string CANT_OPEN(const std::string& name) {
  return "UNSFX: C:\\SRC\\" + name +
         ".EXE: it cannot be opened, or no working file can be made beside the output; not converted\n";
}

TEST_F(UnsfxCommandTest, ConvertsAndReports) {
  const std::string root = drives_.host_root('C');
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    const char* made;  // below C:, holding the LZH
    std::string err = "";
  } rows[] = {
      {"DOS paths", {"C:\\SRC\\FOO.EXE", "C:\\OUT\\"}, 0, "", "out/foo.lzh"},
      {"current directory", {"C:\\SRC\\FOO"}, 0, "", "work/foo.lzh"},
      {"bare output name", {"..\\SRC\\FOO.EXE", "BAR"}, 0, "", "src/bar.lzh"},
      {"host paths", {root + "/src/foo.exe", root + "/out"}, 0, "", "out/foo.lzh"},
      {"host directory with slash", {root + "/src/foo.exe", root + "/out/"}, 0, "", "out/foo.lzh"},
      {"missing", {"C:\\SRC\\NONE.EXE", "C:\\OUT\\"}, 1, "source file not exist.\n", nullptr, CANT_OPEN("NONE")},
      {"not an sfx", {"C:\\SRC\\PLAIN.EXE", "C:\\OUT\\"}, 4, "not self-extract file.\n", nullptr,
       "UNSFX: C:\\SRC\\PLAIN.EXE: no archive of a known self-extractor (LArc, LHarc, ldiff, arc, pak, pkzip) found "
       "in it; not converted\n"},
      {"no output directory", {"C:\\SRC\\FOO.EXE", "C:\\NOPE\\"}, 1, "can't create file\n", nullptr,
       CANT_OPEN("FOO")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ProgramResult result = run(row.args);
    EXPECT_EQ(result.exit_code, row.exit_code);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    if (row.made) {
      EXPECT_EQ(drives_.read_file('C', row.made), LZH);
      std::remove((root + "/" + row.made).c_str());
    }
    EXPECT_FALSE(drives_.exists('C', "out/unsfx.tmp"));
  }
}

TEST_F(UnsfxCommandTest, AsksBeforeReplacing) {
  struct Row {
    const char* input;
    bool read_only;
    int exit_code;
    std::string out;
    std::string output;  // C:\OUT\FOO.LZH afterwards
    bool temp_stays;
  } rows[] = {
      {"y", false, 0, QUESTION + "y\n", LZH, false},
      {"Y\n", false, 0, QUESTION + "Y\n", LZH, false},
      // Line ends left in the pipe by an earlier answer are no answer.
      {"\ny", false, 0, QUESTION + "y\n", LZH, false},
      {"\r\nY\r\n", false, 0, QUESTION + "Y\n", LZH, false},
      {"n", false, 255, QUESTION + "n\n", "old", false},
      {"x", false, 255, QUESTION + "x\n", "old", false},
      {"", false, 255, QUESTION + "\n", "old", false},  // end of input is no
      {"y", true, 2, QUESTION + "y\nread only. output to c:/out/unsfx.tmp\n", "old", true},
  };
  const std::string old_path = drives_.host_root('C') + "/out/foo.lzh";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input) + (row.read_only ? " read-only" : ""));
    drives_.write_file('C', "out/foo.lzh", "old");
    chmod(old_path.c_str(), row.read_only ? 0444 : 0644);
    testing::ProgramResult result = run({"C:\\SRC\\FOO.EXE", "C:\\OUT\\"}, row.input);
    EXPECT_EQ(result.exit_code, row.exit_code);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(drives_.read_file('C', "out/foo.lzh"), row.output);
    EXPECT_EQ(drives_.exists('C', "out/unsfx.tmp"), row.temp_stays);
    if (row.temp_stays) {
      EXPECT_EQ(drives_.read_file('C', "out/unsfx.tmp"), LZH);
    }
    chmod(old_path.c_str(), 0644);
    std::remove((drives_.host_root('C') + "/out/unsfx.tmp").c_str());
  }
}

// An output that holds exactly the archive the conversion gives is that
// conversion: no question, nothing replaced (a read-only one neither), done.
TEST_F(UnsfxCommandTest, AnOutputHoldingTheConvertedArchiveIsTheConversion) {
  const std::string old_path = drives_.host_root('C') + "/out/foo.lzh";
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    drives_.write_file('C', "out/foo.lzh", LZH);
    chmod(old_path.c_str(), read_only ? 0444 : 0644);
    testing::ProgramResult result = run({"C:\\SRC\\FOO.EXE", "C:\\OUT\\"}, "n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(drives_.read_file('C', "out/foo.lzh"), LZH);
    EXPECT_FALSE(drives_.exists('C', "out/unsfx.tmp"));
    chmod(old_path.c_str(), 0644);
  }
  // One byte more is another archive: the question comes.
  drives_.write_file('C', "out/foo.lzh", LZH + "x");
  testing::ProgramResult result = run({"C:\\SRC\\FOO.EXE", "C:\\OUT\\"}, "n");
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.out, QUESTION + "n\n");
}

// An entry named unsfx.tmp stays as it was; the converter works in the
// next free name, and its messages name that one.
TEST_F(UnsfxCommandTest, WorksBesideAnEntryNamedUnsfxTmp) {
  const std::string root = drives_.host_root('C');
  ASSERT_EQ(symlink("../src/foo.exe", (root + "/out/unsfx.tmp").c_str()), 0);
  drives_.write_file('C', "out/foo.lzh", "old");
  chmod((root + "/out/foo.lzh").c_str(), 0444);
  testing::ProgramResult kept = run({"C:\\SRC\\FOO.EXE", "C:\\OUT\\"}, "y");
  EXPECT_EQ(kept.exit_code, 2);
  EXPECT_EQ(kept.out, QUESTION + "y\nread only. output to c:/out/unsfx1.tmp\n");
  EXPECT_EQ(drives_.read_file('C', "out/unsfx1.tmp"), LZH);
  EXPECT_EQ(drives_.read_file('C', "out/foo.lzh"), "old");
  chmod((root + "/out/foo.lzh").c_str(), 0644);
  testing::ProgramResult replaced = run({"C:\\SRC\\FOO.EXE", "C:\\OUT\\"}, "y");
  EXPECT_EQ(replaced.exit_code, 0);
  EXPECT_EQ(replaced.out, QUESTION + "y\n");
  EXPECT_EQ(drives_.read_file('C', "out/foo.lzh"), LZH);
  // The link and the file it names are as they were; the earlier working
  // file, the user's now, too.
  char target[64] = {};
  ASSERT_GT(readlink((root + "/out/unsfx.tmp").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "../src/foo.exe");
  EXPECT_EQ(drives_.read_file('C', "src/foo.exe"), mz_stub(1024) + LZH);
  EXPECT_EQ(drives_.read_file('C', "out/unsfx1.tmp"), LZH);
  EXPECT_FALSE(drives_.exists('C', "out/unsfx2.tmp"));
}

// Asked to stop (SIGTERM, SIGHUP, as Ctrl-C) while the question waits: the
// wait ends as at the end of the input (a key typed after it is no answer),
// the archive there is kept, and the program says it was interrupted.
TEST_F(UnsfxCommandTest, AStopSignalEndsTheQuestionAndSaysSo) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    drives_.write_file('C', "out/foo.lzh", "old");
    const std::string out_path = drives_.root() + "/unsfx.out";
    int answers[2];
    ASSERT_EQ(pipe(answers), 0);
    std::string program = testing::bin_dir() + "/unsfx", source = "C:\\SRC\\FOO.EXE", output = "C:\\OUT\\";
    std::string drives = "VENTIS_DRIVES=C=" + drives_.host_root('C');
    char* argv[] = {program.data(), source.data(), output.data(), nullptr};
    char* envp[] = {drives.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, answers[0], 0);
    posix_spawn_file_actions_addclose(&actions, answers[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(answers[0]);
    for (int waited = 0; waited < 2000 && testing::read_host(out_path) != QUESTION; ++waited) usleep(5000);
    ASSERT_EQ(testing::read_host(out_path), QUESTION);
    kill(pid, signal);
    usleep(50 * 1000);
    close(answers[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);  // the output exists and was not replaced
    EXPECT_EQ(testing::read_host(out_path), QUESTION + "\ninterrupted.\n");
    EXPECT_EQ(drives_.read_file('C', "out/foo.lzh"), "old");
    EXPECT_FALSE(drives_.exists('C', "out/unsfx.tmp"));
  }
}

TEST_F(UnsfxCommandTest, UsageAndStartUpErrors) {
  testing::ProgramResult usage = run({});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "usage: unsfx SOURCE [OUTPUT]\n");
  testing::ProgramResult three = run({"A", "B", "C"});
  EXPECT_EQ(three.exit_code, 1);
  EXPECT_EQ(three.err, "usage: unsfx SOURCE [OUTPUT]\n");

  testing::ProgramResult bad = testing::run_program("unsfx", {"C:\\SRC\\FOO.EXE"}, {"VENTIS_DRIVES=C"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "VENTIS_DRIVES: \"C\" is not LETTER=DIRECTORY\n");
}

}  // namespace
}  // namespace koldar
