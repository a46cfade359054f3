#include "driver/actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "driver/batch.h"
#include "driver/handlers.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/process.h"
#include "driver/recording_tools_test_util.h"
#include "testing/corpus.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"
#include "unsfx/unsfx.h"
#include "unsfx/unsfx_test_util.h"

namespace koldar {
namespace {

using koldar::testing::host_exists;
using koldar::testing::read_host;

const std::string OVERWRITE = "ファイル(D:\\OUT\\A.TXT)が存在します。上書きしますか。([Y]/N/Q ) : ";
const std::string DISK = "出力ディスクの空き容量がありません。終了しますか。([Y]/N/Q ) : ";
const std::string LOW_SPACE = "出力ディスクの空き容量が1000 Bytes しかありません。強制終了します。\n";

// The question names no file, though it is given the source path.
const std::string GO_ON = "解凍中にエラーがありました。継続しますか。([Y]/N/Q ) : ";

// Standard input fed from a pipe holding the answers, as a user piping
// them in would; the questions read it one key at a time.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& answers) {
    int fds[2];
    if (pipe(fds) != 0) return;
    if (write(fds[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) ADD_FAILURE();
    close(fds[1]);
    saved_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~StdinFeed() {
    if (saved_ < 0) return;
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StdinFeed(const StdinFeed&) = delete;
  StdinFeed& operator=(const StdinFeed&) = delete;

 private:
  int saved_ = -1;
};

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// In a death test's child: everything written to the console goes to the
// standard error stream as hex, so the whole text can be matched exactly.
void console_to_stderr_hex() {
  console_set_sink([](ConsoleStream, std::string_view text) {
    const std::string shown = hex(text);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
  });
}

TEST(SelfExtractorModeTest, Table) {
  struct Row {
    bool exec, unsfx, doc, copy;
    int result, copy_flag, run_flag;
  };
  const std::vector<Row> rows = {
      {0, 0, 0, 0, 0, 0, 7}, {0, 0, 1, 0, 1, 1, 7}, {0, 0, 0, 1, 1, 1, 7}, {1, 0, 0, 0, 1, 0, 1},
      {0, 1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 1, 1, 7}, {0, 1, 1, 0, 1, 0, 0}, {1, 1, 1, 0, 1, 0, 1},
  };
  for (const Row& row : rows) {
    RunConfig config;
    config.exec = row.exec;
    config.unsfx = row.unsfx;
    config.doc = row.doc;
    config.copy = row.copy;
    int copy_flag = 5, run_flag = 7;
    EXPECT_EQ(self_extractor_mode(config, &copy_flag, &run_flag), row.result)
        << row.exec << row.unsfx << row.doc << row.copy;
    EXPECT_EQ(copy_flag, row.copy_flag) << row.exec << row.unsfx << row.doc << row.copy;
    EXPECT_EQ(run_flag, row.run_flag) << row.exec << row.unsfx << row.doc << row.copy;
  }
}

class ActionsTest : public RecordingToolsTest {
 protected:
  void SetUp() override {
    RecordingToolsTest::SetUp();
    // E: is a nearly full disk.
    mkdir((drives_.root() + "/e").c_str(), 0777);
    PosixDosOptions options;
    options.drives.push_back(DriveMapping{4, drives_.root() + "/e", 1000});
    drives_.restart(options);
    drives_.make_dir('D', "out/src");
    drives_.write_file('C', "src/a.txt", "new");
    drives_.write_file('C', "src/data.lzh", "lzh");
  }

  void install_source(const std::string& relative, int exit_code) {
    drives_.write_file('C', relative, script(exit_code));
    chmod((c() + "/" + relative).c_str(), 0755);
  }
  void conf(std::int16_t ask) {
    config_.conf_given = true;
    config_.conf_ask = ask;
  }
  int counted() const { return state_.counters.files_converted; }
};

// A question waits for a person, who may change the target meanwhile: in
// the same batch, what changed is seen after the answer, as after a
// program. The mirrored directory of an archive's own directory (/MKDIR),
// removed by another hand while the question of the next one waited, is
// made again.
TEST_F(ActionsTest, WhatChangedWhileAQuestionWaitedIsSeen) {
  config_.target_path = "D:\\OUT";
  config_.mkdir = true;
  conf(CONF_MKDIR);
  const Classification archive{TARGET_EXTRACT, 2, -1, ""};
  usleep(200 * 1000);  // past the racy window, so the tables are trusted
  const DosBatch batch;
  SourceNames names;
  std::string destination;
  StdinFeed answers("yy");
  ASSERT_EQ(prepare_destination(config_, &state_, archive, source_file("C:", "\\SRC\\", "DATA.LZH"), &destination,
                                &names),
            1);
  EXPECT_EQ(destination, "D:\\OUT\\SRC\\DATA\\");
  ASSERT_EQ(::rmdir((d() + "/out/src/data").c_str()), 0);
  ASSERT_EQ(::rmdir((d() + "/out/src").c_str()), 0);
  const std::uint64_t before = dos()->layout_mark();
  ASSERT_EQ(prepare_destination(config_, &state_, archive, source_file("C:", "\\SRC\\", "MORE.LZH"), &destination,
                                &names),
            1);
  EXPECT_NE(dos()->layout_mark(), before);
  EXPECT_EQ(destination, "D:\\OUT\\SRC\\MORE\\");
  EXPECT_TRUE(drives_.exists('D', "out/src/more"));
  EXPECT_EQ(err_, "");
}

TEST_F(ActionsTest, MakeExecName) {
  struct Row {
    std::string file_name;
    int temporaries;  // TMP0.$$$ ... already in the current directory
    std::string name;
  };
  const std::vector<Row> rows = {
      {"SETUP.EXE", 1, "KOLDTMP1.EXE"}, {"A.BAT", 0, "KOLDTMP0.BAT"},        {"RUN.COM", 10, "KOLTMP10.COM"},
      {"INSTALL.", 0, "KOLDARTMP0."},   {HYO_SJIS ".EXE", 0, "KOLDTMP0.EXE"}, {"A.B.C", 0, "KOLDTMP0.B.C"},
  };
  for (const Row& row : rows) {
    for (int i = 0; i < row.temporaries; ++i) drives_.write_file('C', "TMP" + std::to_string(i) + ".$$$", "");
    std::string name;
    make_exec_name(config_, row.file_name, &name);
    EXPECT_EQ(name, row.name) << row.file_name;
    for (int i = 0; i < row.temporaries; ++i) std::remove((c() + "/TMP" + std::to_string(i) + ".$$$").c_str());
  }
  EXPECT_EQ(out_, "");
  config_.debug_mode = true;
  std::string name;
  make_exec_name(config_, "SETUP.EXE", &name);
  EXPECT_EQ(out_, "Temporary Exec File Name: KOLDTMP0.EXE\n");
}

TEST_F(ActionsTest, MakeExecNameWithoutDotEndsTheProcess) {
  std::string name;
  EXPECT_EXIT(
      {
        console_to_stderr_hex();
        make_exec_name(config_, "INSTALL", &name);
      },
      ::testing::ExitedWithCode(1), "^" + hex("Error File Name : filename : INSTALL, tempfile : TMP0.$$$\n") + "$");
}

TEST_F(ActionsTest, CheckDiskSpace) {
  struct Row {
    const char* name;
    bool conf_given;
    std::int16_t conf_ask, conf_all;
    std::string answers;
    int result;
    unsigned long free_bytes;  // 7: left alone
    std::string out;
    std::int16_t conf_all_after;
  };
  const std::vector<Row> rows = {
      {"not asked", 0, 0, 0, "", 2, 7, LOW_SPACE, 0},
      {"not asked, disk not among the kinds", 1, CONF_KINDS & ~CONF_DISK, 0, "", 2, 7, LOW_SPACE, 0},
      {"answered all before", 0, 0, CONF_DISK, "", 1, 1000, "", CONF_DISK},
      {"Y ends the run", 1, CONF_DISK, 0, "Y", 2, 7, DISK + "Y\n", 0},
      {"Enter is Y", 1, CONF_DISK, 0, "\r", 2, 7, DISK + "\n", 0},
      {"Q ends the run", 1, CONF_DISK, 0, "q", 2, 7, DISK + "q\n", 0},
      {"end of input is Q", 1, CONF_DISK, 0, "", 2, 7, DISK + "\n", 0},
      {"N goes on", 1, CONF_DISK, 0, "n", 1, 1000, DISK + "n\n", 0},
      {"A goes on", 1, CONF_DISK, 0, "A", 1, 1000, DISK + "A\n", CONF_DISK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_run();
    config_.conf_given = row.conf_given;
    config_.conf_ask = row.conf_ask;
    state_.conf_all = row.conf_all;
    out_.clear();
    StdinFeed feed(row.answers);
    unsigned long free_bytes = 7;
    EXPECT_EQ(check_disk_space(config_, &state_, "E:\\OUT\\", &free_bytes), row.result);
    EXPECT_EQ(free_bytes, row.free_bytes);
    EXPECT_EQ(out_, row.out);
    EXPECT_EQ(state_.conf_all, row.conf_all_after);
  }
  unsigned long free_bytes = 0;
  out_.clear();
  EXPECT_EQ(check_disk_space(config_, &state_, "d:\\OUT\\", &free_bytes), 1);
  EXPECT_GT(free_bytes, 1024u);
  EXPECT_EQ(out_, "");
}

TEST_F(ActionsTest, CheckDiskSpaceOnAnUnknownDriveEndsTheProcess) {
  for (const char* path : {"Q:\\OUT\\", ""}) {
    unsigned long free_bytes = 0;
    EXPECT_EXIT(
        {
          console_to_stderr_hex();
          check_disk_space(config_, &state_, path, &free_bytes);
        },
        ::testing::ExitedWithCode(1), "^" + hex("%KOLDAR-E-INVDRIVE, ドライブの指定が正しくありません。\n") + "$")
        << path;
  }
}

TEST_F(ActionsTest, CopyConfirmed) {
  struct Row {
    const char* name;
    bool exists;
    std::string destination;
    std::int16_t conf_ask;
    std::string answers;
    int result, copied;
    std::string content;  // of D:\OUT\A.TXT afterwards, "-" when absent
    std::string out;
    std::string held = "old";   // what D:\OUT\A.TXT holds before, when it exists
    bool source_stamp = false;  // and it has the source's date and time
  };
  const std::vector<Row> rows = {
      {"absent", false, "D:\\OUT\\A.TXT", 0, "", 1, 1, "new", ""},
      {"present, not asked", true, "D:\\OUT\\A.TXT", 0, "", 1, 1, "new", ""},
      {"present, asked about something else", true, "D:\\OUT\\A.TXT", CONF_EXEC, "", 1, 1, "new", ""},
      {"N keeps it", true, "D:\\OUT\\A.TXT", CONF_OVER, "N\n", 1, 0, "old", OVERWRITE + "N\n"},
      {"Y overwrites", true, "D:\\OUT\\A.TXT", CONF_OVER, "y\n", 1, 1, "new", OVERWRITE + "y\n"},
      {"A overwrites", true, "D:\\OUT\\A.TXT", CONF_OVER, "a", 1, 1, "new", OVERWRITE + "a\n"},
      {"Q stops", true, "D:\\OUT\\A.TXT", CONF_OVER, "Q", 2, 0, "old", OVERWRITE + "Q\n"},
      {"same path", true, "C:\\SRC\\A.TXT", CONF_OVER, "", 1, 0, "old", ""},
      // A copy made before (an earlier run) is the copy: there is nothing to
      // overwrite, so nothing is asked, and nothing is written again.
      {"a copy of it already", true, "D:\\OUT\\A.TXT", CONF_OVER, "", 1, 0, "new", "", "new", true},
      {"its bytes, not its time", true, "D:\\OUT\\A.TXT", CONF_OVER, "N\n", 1, 0, "new", OVERWRITE + "N\n", "new"},
      {"its time, not its bytes", true, "D:\\OUT\\A.TXT", CONF_OVER, "N\n", 1, 0, "newer", OVERWRITE + "N\n", "newer",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_run();
    if (row.conf_ask != 0) conf(row.conf_ask);
    std::remove((d() + "/out/a.txt").c_str());
    if (row.exists) drives_.write_file('D', "out/a.txt", row.held);
    if (row.source_stamp) {
      struct stat source;
      ASSERT_EQ(stat((c() + "/src/a.txt").c_str(), &source), 0);
      const timespec times[2] = {source.st_atim, source.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, (d() + "/out/a.txt").c_str(), times, 0), 0);
    } else if (row.exists) {
      const timespec times[2] = {{315532800, 0}, {315532800, 0}};  // 1980-01-01
      ASSERT_EQ(utimensat(AT_FDCWD, (d() + "/out/a.txt").c_str(), times, 0), 0);
    }
    out_.clear();
    StdinFeed feed(row.answers);
    int copied = 5;
    EXPECT_EQ(copy_confirmed(config_, &state_, "C:\\SRC\\A.TXT", row.destination, &copied), row.result);
    EXPECT_EQ(copied, row.copied);
    EXPECT_EQ(host_exists(d() + "/out/a.txt") ? read_host(d() + "/out/a.txt") : "-", row.content);
    EXPECT_EQ(read_host(c() + "/src/a.txt"), "new");
    EXPECT_EQ(out_, row.out);
  }
  int copied = 5;
  EXPECT_EQ(copy_confirmed(config_, &state_, "C:\\SRC\\NONE.TXT", "D:\\OUT\\NONE.TXT", &copied), 2);
  EXPECT_EQ(copied, 0);
  EXPECT_FALSE(host_exists(d() + "/out/none.txt"));
}

// F: is mapped inside C:\SRC, so F:\A.TXT is C:\SRC\A.TXT: either way round
// the copy onto itself is taken like the same text, not copied, counted and
// never asked about.
TEST_F(ActionsTest, CopyOntoItselfThroughAnotherDriveLetter) {
  PosixDosOptions options;
  options.drives.push_back(DriveMapping{5, c() + "/src", std::nullopt});
  drives_.restart(options);
  struct Row {
    const char* drive;
    const char* directory;
    std::string destination;
  } rows[] = {
      {"C:", "\\SRC\\", "F:\\"},
      {"F:", "\\", "C:\\SRC\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.drive);
    fresh_run();
    conf(CONF_OVER);
    out_.clear();
    err_.clear();
    std::string destination = row.destination;
    const SourceFile file = source_file(row.drive, row.directory, "A.TXT");
    EXPECT_EQ(expand_file(config_, &state_, {TARGET_COPY, -1, -1, ""}, file, &destination), 1);
    EXPECT_EQ(counted(), 1);
    EXPECT_EQ(out_ + err_, "");
    EXPECT_EQ(read_host(c() + "/src/a.txt"), "new");
  }
}

TEST_F(ActionsTest, CopyTargetsAreCountedUnlessTheCopyFails) {
  struct Row {
    const char* name;
    std::string file_name;
    std::string answers;
    int result, counted;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"copied", "A.TXT", "Y", 1, 1, ""},
      {"declined", "A.TXT", "N", 1, 1, ""},
      {"quit", "A.TXT", "Q", 2, 0, FORCED_STOP_LINE},
      {"source missing", "NONE.TXT", "", 2, 0,
       std::string("KOLDAR: C:\\SRC\\NONE.TXT: not copied to D:\\OUT\\SRC\\NONE.TXT: the source cannot be opened (not found)\n") +
           FORCED_STOP_LINE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_run();
    conf(CONF_OVER);
    drives_.write_file('D', "out/src/a.txt", "old");
    err_.clear();
    StdinFeed feed(row.answers);
    std::string destination = "D:\\OUT\\SRC\\";
    EXPECT_EQ(expand({TARGET_COPY, -1, -1, ""}, row.file_name, &destination), row.result);
    EXPECT_EQ(state_.counters.dir_converted, row.counted);
    EXPECT_EQ(state_.counters.files_converted, row.counted);
    EXPECT_EQ(err_, row.err);
  }
}

TEST_F(ActionsTest, ExecTargetsRunWhereTheyLie) {
  struct Row {
    const char* name;
    int exit_code;
    std::int16_t conf_all;
    int result, counted;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"succeeds", 0, 0, 1, 1, ""},
      {"fails", 3, 0, 2, 0, FORCED_STOP_LINE},
      {"fails, go on answered all before", 3, CONF_EXEC, 1, 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_run();
    state_.conf_all = row.conf_all;
    std::remove(log_.c_str());
    err_.clear();
    install_source("src/run.exe", row.exit_code);
    std::string destination = "D:\\OUT\\SRC\\";
    EXPECT_EQ(expand({TARGET_EXEC, -1, -1, ""}, "RUN.EXE", &destination), row.result);
    EXPECT_EQ(log(), "run.exe\n[" + d() + "/out/src/]\ncwd " + d() + "/out/src\n");
    EXPECT_EQ(counted(), row.counted);
    EXPECT_EQ(err_, row.err);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(dos()->current_drive(), 2);
  }
}

TEST_F(ActionsTest, OverlongInPlaceLineRunsNothing) {
  install_source("src/run.exe", 0);
  drives_.make_dir('D', "out/" + std::string(8, 'A'));
  // 14 + 1 + 114 = 129 characters.
  const std::string destination = "D:\\" + std::string(111, 'A') + "\\";
  EXPECT_EQ(run_in_place(config_, &state_, "C:\\SRC\\RUN.EXE", destination), 2);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(dos()->current_drive(), 2);
}

TEST_F(ActionsTest, CopyExecTargetRunsATemporaryCopyInTheDestination) {
  install_source("src/setup.exe", 0);
  drives_.write_file('C', "TMP0.$$$", "");
  std::string destination = "D:\\OUT\\SRC\\";
  EXPECT_EQ(expand({TARGET_COPY_EXEC, -1, -1, ""}, "SETUP.EXE", &destination), 1);
  EXPECT_EQ(log(), "koldtmp1.exe\ncwd " + d() + "/out/src\n");
  EXPECT_FALSE(host_exists(d() + "/out/src/koldtmp1.exe"));
  EXPECT_EQ(counted(), 1);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(dos()->current_drive(), 2);
}

TEST_F(ActionsTest, TemporaryCopyNeverTakesTheNameOfAFileInTheDestination) {
  install_source("src/setup.exe", 0);
  drives_.write_file('D', "out/src/koldtmp0.exe", "the user's own file");
  drives_.write_file('D', "out/src/koldtmp1.exe", "another one");
  std::string destination = "D:\\OUT\\SRC\\";
  EXPECT_EQ(expand({TARGET_COPY_EXEC, -1, -1, ""}, "SETUP.EXE", &destination), 1);
  EXPECT_EQ(log(), "koldtmp2.exe\ncwd " + d() + "/out/src\n");
  EXPECT_EQ(drives_.read_file('D', "out/src/koldtmp0.exe"), "the user's own file");
  EXPECT_EQ(drives_.read_file('D', "out/src/koldtmp1.exe"), "another one");
  EXPECT_FALSE(host_exists(d() + "/out/src/koldtmp2.exe"));
}

// The two ways a program is copied into the destination and run there.
struct TemporaryCopyRun {
  const char* name;
  Classification target;
  bool exec;
};
const TemporaryCopyRun TEMPORARY_COPY_RUNS[] = {
    {"copy_exec", {TARGET_COPY_EXEC, -1, -1, ""}, false},
    {"/EXEC self-extractor", {TARGET_EXTRACT, HANDLER_EXE, -1, ""}, true},
};

// The copy of a read-only program is read-only, as every copy keeps its
// source's bits; it is removed after the run all the same.
TEST_F(ActionsTest, TemporaryCopyOfAReadOnlyProgramIsRemoved) {
  for (const TemporaryCopyRun& row : TEMPORARY_COPY_RUNS) {
    SCOPED_TRACE(row.name);
    fresh_run();
    config_.exec = row.exec;
    std::remove(log_.c_str());
    install_source("src/setup.exe", 0);
    chmod((c() + "/src/setup.exe").c_str(), 0555);
    std::string destination = "D:\\OUT\\SRC\\";
    EXPECT_EQ(expand(row.target, "SETUP.EXE", &destination), 1);
    EXPECT_EQ(log(), "koldtmp0.exe\ncwd " + d() + "/out/src\n");
    EXPECT_FALSE(host_exists(d() + "/out/src/koldtmp0.exe"));
    EXPECT_EQ(err_, "");
    EXPECT_EQ(counted(), 1);
    EXPECT_EQ(state_.counters.left_undone, 0);
    chmod((c() + "/src/setup.exe").c_str(), 0755);
  }
}

// A copy that cannot be removed (the program put a directory in its place)
// is said in one line, and the run does not end as a success.
TEST_F(ActionsTest, TemporaryCopyThatCannotBeRemovedIsSaid) {
  for (const TemporaryCopyRun& row : TEMPORARY_COPY_RUNS) {
    SCOPED_TRACE(row.name);
    fresh_run();
    err_.clear();
    config_.exec = row.exec;
    drives_.write_file('C', "src/setup.exe", "#!/bin/sh\n/bin/rm -f \"$0\" && /bin/mkdir \"$0\"\n");
    chmod((c() + "/src/setup.exe").c_str(), 0755);
    std::string destination = "D:\\OUT\\SRC\\";
    EXPECT_EQ(expand(row.target, "SETUP.EXE", &destination), 1);
    EXPECT_EQ(err_,
              "KOLDAR: C:\\SRC\\SETUP.EXE: the copy D:\\OUT\\SRC\\KOLDTMP0.EXE it was run from cannot be "
              "removed (access denied)\n");
    EXPECT_EQ(state_.counters.left_undone, 1);
    EXPECT_EQ(dos()->current_drive(), 2);
    rmdir((d() + "/out/src/koldtmp0.exe").c_str());
  }
}

TEST_F(ActionsTest, CopyExecFailureAsksWhetherToGoOn) {
  install_source("src/setup.exe", 9);
  conf(CONF_EXEC);
  StdinFeed feed("N");
  std::string destination = "D:\\OUT\\SRC\\";
  EXPECT_EQ(expand({TARGET_COPY_EXEC, -1, -1, ""}, "SETUP.EXE", &destination), 2);
  EXPECT_EQ(out_, GO_ON + "N\n");
  EXPECT_EQ(err_, FORCED_STOP_LINE);
  EXPECT_FALSE(host_exists(d() + "/out/src/koldtmp0.exe"));
  EXPECT_EQ(counted(), 0);
}

TEST_F(ActionsTest, ExtractionFailures) {
  struct Row {
    const char* name;
    std::int16_t conf_ask, conf_all;
    std::string answers;
    int result, counted;
    std::string out, err;
    int left_undone;  // the run that goes on knows the file was not done
  };
  const std::string question = GO_ON;
  const std::vector<Row> rows = {
      {"not asked", 0, 0, "", 2, 0, "", FORCED_STOP_LINE, 0},
      {"answered all before", 0, CONF_ABORT, "", 1, 0, "", "", 1},
      {"Y goes on uncounted", CONF_ABORT, 0, "Y", 1, 0, question + "Y\n", "", 1},
      {"A goes on uncounted", CONF_ABORT, 0, "A", 1, 0, question + "A\n", "", 1},
      {"N stops", CONF_ABORT, 0, "N", 2, 0, question + "N\n", FORCED_STOP_LINE, 0},
      {"Q stops", CONF_ABORT, 0, "Q", 2, 0, question + "Q\n", FORCED_STOP_LINE, 0},
  };
  install("LHA", 2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_run();
    if (row.conf_ask != 0) conf(row.conf_ask);
    state_.conf_all = row.conf_all;
    out_.clear();
    err_.clear();
    StdinFeed feed(row.answers);
    std::string destination = "D:\\OUT\\SRC\\";
    EXPECT_EQ(expand({TARGET_EXTRACT, 2, -1, ""}, "DATA.LZH", &destination), row.result);
    EXPECT_EQ(counted(), row.counted);
    EXPECT_EQ(out_, row.out);
    EXPECT_EQ(err_, row.err);
    EXPECT_EQ(state_.counters.left_undone, row.left_undone);
  }
}

TEST_F(ActionsTest, ExtractionByHandlerAndByRule) {
  install("LHA", 0);
  install("TOOL", 0);
  drives_.write_file('C', "VENTIS.INI", "[implicit_rules]\nLZH \"TOOL e &P1\"\n");
  config_load("C:\\KOLDAR.EXE");
  std::string destination = "D:\\OUT\\SRC\\";
  EXPECT_EQ(expand({TARGET_EXTRACT, 2, -1, ""}, "DATA.LZH", &destination), 1);
  EXPECT_EQ(expand({TARGET_RULE, -1, 0, ""}, "DATA.LZH", &destination), 1);
  EXPECT_EQ(destination, "D:\\OUT\\SRC");
  EXPECT_EQ(log(), "LHA\n[x]\n[" + c() + "/src/data.lzh]\n[" + d() + "/out/src/]\ncwd " + c() + "\nTOOL\n[e]\n[" + c() +
                       "/src/data.lzh]\ncwd " + d() + "/out/src\n");
  EXPECT_EQ(state_.counters.dir_converted, 2);
  EXPECT_EQ(counted(), 2);
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(ActionsTest, ZipWhoseProgramCannotStart) {
  std::string destination = "D:\\OUT\\SRC\\";
  EXPECT_EQ(expand({TARGET_EXTRACT, 3, -1, ""}, "DATA.ZIP", &destination), 2);
  EXPECT_EQ(log(), "");
  EXPECT_EQ(err_, std::string("KOLDAR: C:\\SRC\\DATA.ZIP: PKUNZIP cannot be started, nor the command interpreter\n") +
                      FORCED_STOP_LINE);
}

TEST_F(ActionsTest, ReportBeforeTheAction) {
  install("LHA", 0);
  config_.info = true;
  std::string destination = "D:\\OUT\\SRC\\";
  EXPECT_EQ(expand({TARGET_EXTRACT, 2, -1, ""}, "DATA.LZH", &destination), 1);
  EXPECT_TRUE(std::regex_match(out_, std::regex("Available Memory : [0-9]+ bytes\\.\n"
                                                "Available Disk Size : [0-9]+ bytes\\.\n\n")))
      << out_;
  EXPECT_NE(log(), "");

  // A full destination disk stops the run before the file is touched.
  std::remove(log_.c_str());
  out_.clear();
  drives_.make_dir('E', "out");
  destination = "E:\\OUT\\";
  EXPECT_EQ(expand({TARGET_EXTRACT, 2, -1, ""}, "DATA.LZH", &destination), 2);
  std::smatch memory;
  ASSERT_TRUE(std::regex_search(out_, memory, std::regex("^Available Memory : [0-9]+ bytes\\.\n"))) << out_;
  EXPECT_EQ(out_.substr(static_cast<std::size_t>(memory.length(0))), LOW_SPACE);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(counted(), 1);

  // Copies have no report.
  out_.clear();
  EXPECT_EQ(expand({TARGET_COPY, -1, -1, ""}, "A.TXT", &destination), 1);
  EXPECT_EQ(out_, "");
}

TEST_F(ActionsTest, SelfExtractorConvertedByTheInternalUnsfx) {
  KOLDAR_REQUIRE_CORPUS();
  const std::string sfx = read_host(koldar::testing::corpus_file("lhasa/lha213/sfx.exe"));
  ASSERT_GT(sfx.size(), 1636u);
  drives_.write_file('C', "src/sfx.exe", sfx);
  config_.unsfx = true;
  config_.internal_unsfx = true;
  std::string destination = "D:\\OUT\\";
  EXPECT_EQ(expand({TARGET_EXTRACT, HANDLER_EXE, -1, ""}, "SFX.EXE", &destination), 1);
  EXPECT_EQ(read_host(d() + "/out/sfx.lzh"), sfx.substr(1636));
  EXPECT_EQ(counted(), 1);
  EXPECT_EQ(out_ + err_, "");

  config_.debug_mode = true;
  destination = "D:\\OUT\\SRC\\";
  EXPECT_EQ(expand({TARGET_EXTRACT, HANDLER_EXE, -1, ""}, "SFX.EXE", &destination), 1);
  EXPECT_EQ(read_host(d() + "/out/src/sfx.lzh"), sfx.substr(1636));
  const std::string debug_lines = "Temporary Exec File Name: KOLDTMP0.EXE\nInternal Unsfx Exec : 0";
  EXPECT_EQ(out_, debug_lines);
  EXPECT_TRUE(unsfx_debug_mode());
  unsfx_set_debug_mode(false);
}

// A stop that comes while the converted archive is tested cuts the test
// short: the archive is kept as it was written, not counted, and the line
// says the test was stopped, not that the archive fails it.
TEST_F(ActionsTest, AStopDuringTheTestOfAConversionIsNoFailedTest) {
  KOLDAR_REQUIRE_CORPUS();
  const std::string sfx = read_host(koldar::testing::corpus_file("lhasa/lha213/sfx.exe"));
  drives_.write_file('C', "src/sfx.exe", sfx);
  config_.unsfx = true;
  config_.internal_unsfx = true;
  static InterruptFlag stop;
  stop.value = 1;
  install_interrupt_flag(&stop);
  std::string destination = "D:\\OUT\\";
  EXPECT_EQ(expand({TARGET_EXTRACT, HANDLER_EXE, -1, ""}, "SFX.EXE", &destination), 2);
  stop.value = 0;
  EXPECT_EQ(read_host(d() + "/out/sfx.lzh"), sfx.substr(1636));
  EXPECT_EQ(counted(), 0);
  EXPECT_EQ(err_,
            std::string("LHA: D:\\OUT\\SFX.LZH: interrupted\n"
            "KOLDAR: C:\\SRC\\SFX.EXE: the test of the converted archive D:\\OUT\\SFX.LZH by LHA t was stopped; not "
            "counted as converted (the archive is kept)\n") +
                FORCED_STOP_LINE);
}

TEST_F(ActionsTest, SelfExtractorConversionFailureAsksTwice) {
  struct Row {
    const char* name;
    std::string answers;
    int result, counted;
    std::string out, err;
    int left_undone;
  };
  const std::string question = GO_ON;
  // The line that names the file comes before the questions.
  const std::string refused =
      "KOLDAR: C:\\SRC\\PLAIN.EXE: no archive of a known self-extractor (LArc, LHarc, ldiff, arc, pak, pkzip) "
      "found in it; not converted\n";
  const std::vector<Row> rows = {
      // Counted as the totals count it, and still left undone.
      {"Y to the first", "Y", 1, 1, question + "Y\n", refused, 1},
      {"N, then Y", "N\nY\n", 1, 0, question + "N\n" + question + "Y\n", refused, 1},
      {"N, then N", "NN", 2, 0, question + "N\n" + question + "N\n", refused + FORCED_STOP_LINE, 0},
  };
  drives_.write_file('C', "src/plain.exe", "MZ but nothing inside");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_run();
    config_.unsfx = true;
    config_.internal_unsfx = true;
    conf(CONF_EXEC | CONF_ABORT);
    out_.clear();
    err_.clear();
    StdinFeed feed(row.answers);
    std::string destination = "D:\\OUT\\";
    EXPECT_EQ(expand({TARGET_EXTRACT, HANDLER_EXE, -1, ""}, "PLAIN.EXE", &destination), row.result);
    EXPECT_EQ(counted(), row.counted);
    EXPECT_EQ(out_, row.out);
    EXPECT_EQ(err_, row.err);
    EXPECT_EQ(state_.counters.left_undone, row.left_undone);
  }
}

// The UNSFX program's exit code 0 alone is no conversion: this one wrote
// nothing, so there is no archive that passes the test.
TEST_F(ActionsTest, SelfExtractorByTheUnsfxProgram) {
  install("UNSFX", 0);
  drives_.write_file('C', "src/sfx.com", "\xEB\x60" + std::string(200, 'x') + unsfx_test::lzh_member("-lh0-", "A.TXT", "a"));
  config_.unsfx = true;
  config_.debug_mode = true;
  std::string destination = "D:\\OUT\\";
  EXPECT_EQ(expand({TARGET_EXTRACT, HANDLER_COM, -1, ""}, "SFX.COM", &destination), 2);
  EXPECT_EQ(log(), "UNSFX\n[" + c() + "/src/sfx.com]\n[" + d() + "/out/]\ncwd " + c() + "\n");
  EXPECT_EQ(out_, "Temporary Exec File Name: KOLDTMP0.COM\n");
  const std::string refused =
      "KOLDAR: C:\\SRC\\SFX.COM: the converted archive D:\\OUT\\SFX.LZH fails the test of LHA t (exit code 3); "
      "treated as a failed conversion (the archive is kept)\n" + std::string(FORCED_STOP_LINE);
  ASSERT_GE(err_.size(), refused.size());
  EXPECT_EQ(err_.substr(err_.size() - refused.size()), refused);
  EXPECT_EQ(err_.substr(0, 5), "LHA: ");  // the expander's own line about the missing archive
  EXPECT_EQ(counted(), 0);
}

// A self-extractor cut off inside its archive converts into a cut-off
// archive, by the internal UNSFX and by the unsfx program alike: it fails
// our LHA's test, a failed conversion, and the run stops. The whole one is
// counted. Told to go on (/CONF=EXEC, Y), the run counts the failed one as
// a converted file, as after any failed conversion, and ends with exit
// code 1; stopped there and told to go on at the next question, it does
// not count it.
TEST_F(ActionsTest, ConvertedSelfExtractorCountsOnlyWhenItsArchivePassesTheTest) {
  KOLDAR_REQUIRE_CORPUS();
  const std::string sfx = read_host(koldar::testing::corpus_file("lhasa/lha213/sfx.exe"));
  ASSERT_GT(sfx.size(), 3000u);
  // The unsfx program itself, behind the name UNSFX; it sees the drives
  // through the environment.
  testing::write_host(tools_ + "/UNSFX", "#!/bin/sh\nexec '" + testing::bin_dir() + "/unsfx' \"$@\" >/dev/null\n", 0755);
  env_.set("VENTIS_DRIVES", "C=" + c() + ";D=" + d());
  const std::string refused =
      "KOLDAR: C:\\SRC\\SFX.EXE: the converted archive D:\\OUT\\SFX.LZH fails the test of LHA t (exit code 2); "
      "treated as a failed conversion (the archive is kept)\n";
  const std::string stop = FORCED_STOP_LINE;
  struct Row {
    const char* name;
    bool internal;
    std::size_t size;
    std::int16_t conf;
    const char* answers;
    int result, counted, left_undone;
    std::string out, err_tail;
  } rows[] = {
      {"internal, whole", 1, sfx.size(), 0, "", 1, 1, 0, "", ""},
      {"internal, cut off", 1, sfx.size() - 1000, 0, "", 2, 0, 0, "", refused + stop},
      {"program, whole", 0, sfx.size(), 0, "", 1, 1, 0, "", ""},
      {"program, cut off", 0, sfx.size() - 1000, 0, "", 2, 0, 0, "", refused + stop},
      {"internal, cut off, go on", 1, sfx.size() - 1000, CONF_EXEC, "Y", 1, 1, 1, GO_ON + "Y\n", refused},
      {"program, cut off, go on", 0, sfx.size() - 1000, CONF_EXEC, "Y", 1, 1, 1, GO_ON + "Y\n", refused},
      {"internal, cut off, stop, then go on", 1, sfx.size() - 1000, CONF_EXEC | CONF_ABORT, "NY", 1, 0, 1,
       GO_ON + "N\n" + GO_ON + "Y\n", refused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_run();
    config_.unsfx = true;
    config_.internal_unsfx = row.internal;
    if (row.conf != 0) conf(row.conf);
    std::remove((d() + "/out/sfx.lzh").c_str());
    drives_.write_file('C', "src/sfx.exe", sfx.substr(0, row.size));
    out_.clear();
    err_.clear();
    StdinFeed feed(row.answers);
    std::string destination = "D:\\OUT\\";
    EXPECT_EQ(expand({TARGET_EXTRACT, HANDLER_EXE, -1, ""}, "SFX.EXE", &destination), row.result);
    EXPECT_EQ(counted(), row.counted);
    EXPECT_EQ(state_.counters.left_undone, row.left_undone);
    EXPECT_EQ(out_, row.out);
    // The archive written is kept either way, for what can be saved of it.
    EXPECT_EQ(read_host(d() + "/out/sfx.lzh"), sfx.substr(1636, row.size - 1636));
    ASSERT_GE(err_.size(), row.err_tail.size());
    EXPECT_EQ(err_.substr(err_.size() - row.err_tail.size()), row.err_tail);
    if (row.err_tail.empty()) {
      EXPECT_EQ(err_, "");
    }
  }
}

TEST_F(ActionsTest, SelfExtractorRunFromATemporaryCopy) {
  install_source("src/sfx.exe", 0);
  config_.exec = true;
  config_.internal_unsfx = true;
  std::string destination = "D:\\OUT\\";
  EXPECT_EQ(expand({TARGET_EXTRACT, HANDLER_EXE, -1, ""}, "SFX.EXE", &destination), 1);
  EXPECT_EQ(log(), "koldtmp0.exe\ncwd " + d() + "/out\n");
  EXPECT_FALSE(host_exists(d() + "/out/koldtmp0.exe"));
  EXPECT_EQ(counted(), 1);
  EXPECT_EQ(dos()->current_drive(), 2);
}

TEST_F(ActionsTest, FailedRunUnderMkdirRemovesTheEmptyDestination) {
  install_source("src/run.exe", 4);
  config_.mkdir = true;
  state_.conf_all = CONF_EXEC;
  drives_.make_dir('D', "out/src/run");
  std::string destination = "D:\\OUT\\SRC\\RUN\\";
  EXPECT_EQ(expand({TARGET_EXEC, -1, -1, ""}, "RUN.EXE", &destination), 1);
  EXPECT_FALSE(host_exists(d() + "/out"));
  EXPECT_TRUE(host_exists(d()));
  EXPECT_EQ(dos()->current_drive(), 2);
}

}  // namespace
}  // namespace koldar
