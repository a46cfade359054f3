/*
 * Checks finding a program by its DOS name, starting it with host arguments, the reasons a start
 * can fail, and the `command` interpreter with its redirections. The fixture lays out small shell
 * scripts in a temporary directory on PATH, and those that report do so through one log file,
 * whose text a test compares with what it expects. start_program is called inside the test
 * process, while the interpreter's own tests run it as a separate process. Both are steered
 * through environment variables, so a test sets these before the call.
 */
#include "platform/programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/process.h"
#include "testing/host_files.h"
#include "testing/host_tree.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using koldar::testing::ProgramResult;
using koldar::testing::EnvGuard;
using koldar::testing::host_exists;
using koldar::testing::read_host;
using koldar::testing::TempDrives;
using koldar::testing::write_host;

// Writes its working directory and each argument, bracketed, into the log.
constexpr const char* ARGS_SCRIPT =
    "#!/bin/sh\n"
    "{ printf 'cwd=%s\\n' \"$(pwd -P)\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$KOLDAR_TEST_LOG\"\n";

// gtest builds a new fixture object for each test, so a test may change a variable or delete a
// script without disturbing the next. The working directory and the signal handlers belong to the
// whole process and are not covered: a test that changes them has to put them back itself.
class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = drives_.root() + "/bin";
    mkdir(bin_.c_str(), 0777);
    log_ = drives_.root() + "/log";
    // With bin_ first, its scripts win over host tools of the same name; /usr/bin and /bin stay
    // for the tools the scripts call, such as the cat of copyin.
    env_.set("PATH", bin_ + ":/usr/bin:/bin");
    env_.set("KOLDAR_TEST_LOG", log_);
    // The interpreter is a process of its own and cannot see drives_, so it learns the temporary
    // drives from this variable.
    env_.set("VENTIS_DRIVES", "C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D'));
    // MS-DOS programs are not run unless a test asks for it, whether this
    // host has dosbox or not.
    env_.set("VENTIS_DOSRUN", "none");
    env_.set("VENTIS_DOSRUN_SANDBOX", std::nullopt);
    env_.set("VENTIS_ADAPTERS", std::nullopt);
    env_.set("VENTIS_CONSOLE", std::nullopt);
    write_host(bin_ + "/args", ARGS_SCRIPT, 0755);
    write_host(bin_ + "/SAY", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n", 0755);
    write_host(bin_ + "/copyin", "#!/bin/sh\nexec cat\n", 0755);
    write_host(bin_ + "/EXIT", "#!/bin/sh\nexit \"$1\"\n", 0755);
    write_host(bin_ + "/signal", "#!/bin/sh\nkill -TERM $$\n", 0755);
    write_host(bin_ + "/prog.com", "#!/bin/sh\necho prog > \"$KOLDAR_TEST_LOG\"\n", 0755);
    // Mode 0644 on purpose of the lookup: an MS-DOS program or a batch file is found without the
    // execute bit, whereas "plain" below, a script with the same mode, is not found at all.
    write_host(bin_ + "/DOSAPP.EXE", "MZ\x90\x00", 0644);
    write_host(bin_ + "/old.com", "\xEB\xFE", 0644);
    write_host(bin_ + "/plain", "#!/bin/sh\n", 0644);
    // Executable but without "#!", so the host's exec refuses it. A shell would run it and leave
    // "ran" in the log, which would show that one had stepped in.
    write_host(bin_ + "/noshebang", "echo ran > \"$KOLDAR_TEST_LOG\"\n", 0755);
    // Called as SETUP one, the third line becomes args one SETUP %, as %1 is the first argument,
    // %0 the name as typed and %% a single percent sign. EXIT 4 then gives an exit code that no
    // script here returns by itself.
    write_host(bin_ + "/setup.bat", "@echo off\r\nREM the arguments\r\nargs %1 %0 %%\r\nEXIT 4\r\n", 0644);
    drives_.write_file('C', "TOOLS/ARGS2", ARGS_SCRIPT);
    chmod((drives_.host_root('C') + "/TOOLS/ARGS2").c_str(), 0755);
    drives_.write_file('C', "TOOLS/RUNME.BAT", "ECHO ran\r\n");
    drives_.write_file('C', "DATA.LZH", "archive");
  }

  std::string log() const { return read_host(log_); }
  std::string c() const { return drives_.host_root('C'); }
  std::string d() const { return drives_.host_root('D'); }

  // Runs the built interpreter itself rather than going through start_program, so its standard
  // output, error text and exit code can be compared separately.
  ProgramResult run_command_program(const std::vector<std::string>& args, const std::string& input = "") {
    return koldar::testing::run_program(std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/command", args, {}, input,
                                        c());
  }

  // Members are destroyed in reverse order, so env_ goes before drives_, while the directories its
  // variables name still exist.
  TempDrives drives_{"CD"};
  EnvGuard env_;
  std::string bin_;
  std::string log_;
};

TEST_F(ProgramsTest, FindsProgramsByKind) {
  struct Row {
    const char* name;
    bool found;
    ProgramKind kind;
    const char* host_tail;  // the found host path ends with this
  };
  // The rows cover folded case, an extension added to a bare name, and DOS paths, which reach
  // directories that are not on PATH. In a row with found false the kind and tail are placeholders
  // and are not compared.
  const Row rows[] = {
      {"ARGS", true, PROGRAM_HOST, "/bin/args"},
      {"Args", true, PROGRAM_HOST, "/bin/args"},
      {"PROG", true, PROGRAM_HOST, "/bin/prog.com"},
      {"DOSAPP", true, PROGRAM_DOS, "/bin/DOSAPP.EXE"},
      {"OLD.COM", true, PROGRAM_DOS, "/bin/old.com"},
      {"SETUP", true, PROGRAM_BATCH, "/bin/setup.bat"},
      {"setup.bat", true, PROGRAM_BATCH, "/bin/setup.bat"},
      {"command", true, PROGRAM_INTERPRETER, "/libexec/ventis/command"},
      {"COMMAND", true, PROGRAM_INTERPRETER, "/libexec/ventis/command"},
      {"C:\\TOOLS\\ARGS2", true, PROGRAM_HOST, "/c/TOOLS/ARGS2"},
      {"\\tools\\args2", true, PROGRAM_HOST, "/c/TOOLS/ARGS2"},
      {"C:\\TOOLS\\RUNME", true, PROGRAM_BATCH, "/c/TOOLS/RUNME.BAT"},
      {"PLAIN", false, PROGRAM_HOST, ""},   // not executable
      {"NOSUCH", false, PROGRAM_HOST, ""},
      {"C:\\TOOLS\\NOSUCH", false, PROGRAM_HOST, ""},
      {"", false, PROGRAM_HOST, ""},
  };
  for (const Row& row : rows) {
    ProgramLocation found;
    ASSERT_EQ(find_program(row.name, &found), row.found) << row.name;
    if (!row.found) continue;
    EXPECT_EQ(found.kind, row.kind) << row.name;
    std::string tail = row.host_tail;
    // Guards the subtraction in the next check: with a path shorter than the tail the unsigned
    // difference would wrap round and substr would throw.
    ASSERT_GE(found.host_path.size(), tail.size()) << row.name;
    EXPECT_EQ(found.host_path.substr(found.host_path.size() - tail.size()), tail) << row.name;
  }
}

// Both bin_/args and adapters/ARGS answer to "args"; the text in the log tells which one ran.
TEST_F(ProgramsTest, AdaptersDirectoryComesBeforePath) {
  std::string adapters = drives_.root() + "/adapters";
  mkdir(adapters.c_str(), 0777);
  write_host(adapters + "/ARGS", "#!/bin/sh\necho adapter > \"$KOLDAR_TEST_LOG\"\n", 0755);
  env_.set("VENTIS_ADAPTERS", adapters);
  EXPECT_EQ(adapters_dir(), adapters);
  EXPECT_EQ(start_program({"args"}), 0);
  EXPECT_EQ(log(), "adapter\n");
  env_.set("VENTIS_ADAPTERS", std::nullopt);
  char built[PATH_MAX];
  // The default directory is expected in resolved form, without ".." or links, so the build path
  // goes through realpath before the comparison.
  ASSERT_NE(realpath(KOLDAR_BINARY_DIR "/libexec/ventis", built), nullptr);
  EXPECT_EQ(adapters_dir(), built);
}

TEST_F(ProgramsTest, RelativePathEntriesAreTakenFromTheStart) {
  char started[PATH_MAX];
  ASSERT_NE(getcwd(started, sizeof started), nullptr);
  // PATH is about to hold just "bin", which leads to the scripts only when taken from this
  // directory.
  ASSERT_EQ(chdir(drives_.root().c_str()), 0);
  env_.set("PATH", "bin");
  drives_.make_dir('C', "AWAY");
  ASSERT_EQ(dos()->change_dir("C:\\AWAY"), DOSERR_NONE);
  // The program runs in C:\AWAY, which has no bin below it, so the start succeeds only if the
  // entry was resolved before the change of directory.
  EXPECT_EQ(start_program({"ARGS", "x"}), 0);
  EXPECT_EQ(log(), "cwd=" + c() + "/AWAY\n[x]\n");
  // So for the interpreter, which searches PATH from C:\AWAY.
  EXPECT_EQ(start_program({"SETUP", "y"}), 4);
  EXPECT_EQ(log(), "cwd=" + c() + "/AWAY\n[y]\n[SETUP]\n[%]\n");
  // Later tests in the same process would otherwise begin in a temporary directory that is removed
  // with the drives.
  ASSERT_EQ(chdir(started), 0);
}

// Ctrl-C while a program runs reaches the program and sets our flag; the
// wait goes on to the program's own exit code.
TEST_F(ProgramsTest, InterruptDuringTheWait) {
  // $PPID is the test process, since the script is started directly with no shell between. Exit
  // code 3 shows that the wait lasted until the script's own end.
  write_host(bin_ + "/INTR", "#!/bin/sh\nkill -INT $PPID\nexit 3\n", 0755);
  // Static, so the flag whose address is handed over outlives this function.
  static InterruptFlag interrupted;
  install_interrupt_flag(&interrupted);
  EXPECT_EQ(start_program({"INTR"}), 3);
  // Gives Ctrl-C its default effect again, so it can end the test run.
  signal(SIGINT, SIG_DFL);
  EXPECT_TRUE(interrupted.set());
}

TEST_F(ProgramsTest, StartsProgramsWithHostArguments) {
  struct Row {
    std::vector<std::string> words;
    int code;
    std::string log;  // "" when nothing is logged
  };
  const std::vector<Row> rows = {
      {{"ARGS", "x", "C:\\DATA.LZH", "D:\\OUT\\"}, 0,
       "cwd=" + c() + "\n[x]\n[" + c() + "/DATA.LZH]\n[" + d() + "/out/]\n"},
      {{"args", "/m", "\\SUB\\", "c:\\", "Q:\\X", "x:y"}, 0,
       "cwd=" + c() + "\n[/m]\n[" + c() + "/sub/]\n[" + c() + "/]\n[Q:\\X]\n[x:y]\n"},
      {{"ARGS", HYO_SJIS, "C:\\" HYO_SJIS "\\"}, 0, "cwd=" + c() + "\n[" HYO_UTF8 "]\n[" + c() + "/" HYO_UTF8 "/]\n"},
      {{"ARGS", "$(TOUCH).LZH", "A&B.ZIP", "`SAY`;x", "C:\\$(TOUCH).LZH"}, 0,
       "cwd=" + c() + "\n[$(TOUCH).LZH]\n[A&B.ZIP]\n[`SAY`;x]\n[" + c() + "/$(touch).lzh]\n"},
      {{"PROG"}, 0, "prog\n"},
      {{"EXIT", "7"}, 7, ""},
      {{"EXIT", "255"}, 255, ""},
      {{"SIGNAL"}, 128 + 15, ""},
      {{"NOSUCH", "x"}, -1, ""},
      {{"DOSAPP", "C:\\A.ZIP"}, -1, ""},  // VENTIS_DOSRUN=none
      {{"OLD.COM"}, -1, ""},
      {{"NOSHEBANG"}, -1, ""},  // no shell takes over what the host cannot exec
      {{"SETUP", "one"}, 4, "cwd=" + c() + "\n[one]\n[SETUP]\n[%]\n"},
  };
  for (const Row& row : rows) {
    // Without this a row that logs nothing would find the text of the row before it.
    unlink(log_.c_str());
    EXPECT_EQ(start_program(row.words), row.code) << row.words[0];
    if (row.log.empty())
      EXPECT_FALSE(host_exists(log_)) << row.words[0];
    else
      EXPECT_EQ(log(), row.log) << row.words[0];
  }
}

TEST_F(ProgramsTest, ReportsWhyAStartFailed) {
  struct Row {
    std::vector<std::string> words;
    StartFailure failure;
  };
  // DOSAPP fails because SetUp turned the runner off. The 130 letters make a path too long to
  // resolve, so ARGS is found but its argument is refused.
  const std::vector<Row> rows = {
      {{"NOSUCH"}, START_NOT_FOUND},
      {{"DOSAPP"}, START_NO_DOSRUN},
      {{"ARGS", "C:\\" + std::string(130, 'A')}, START_BAD_ARGUMENT},
      {{"ARGS"}, START_OK},
  };
  for (const Row& row : rows) {
    // Begins with a value no row expects, so start_program has to store a result even on success.
    StartFailure failure = START_SPAWN_FAILED;
    start_program(row.words, &failure);
    EXPECT_EQ(failure, row.failure) << row.words[0];
  }
}

TEST_F(ProgramsTest, RunsInTheDosCurrentDirectory) {
  drives_.make_dir('D', "WORK/IN");
  ASSERT_EQ(dos()->change_dir("D:\\WORK\\IN"), DOSERR_NONE);
  // Drives count from 0 for A, so 3 is D. Changing the directory of D: does not make D: the
  // current drive; both calls are needed before the program starts there.
  dos()->select_disk(3);
  EXPECT_EQ(start_program({"ARGS", "NAME.TXT"}), 0);
  EXPECT_EQ(log(), "cwd=" + d() + "/WORK/IN\n[NAME.TXT]\n");
}

TEST_F(ProgramsTest, StartsMsDosProgramsThroughTheRunner) {
  // The extra blanks check the splitting: the words are args, --dos and -q, with no empty ones.
  // The program's host path and the converted arguments follow them.
  env_.set("VENTIS_DOSRUN", "  args --dos  -q ");
  EXPECT_EQ(start_program({"DOSAPP", "C:\\A.ZIP", "/x"}), 0);
  EXPECT_EQ(log(), "cwd=" + c() + "\n[--dos]\n[-q]\n[" + bin_ + "/DOSAPP.EXE]\n[" + c() + "/a.zip]\n[/x]\n");
  env_.set("VENTIS_DOSRUN", "NOSUCHRUNNER");
  EXPECT_EQ(start_program({"DOSAPP"}), -1);
}

// Without VENTIS_DOSRUN an MS-DOS program goes to our own runner when
// dosbox and bwrap are installed: the DOS current directory, the program's
// host path and the words unchanged, every drive's absolute root in
// VENTIS_DRIVES, the directories of PATH absolute, and its exit code back.
// Without dosbox, or with VENTIS_DOSRUN=none, it cannot be started, so the
// callers' fallbacks apply; nor without bwrap, unless the sandbox is
// turned off.
TEST_F(ProgramsTest, StartsMsDosProgramsThroughTheDosboxRunner) {
  const std::string adapters = drives_.root() + "/adapters";
  mkdir(adapters.c_str(), 0777);
  write_host(adapters + "/dosrun",
             "#!/bin/sh\n{ printf 'cwd=%s\\n' \"$(pwd -P)\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done;"
             " printf 'drives=%s\\npath=%s\\n' \"$VENTIS_DRIVES\" \"$PATH\"; } > \"$KOLDAR_TEST_LOG\"\nexit 7\n",
             0755);
  // The tools are found through a relative entry of PATH, taken from where
  // the run started; an empty entry is left out.
  const std::string tools = drives_.root() + "/tools";
  mkdir(tools.c_str(), 0777);
  // These two only have to be found. They exit with 0, so the 7 expected below can come only from
  // the dosrun script.
  write_host(tools + "/dosbox", "#!/bin/sh\nexit 0\n", 0755);
  write_host(tools + "/bwrap", "#!/bin/sh\nexit 0\n", 0755);
  char started[PATH_MAX];
  ASSERT_NE(getcwd(started, sizeof started), nullptr);
  ASSERT_EQ(chdir(drives_.root().c_str()), 0);
  env_.set("PATH", bin_ + "::tools");
  env_.set("VENTIS_ADAPTERS", adapters);
  env_.set("VENTIS_DOSRUN", std::nullopt);
  env_.set("VENTIS_DOSRUN_SANDBOX", std::nullopt);
  env_.set("VENTIS_DRIVES", "C=.");  // the runner gets the roots, not this
  drives_.make_dir('D', "WORK");
  ASSERT_EQ(dos()->change_dir("D:\\WORK"), DOSERR_NONE);
  dos()->select_disk(3);
  const std::string handed = "drives=C=" + c() + ";D=" + d() + "\npath=" + bin_ + ":" + tools + "\n";
  StartFailure failure = START_SPAWN_FAILED;
  // Unlike with VENTIS_DOSRUN, C:\A.ZIP stays a DOS path here, as the runner takes DOS words. The
  // Shift-JIS text still reaches it in the host's encoding.
  EXPECT_EQ(start_program({"DOSAPP", "C:\\A.ZIP", "/x", HYO_SJIS, "$(SAY)"}, &failure), 7);
  EXPECT_EQ(failure, START_OK);
  EXPECT_EQ(log(), "cwd=" + d() + "/WORK\n[D:\\WORK]\n[" + bin_ + "/DOSAPP.EXE]\n[C:\\A.ZIP]\n[/x]\n[" HYO_UTF8
                   "]\n[$(SAY)]\n" + handed);

  // A blank VENTIS_DOSRUN is no runner of its own.
  env_.set("VENTIS_DOSRUN", "  ");
  EXPECT_EQ(start_program({"DOSAPP"}, &failure), 7);
  EXPECT_EQ(log(), "cwd=" + d() + "/WORK\n[D:\\WORK]\n[" + bin_ + "/DOSAPP.EXE]\n" + handed);
  env_.set("VENTIS_DOSRUN", "none");
  // The starts from here until the sandbox is turned off all fail, so the check for a missing log
  // further down covers each of them.
  unlink(log_.c_str());
  EXPECT_EQ(start_program({"DOSAPP"}, &failure), -1);
  EXPECT_EQ(failure, START_NO_DOSRUN);
  // A runner of VENTIS_DOSRUN that is not there is named.
  env_.set("VENTIS_DOSRUN", "no-such-runner -x");
  EXPECT_EQ(start_program({"DOSAPP"}, &failure), -1);
  EXPECT_EQ(failure, START_NO_DOSRUN);
  ProgramResult unfound = run_command_program({"/c", "DOSAPP"});
  EXPECT_EQ(unfound.err, "Cannot run DOSAPP: VENTIS_DOSRUN names no-such-runner, which is not found\n");
  EXPECT_EQ(unfound.exit_code, 1);
  env_.set("VENTIS_DOSRUN", std::nullopt);

  // No sandbox: not started, and the interpreter says why; started
  // unconfined only by the user's choice.
  unlink((tools + "/bwrap").c_str());
  EXPECT_EQ(start_program({"DOSAPP"}, &failure), -1);
  EXPECT_EQ(failure, START_NO_SANDBOX);
  EXPECT_FALSE(host_exists(log_));
  env_.set("PATH", bin_ + ":" + tools);  // as the starter hands it on
  ProgramResult interpreted = run_command_program({"/c", "DOSAPP"});
  EXPECT_EQ(interpreted.err,
            "Cannot run DOSAPP: MS-DOS programs run inside the bwrap sandbox, and bwrap is not installed (Debian "
            "package bubblewrap); VENTIS_DOSRUN_SANDBOX=none runs them unconfined, which is unsafe\n");
  EXPECT_EQ(interpreted.exit_code, 1);
  env_.set("VENTIS_DOSRUN_SANDBOX", "none");
  EXPECT_EQ(start_program({"DOSAPP"}, &failure), 7);
  EXPECT_EQ(failure, START_OK);
  env_.set("VENTIS_DOSRUN_SANDBOX", std::nullopt);

  // bin_ is no longer on PATH either, so the program is placed on C: and started by its full DOS
  // path. bwrap is missing too and the sandbox is required again, yet START_NO_DOSRUN is expected:
  // the lack of dosbox is reported first.
  env_.set("PATH", drives_.root() + "/adapters");  // no dosbox
  unlink(log_.c_str());
  write_host(c() + "/DOSAPP.EXE", "MZ\x90\x00", 0644);
  EXPECT_EQ(start_program({"C:\\DOSAPP.EXE"}, &failure), -1);
  EXPECT_EQ(failure, START_NO_DOSRUN);
  EXPECT_FALSE(host_exists(log_));
  ASSERT_EQ(chdir(started), 0);
}

// The interpreter, run as the programs that start it run it.
TEST_F(ProgramsTest, CommandInterpreter) {
  // Calls itself without end; the interpreter has to stop at its nesting limit and return 1.
  write_host(bin_ + "/self.bat", "self\r\n", 0644);
  // Traced with one as %1: the label prints nothing, "ECHO." gives an empty line, and "@echo
  // spaced" loses one of its two blanks. The first SAY creates OUT.TXT with the name as typed, the
  // second appends to it, and the lower-case rem is skipped. Byte 1A ends the batch file, so the
  // last SAY never runs.
  write_host(bin_ + "/echoes.bat",
             "@ECHO OFF\r\n:label\r\nECHO start %1 and %2\r\nECHO.\r\n@echo  spaced\r\nSAY %0>C:\\OUT.TXT\r\n"
             "rem SAY never\r\nSAY " HYO_SJIS " >> C:\\OUT.TXT\r\n\x1A"
             "SAY after end of file\r\n",
             0644);
  drives_.write_file('C', "IN.TXT", "piped text\n");
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  // A redirection counts as a word of its own or joined to its target. NUL is the null device even
  // with an extension and in a directory that does not exist. Failures found before anything runs
  // give exit code 1 and an empty standard output.
  const std::vector<Row> rows = {
      {{"/c", "SAY", "a", "b"}, 0, "a\nb\n", ""},
      {{"/C", "EXIT", "3"}, 3, "", ""},
      {{"/c"}, 0, "", ""},
      {{"/c", "NOSUCH", "x"}, 1, "", "Bad command or file name\n"},
      {{"/c", "DOSAPP"}, 1, "", "Cannot run DOSAPP: running MS-DOS programs is turned off (VENTIS_DOSRUN=none)\n"},
      {{"/c", "SAY", "hidden", ">", "NUL"}, 0, "", ""},
      {{"/c", "SAY", "hidden", ">C:\\SUB\\NUL.TXT"}, 0, "", ""},
      {{"/c", "SAY", "$(SAY", "x)", "A&B", "`SAY", "y`"}, 0, "$(SAY\nx)\nA&B\n`SAY\ny`\n", ""},
      {{"/c", "copyin", "<", "C:\\IN.TXT"}, 0, "piped text\n", ""},
      {{"/c", "copyin", "<", "C:\\MISSING.TXT"}, 1, "", "File not found - C:\\MISSING.TXT\n"},
      {{"/c", "SAY", "a", "|", "SAY", "b"}, 1, "", "Pipes are not supported\n"},
      {{"/c", "SAY", "a", ">"}, 1, "", "Syntax error\n"},
      {{"/c", "ECHO", "hello", "world"}, 0, "hello world\n", ""},
      {{"/c", "echoes.bat", "one", HYO_UTF8}, 0, "start one and " HYO_UTF8 "\n\n spaced\n", ""},
      {{"/c", "self"}, 1, "", "Batch files nested too deeply\n"},
      {{}, 1, "", "usage: command /c COMMAND [ARGUMENTS...]\n"},
  };
  for (const Row& row : rows) {
    // A row may have one word or none, so args[1] is read only when it is there.
    std::string name = row.args.size() > 1 ? row.args[1] : "(none)";
    ProgramResult result = run_command_program(row.args);
    EXPECT_EQ(result.exit_code, row.code) << name;
    EXPECT_EQ(result.out, row.out) << name;
    EXPECT_EQ(result.err, row.err) << name;
  }
  EXPECT_EQ(drives_.read_file('C', "out.txt"), "echoes.bat\n" HYO_UTF8 "\n");
  // The redirections to NUL must leave nothing behind, neither a file of that name nor the
  // directory in its path.
  EXPECT_FALSE(drives_.exists('C', "sub"));
  EXPECT_FALSE(drives_.exists('C', "NUL"));
}

TEST_F(ProgramsTest, CommandRedirectsOutputAndAppends) {
  ProgramResult first = run_command_program({"/c", "SAY", "one", ">", "C:\\LOG.TXT"});
  ProgramResult second = run_command_program({"/c", "SAY", "two", ">>C:\\LOG.TXT"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(drives_.read_file('C', "log.txt"), "one\ntwo\n");
  // The lower-case path has to reach the same file as C:\LOG.TXT, and a single ">" empties it
  // first: only "three" is left of the three lines.
  ProgramResult again = run_command_program({"/c", "SAY", "three", ">", "c:\\log.txt"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(drives_.read_file('C', "log.txt"), "three\n");
}

TEST_F(ProgramsTest, CommandRedirectionsNeverWriteThroughALink) {
  const std::string outside = drives_.root() + "/outside";
  ASSERT_TRUE(koldar::testing::plant_links(c(), outside));
  // Taken once before any command runs. Each later listing must equal it, so a file created,
  // changed or removed outside the drive shows up at once.
  const std::string before = koldar::testing::host_tree_listing(outside);
  for (const char* target : {"C:\\OUT_FILE", "C:\\FHOP2", "C:\\DANGLE", "C:\\OUT_DIR\\VICTIM.TXT",
                             "C:\\HOP2\\NEW.TXT", "C:\\SUB\\HOP\\NEW.TXT", "C:\\OUT_DIR"}) {
    for (const char* redirection : {">", ">>"}) {
      ProgramResult result = run_command_program({"/c", "SAY", "planted", redirection, target});
      EXPECT_EQ(result.exit_code, 1) << redirection << target;
      // An empty output shows that SAY did not fall back to the ordinary standard output when its
      // target was refused.
      EXPECT_EQ(result.out, "") << redirection << target;
      EXPECT_EQ(result.err, std::string("File creation error - ") + target + "\n") << redirection << target;
      EXPECT_EQ(koldar::testing::host_tree_listing(outside), before) << redirection << target;
    }
  }
  // A file that has another name outside is replaced, never emptied, and
  // never appended to.
  ProgramResult appended = run_command_program({"/c", "SAY", "more", ">>", "C:\\HARD.TXT"});
  EXPECT_EQ(appended.err, "File creation error - C:\\HARD.TXT\n");
  ProgramResult replaced = run_command_program({"/c", "SAY", "replaced", ">", "C:\\HARD.TXT"});
  EXPECT_EQ(replaced.exit_code, 0);
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(drives_.read_file('C', "hard.txt"), "replaced\n");
  EXPECT_EQ(koldar::testing::host_tree_listing(outside), before);
  EXPECT_EQ(drives_.read_file('C', "inside.txt"), "inside\n");
}

}  // namespace
}  // namespace koldar
