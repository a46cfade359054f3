#include "driver/run.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using koldar::testing::host_exists;

// ソ, whose Shift-JIS second byte is the backslash too.
#define SO_UTF8 "\xE3\x82\xBD"
#define SO_SJIS "\x83\x5C"

const std::string INVDIRECTORY = "%KOLDAR-E-INVDIRECTORY,  ディレクトリィの指定が正しくありません。\n";

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_OUT ? out_ : err_) += text;
    });
  }
  void TearDown() override { console_set_sink({}); }
  // The target as collect_paths leaves it: typed and resolved alike.
  void set_target(const std::string& typed) {
    RunConfig& run = config_;
    run.targets[0] = PathSpec{};
    run.targets[0].text = typed;
    run.targets[0].path = typed;
    run.target_count = 1;
    run.target_path = typed;
  }
  void add_source(const std::string& path) {
    RunConfig& run = config_;
    run.sources[run.source_count].path = path;
    run.sources[run.source_count].text = path;
    ++run.source_count;
  }

  testing::TempDrives drives_{"CD"};
  RunConfig config_;
  RunState state_;
  std::string out_, err_;
};

// Missing targets are created, whatever their last character; the held
// target is upper case without its trailing backslash, a root as D:.
TEST_F(RunTest, PrepareTargetCreatesAMissingTarget) {
  struct Row {
    std::string typed;
    const char* host;  // the directory below D: that must exist afterwards
    std::string held;
  } rows[] = {
      {"D:\\OUT", "out", "D:\\OUT"},
      {"D:\\NEW\\", "new", "D:\\NEW"},
      {"D:\\A\\B\\C", "a/b/c", "D:\\A\\B\\C"},
      {"D:\\" HYO_SJIS, HYO_UTF8, "D:\\" HYO_SJIS},
      {"D:\\" SO_SJIS, SO_UTF8, "D:\\" SO_SJIS},
      {"D:\\OUT2\\" HYO_SJIS, "out2/" HYO_UTF8, "D:\\OUT2\\" HYO_SJIS},
      {"D:\\" HYO_SJIS "\\", HYO_UTF8 "", "D:\\" HYO_SJIS},
      {"d:\\x" SO_SJIS, "x" SO_UTF8, "D:\\X" SO_SJIS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    set_target(row.typed);
    std::string drive;
    ASSERT_EQ(prepare_target(&config_, &state_, &drive), 1);
    EXPECT_EQ(drive, "D:");
    EXPECT_EQ(config_.target_path, row.held);
    EXPECT_TRUE(host_exists(drives_.host_root('D') + "/" + row.host));
    EXPECT_EQ(out_ + err_, "");
  }
}

TEST_F(RunTest, PrepareTargetTakesAnExistingTargetAndRefusesAFile) {
  drives_.make_dir('D', HYO_UTF8);
  drives_.write_file('D', "file", "x");
  struct Row {
    std::string typed;
    int result;
    std::string held;
    std::string err;
  } rows[] = {
      {"D:\\" HYO_SJIS, 1, "D:\\" HYO_SJIS, ""},
      {"D:\\" HYO_SJIS "\\", 1, "D:\\" HYO_SJIS, ""},
      {"D:\\", 1, "D:", ""},
      {"D:\\FILE", 0, "", INVDIRECTORY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    err_.clear();
    set_target(row.typed);
    std::string drive;
    EXPECT_EQ(prepare_target(&config_, &state_, &drive), row.result);
    if (row.result == 1) {
      EXPECT_EQ(config_.target_path, row.held);
    }
    EXPECT_EQ(err_, row.err);
  }
}

// The target C:\ is held as C:, which alone would name C:'s current
// directory: wherever koldar was started, a source on C: lies inside it.
TEST_F(RunTest, CheckSourcesTakesATwoCharacterTargetAsTheRoot) {
  drives_.make_dir('C', "src");
  drives_.make_dir('C', "w");
  const std::string copy_line = "%KOLDAR-W-NOT_COPY, 再帰コピーが発生する。オプション(/COPY)を無視する。\n";
  const std::string doc_line = "%KOLDAR-W-NOT_COPY, 再帰コピーが発生する。オプション(/DOC)を無視する。\n";
  for (const char* start : {"C:\\", "C:\\W", "C:\\SRC"}) {
    SCOPED_TRACE(start);
    config_ = RunConfig{};
    state_ = RunState{};
    err_.clear();
    ASSERT_EQ(drives_.dos()->change_dir(start), DOSERR_NONE);
    set_target("C:\\");
    add_source("C:\\SRC\\");
    std::string drive;
    ASSERT_EQ(prepare_target(&config_, &state_, &drive), 1);
    EXPECT_EQ(config_.target_path, "C:");
    config_.copy = true;
    config_.doc = true;
    check_sources(&config_);
    EXPECT_EQ(err_, copy_line + doc_line);
    EXPECT_FALSE(config_.copy);
    EXPECT_FALSE(config_.doc);
  }
  // Another drive's root overlaps nothing on C:.
  config_ = RunConfig{};
  state_ = RunState{};
  err_.clear();
  set_target("D:\\");
  add_source("C:\\SRC\\");
  std::string drive;
  ASSERT_EQ(prepare_target(&config_, &state_, &drive), 1);
  config_.copy = true;
  check_sources(&config_);
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(config_.copy);
}

TEST_F(RunTest, DirectoryDoneLines) {
  const std::string done = "KOLDAR Success Completions.\n";
  struct Row {
    const char* name;
    int files;
    bool summary_off, total;
    std::string out;
  } rows[] = {
      {"files", 3, false, false, done},
      {"files, /TOTAL", 3, false, true, done + "3 ファイル中　2 ファイルを変換しました。\n"},
      {"no files", 0, false, true, ""},
      {"inside the target", 3, true, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunConfig config;
    config.total = row.total;
    RunState state;
    state.counters.dir_files = row.files;
    state.counters.dir_converted = 2;
    state.dir_summary_off = row.summary_off;
    out_.clear();
    directory_done(config, &state);
    EXPECT_EQ(out_, row.out);
    EXPECT_EQ(state.counters.dir_converted, 0);
  }
}

// The exit handler prints the grand total under /GTOTAL when the run ends
// before its last step would, and never a second time.
TEST_F(RunTest, GrandTotalAtExitOnlyOnce) {
  const std::string total = "2 ディレクトリィをサーチし、5 ファイル中　4 ファイルを変換しました。\n";
  config_.gtotal = true;
  state_.counters.dirs_searched = 2;
  state_.counters.files_seen = 5;
  state_.counters.files_converted = 4;
  restore_at_exit(config_, &state_);
  restore_at_exit(config_, &state_);
  EXPECT_EQ(out_, total);
  out_.clear();
  RunState printed;
  printed.grand_total_printed = true;
  restore_at_exit(config_, &printed);
  EXPECT_EQ(out_, "");
  config_.gtotal = false;
  RunState fresh;
  restore_at_exit(config_, &fresh);
  EXPECT_EQ(out_ + err_, "");
}

// A source whose last character has the backslash as its second byte is
// that directory, not its parent: C:\表 lies inside no target on C: but
// its own subtree, as C:\SRC lies inside no C:\SRCX.
TEST_F(RunTest, CheckSourcesTakesADoubleByteLastCharacterWhole) {
  for (const char* dir : {HYO_UTF8, HYO_UTF8 "X", HYO_UTF8 "/OUT", SO_UTF8, "AB"}) drives_.make_dir('C', dir);
  const std::string doc_line = "%KOLDAR-W-NOT_COPY, 再帰コピーが発生する。オプション(/DOC)を無視する。\n";
  struct Row {
    std::string source;
    std::string target;
    bool dropped;
  } rows[] = {
      {"C:\\" HYO_SJIS, "C:\\AB", false},
      {"C:\\" HYO_SJIS, "C:\\" HYO_SJIS "X", false},
      {"C:\\" SO_SJIS, "C:\\AB", false},
      {"C:\\" HYO_SJIS "\\", "C:\\AB", false},
      {"C:\\" HYO_SJIS, "C:\\" HYO_SJIS "\\OUT", true},
      {"C:\\" HYO_SJIS "X", "C:\\" HYO_SJIS, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source + " " + row.target);
    config_ = RunConfig{};
    state_ = RunState{};
    err_.clear();
    set_target(row.target);
    add_source(row.source);
    std::string drive;
    ASSERT_EQ(prepare_target(&config_, &state_, &drive), 1);
    config_.doc = true;
    check_sources(&config_);
    EXPECT_EQ(err_, row.dropped ? doc_line : "");
    EXPECT_EQ(config_.doc, !row.dropped);
  }
}

}  // namespace
}  // namespace koldar
