#include "driver/run.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/run_settings.h"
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
    run_settings() = RunSettings{};
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_OUT ? out_ : err_) += text;
    });
  }
  void TearDown() override {
    console_set_sink({});
    run_settings() = RunSettings{};
  }
  // The target as collect_paths leaves it: typed and resolved alike.
  void set_target(const std::string& typed) {
    RunSettings& run = run_settings();
    run.targets[0] = PathSpec{};
    run.targets[0].text = typed;
    run.targets[0].path = typed;
    run.target_count = 1;
    run.target_path = typed;
  }
  void add_source(const std::string& path) {
    RunSettings& run = run_settings();
    run.sources[run.source_count].path = path;
    run.sources[run.source_count].text = path;
    ++run.source_count;
  }

  testing::TempDrives drives_{"CD"};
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
    ASSERT_EQ(prepare_target(&drive), 1);
    EXPECT_EQ(drive, "D:");
    EXPECT_EQ(run_settings().target_path, row.held);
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
    EXPECT_EQ(prepare_target(&drive), row.result);
    if (row.result == 1) {
      EXPECT_EQ(run_settings().target_path, row.held);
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
    run_settings() = RunSettings{};
    err_.clear();
    ASSERT_EQ(drives_.dos()->change_dir(start), DOSERR_NONE);
    set_target("C:\\");
    add_source("C:\\SRC\\");
    std::string drive;
    ASSERT_EQ(prepare_target(&drive), 1);
    EXPECT_EQ(run_settings().target_path, "C:");
    run_settings().copy = 1;
    run_settings().doc = 1;
    check_sources();
    EXPECT_EQ(err_, copy_line + doc_line);
    EXPECT_EQ(run_settings().copy, 0);
    EXPECT_EQ(run_settings().doc, 0);
  }
  // Another drive's root overlaps nothing on C:.
  run_settings() = RunSettings{};
  err_.clear();
  set_target("D:\\");
  add_source("C:\\SRC\\");
  std::string drive;
  ASSERT_EQ(prepare_target(&drive), 1);
  run_settings().copy = 1;
  check_sources();
  EXPECT_EQ(err_, "");
  EXPECT_EQ(run_settings().copy, 1);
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
    run_settings() = RunSettings{};
    err_.clear();
    set_target(row.target);
    add_source(row.source);
    std::string drive;
    ASSERT_EQ(prepare_target(&drive), 1);
    run_settings().doc = 1;
    check_sources();
    EXPECT_EQ(err_, row.dropped ? doc_line : "");
    EXPECT_EQ(run_settings().doc, row.dropped ? 0 : 1);
  }
}

}  // namespace
}  // namespace koldar
