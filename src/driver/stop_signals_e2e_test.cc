// Runs asked to stop while a large member is being written, by the signal
// sent to the process itself: Ctrl-C, SIGTERM and SIGHUP end koldar and the
// expander program alike (the member dropped, its line, exit code 1),
// SIGKILL leaves nothing with a name, and a second run is clean.
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::read_host;

constexpr int BIG_MIB = 256;
const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Every entry below a host directory, "/"-separated, sorted.
std::string tree(const std::string& host) {
  std::string listing;
  FILE* find = popen(("cd '" + host + "' && find . -mindepth 1 | sort").c_str(), "r");
  if (find == nullptr) return "<no find>";
  char line[4096];
  while (std::fgets(line, sizeof line, find) != nullptr) listing += line;
  pclose(find);
  return listing;
}

struct Started {
  pid_t pid = -1;
  std::string out_path, err_path;
};

// Standard input is /dev/null, or the descriptor input when it is given.
Started start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& cwd, const std::string& scratch, int input = -1) {
  Started started;
  started.out_path = scratch + "/out.txt";
  started.err_path = scratch + "/err.txt";
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = env;
  environment.push_back("PATH=/usr/bin:/bin");
  environment.push_back("VENTIS_CONSOLE=sjis");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (input >= 0)
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, started.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, started.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) started.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

// Whether the process holds a file open below host_dir (one with no name,
// or any other) that has grown past bytes: the member is being written.
bool writing_below(pid_t pid, const std::string& host_dir, off_t bytes) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char target[4096] = {};
    const std::string fd = fds + "/" + entry->d_name;
    if (readlink(fd.c_str(), target, sizeof target - 1) <= 0) continue;
    if (std::string(target).rfind(host_dir + "/", 0) != 0) continue;
    struct stat st;
    if (stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= bytes) found = true;
  }
  closedir(dir);
  return found;
}

struct Ended {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out, err;
};

// Started, then sent the signal once the member is under way.
Ended stopped_by(int signal, const Started& started, const std::string& destination, bool* caught) {
  *caught = false;
  for (int polls = 0; polls < 20000 && !*caught; ++polls) {
    if (writing_below(started.pid, destination, 1 << 20)) {
      *caught = true;
      kill(started.pid, signal);
      break;
    }
    if (waitpid(started.pid, nullptr, WNOHANG) == started.pid) return Ended{};
    usleep(500);
  }
  int status = 0;
  waitpid(started.pid, &status, 0);
  Ended ended;
  ended.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ended.out = read_host(started.out_path);
  ended.err = read_host(started.err_path);
  return ended;
}

class StopSignals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One member of zeros: small to read, long to write.
    stage_ = std::make_unique<testing::TempDrives>("S");
    big_zip_ = stage_->host_root('S') + "/big.zip";
    const std::string make = "python3 -c \"import zipfile\nwith zipfile.ZipFile('" + big_zip_ +
                             "', 'w', zipfile.ZIP_DEFLATED) as z:\n  with z.open('BIG.DAT', 'w') as f:\n    for _ in "
                             "range(" + std::to_string(BIG_MIB) + "): f.write(bytes(1 << 20))\"";
    made_ = sh(make);
  }
  static void TearDownTestSuite() { stage_.reset(); }

  void SetUp() override {
    if (!made_) GTEST_SKIP() << "needs python3 to make the archive";
    ASSERT_TRUE(sh("mkdir -p '" + c("src") + "' && cp '" + big_zip_ + "' '" + c("src/big.zip") + "'"));
  }

  std::string c(const std::string& relative) const { return drives_.host_root('C') + "/" + relative; }
  std::string d(const std::string& relative) const { return drives_.host_root('D') + "/" + relative; }
  std::vector<std::string> env() const {
    return {"VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D')};
  }

  Started koldar(const std::vector<std::string>& qualifiers = {}, int input = -1) const {
    std::vector<std::string> args = {"/NOQUIET"};
    args.insert(args.end(), qualifiers.begin(), qualifiers.end());
    args.insert(args.end(), {"C:\\SRC", "D:\\OUT"});
    return start(testing::bin_dir() + "/koldar", args, env(), drives_.host_root('C'), drives_.root(), input);
  }
  Started pkunzip() const {
    return start(std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/PKUNZIP", {"C:\\SRC\\BIG.ZIP", "D:\\OUT\\"}, env(),
                 drives_.host_root('C'), drives_.root());
  }

  // The whole member, as the second run must leave it.
  void expect_whole(const std::string& host) {
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0) << host;
    EXPECT_EQ(st.st_size, off_t{BIG_MIB} << 20);
  }

  static std::unique_ptr<testing::TempDrives> stage_;
  static std::string big_zip_;
  static bool made_;
  testing::TempDrives drives_{"CD"};
};

std::unique_ptr<testing::TempDrives> StopSignals::stage_;
std::string StopSignals::big_zip_;
bool StopSignals::made_ = false;

TEST_F(StopSignals, KoldarStopsAtTheMemberOnCtrlCTerminationAndHangUp) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    sh("rm -rf '" + d("out") + "'");
    bool caught = false;
    const Ended ended = stopped_by(signal, koldar(), drives_.host_root('D') + "/out", &caught);
    ASSERT_TRUE(caught) << "the member was never seen being written";
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_EQ(ended.err, "PKUNZIP: C:\\SRC\\BIG.ZIP: member 1 (BIG.DAT): interrupted: not written\n" + FORCED_STOP);
    EXPECT_EQ(tree(d("out")), "./src\n");
    // The second run is clean.
    const testing::ProgramResult again = testing::run_program("koldar", {"/NOQUIET", "C:\\SRC", "D:\\OUT"}, env());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(tree(d("out")), "./src\n./src/big.dat\n");
    expect_whole(d("out/src/big.dat"));
  }
}

TEST_F(StopSignals, TheExpanderProgramStopsAtTheMemberOnEachToo) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    sh("rm -rf '" + d("out") + "' && mkdir '" + d("out") + "'");
    bool caught = false;
    const Ended ended = stopped_by(signal, pkunzip(), drives_.host_root('D') + "/out", &caught);
    ASSERT_TRUE(caught) << "the member was never seen being written";
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_EQ(ended.err, "PKUNZIP: C:\\SRC\\BIG.ZIP: member 1 (BIG.DAT): interrupted: not written\n");
    EXPECT_EQ(tree(d("out")), "");
  }
}

// Killed outright, a run leaves no file with a name (the file system here
// makes files with no name), and the next run expands all.
TEST_F(StopSignals, AKilledRunLeavesNothingWithAName) {
  for (bool program : {false, true}) {
    SCOPED_TRACE(program ? "PKUNZIP" : "koldar");
    sh("rm -rf '" + d("out") + "' && mkdir -p '" + d("out/src") + "'");
    bool caught = false;
    const Ended ended = stopped_by(SIGKILL, program ? pkunzip() : koldar(), drives_.host_root('D') + "/out", &caught);
    ASSERT_TRUE(caught) << "the member was never seen being written";
    EXPECT_EQ(ended.exit_code, -1);
    EXPECT_EQ(tree(d("out")), "./src\n");
    const testing::ProgramResult again = testing::run_program("koldar", {"/NOQUIET", "C:\\SRC", "D:\\OUT"}, env());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(tree(d("out")), "./src\n./src/big.dat\n");
    expect_whole(d("out/src/big.dat"));
  }
}

// A stop during an expansion stops the run: the question whether to go on
// after a failure is not asked of a run the user has stopped.
TEST_F(StopSignals, AStopDuringAnExpansionAsksNothing) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    sh("rm -rf '" + d("out") + "' && mkdir '" + d("out") + "'");
    bool caught = false;
    const Ended ended = stopped_by(signal, koldar({"/CONF=ABORT"}), drives_.host_root('D') + "/out", &caught);
    ASSERT_TRUE(caught) << "the member was never seen being written";
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_EQ(ended.out, "KOLDAR Success Completions.\n");
    EXPECT_EQ(ended.err, "PKUNZIP: C:\\SRC\\BIG.ZIP: member 1 (BIG.DAT): interrupted: not written\n" + FORCED_STOP);
    EXPECT_EQ(tree(d("out")), "./src\n");
  }
}

// A question waiting for its answer, on a terminal or from a pipe that
// stays open, ends at a stop signal as the end of the input does (the
// answer Q): the run stops there and makes nothing.
TEST_F(StopSignals, AStopEndsAQuestionThatWaitsForItsAnswer) {
  const std::string question = "([Y]/N/Q ) : ";
  for (bool terminal : {false, true}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(terminal ? "terminal" : "pipe") + ", signal " + std::to_string(signal));
      // The question is looked for in this run's output, not the last one's.
      sh("rm -rf '" + d("out") + "' '" + drives_.root() + "/out.txt' && mkdir '" + d("out") + "'");
      int input[2] = {-1, -1};  // [0] the program's standard input, [1] kept open here
      if (terminal) {
        ASSERT_EQ(openpty(&input[1], &input[0], nullptr, nullptr, nullptr), 0);
      } else {
        ASSERT_EQ(pipe(input), 0);
      }
      const Started started = koldar({"/MKDIR", "/CONF=MKDIR"}, input[0]);
      close(input[0]);
      ASSERT_GT(started.pid, 0);
      bool asked = false;
      for (int polls = 0; polls < 20000 && !asked; ++polls) {
        asked = read_host(started.out_path).find(question) != std::string::npos;
        if (!asked) usleep(500);
      }
      EXPECT_TRUE(asked) << read_host(started.out_path) << read_host(started.err_path);
      kill(started.pid, signal);
      int status = 0;
      bool ended = false;
      for (int polls = 0; polls < 10000 && !ended; ++polls) {
        ended = waitpid(started.pid, &status, WNOHANG) == started.pid;
        if (!ended) usleep(1000);
      }
      if (!ended) {
        kill(started.pid, SIGKILL);
        waitpid(started.pid, &status, 0);
      }
      close(input[1]);
      ASSERT_TRUE(ended) << "still waiting for an answer 10 s after the signal";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      EXPECT_EQ(read_host(started.err_path), "");
      EXPECT_EQ(tree(d("out")), "");
    }
  }
}

}  // namespace
}  // namespace koldar
