// Every command, destination or rule the driver refuses prints one line
// naming the file it was for and the reason, "KOLDAR: FILE: REASON", and
// runs nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "driver/actions.h"
#include "driver/batch.h"
#include "driver/command_exec.h"
#include "driver/handlers.h"
#include "driver/recording_tools_test_util.h"
#include "platform/dos.h"
#include "testing/host_files.h"

namespace koldar {
namespace {

const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";

class RefusalTest : public RecordingToolsTest {
 protected:
  void SetUp() override {
    RecordingToolsTest::SetUp();
    drives_.write_file('C', "src/data.lzh", "lzh");
    drives_.make_dir('D', "out/a");
    for (const char* tool : {"LHA", "LHARC", "TOOL", "UNSFX"}) install(tool, 0);
  }
  void install_source(const std::string& relative) {
    drives_.write_file('C', relative, script(0));
    chmod((c() + "/" + relative).c_str(), 0755);
  }
  void load_rules(const std::string& lines) {
    drives_.write_file('C', "VENTIS.INI", "[implicit_rules]\n" + lines);
    config_reset();
    config_load("C:\\KOLDAR.EXE");
  }
};

TEST(CommandRefusal, SaysWhyALineWouldNotRun) {
  const std::string eight = "P 2 3 4 5 6 7 8";
  struct Row {
    std::string line;
    std::string reason;
  } rows[] = {
      {"", ""},
      {"   ", ""},
      {eight, ""},
      {"  " + eight + "  ", ""},
      {eight + " 9", "command line has 9 words; at most 8 can be passed"},
      {eight + "\t9 10", "command line has 10 words; at most 8 can be passed"},
      // 表 ends in the backslash byte, 0x5C, and is one word with what follows.
      {"P " HYO_SJIS "x 3 4 5 6 7 8", ""},
      {"P " + std::string(126, 'A'), ""},
      {"P " + std::string(127, 'A'), "command line has 129 characters; at most 128 can be passed"},
      {eight + std::string("\0 9 10", 6), ""},  // only up to the first NUL
  };
  for (const Row& row : rows) EXPECT_EQ(command_refusal(row.line), row.reason) << row.line;
}

TEST_F(RefusalTest, EachRefusalNamesTheFileAndTheReason) {
  const std::string long_archive = "C:\\" + std::string(116, 'A');  // 6 + 119 + 1 + 9 = 135
  // 8 levels of 9 characters: deeper than a current directory can be.
  std::string deep_host = "deep";
  std::string deep = "D:\\DEEP\\";
  for (int i = 0; i < 7; ++i) {
    deep_host += "/dddddddd";
    deep += "DDDDDDDD\\";
  }
  drives_.make_dir('D', deep_host);
  install_source("src/run.exe");
  install_source("src/setup.exe");

  struct Row {
    const char* name;
    std::function<int()> action;
    int result;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"handler line over 128 characters",
       [&] { return run_handler(config_, 2, long_archive, "D:\\OUT\\A\\"); }, 1,
       "KOLDAR: " + long_archive + ": command line has 135 characters; at most 128 can be passed\n"},
      {"implicit rule line over 128 characters",
       [&] {
         load_rules("ZIP \"TOOL x &P1 &P2 " + std::string(100, 'Z') + "\"\n");
         std::string destination = "D:\\OUT\\A\\";
         return run_implicit_rule(config_, 0, "C:\\SRC\\DATA.LZH", &destination);
       },
       1, "KOLDAR: C:\\SRC\\DATA.LZH: command line has 137 characters; at most 128 can be passed\n"},
      {"implicit rule of 9 words",
       [&] {
         load_rules("ZIP \"TOOL 1 2 3 4 5 6 &P1 &P2\"\n");
         std::string destination = "D:\\OUT\\A\\";
         return run_implicit_rule(config_, 0, "C:\\SRC\\DATA.LZH", &destination);
       },
       1, "KOLDAR: C:\\SRC\\DATA.LZH: command line has 9 words; at most 8 can be passed\n"},
      {"implicit rule without &P1",
       [&] {
         load_rules("ZIP \"TOOL x &P2\"\n");
         std::string destination = "D:\\OUT\\A\\";
         return run_implicit_rule(config_, 0, "C:\\SRC\\DATA.LZH", &destination);
       },
       1, "KOLDAR: C:\\SRC\\DATA.LZH: implicit rule \"TOOL x &P2\" has no &P1 for the archive\n"},
      {"implicit rule with &P2 first",
       [&] {
         load_rules("ZIP \"TOOL &P2 &P1\"\n");
         std::string destination = "D:\\OUT\\A\\";
         return run_implicit_rule(config_, 0, "C:\\SRC\\DATA.LZH", &destination);
       },
       1, "KOLDAR: C:\\SRC\\DATA.LZH: implicit rule \"TOOL &P2 &P1\" has &P2 before &P1\n"},
      {"implicit rule that must run in a destination it cannot enter",
       [&] {
         load_rules("ZIP \"TOOL e &P1\"\n");
         std::string destination = deep;
         return run_implicit_rule(config_, 0, "C:\\SRC\\DATA.LZH", &destination);
       },
       1,
       "KOLDAR: C:\\SRC\\DATA.LZH: destination " + deep +
           " cannot be entered; the command must run inside it\n"},
      {"in-place program line over 128 characters",
       [&] {
         std::string destination = "D:\\" + std::string(110, 'A') + "\\";  // 14 + 1 + 114 = 129
         return expand({TARGET_EXEC, -1, -1, ""}, "RUN.EXE", &destination);
       },
       2, "KOLDAR: C:\\SRC\\RUN.EXE: command line has 129 characters; at most 128 can be passed\n" + FORCED_STOP},
      {"in-place program in a destination it cannot enter",
       [&] {
         std::string destination = deep;
         return expand({TARGET_EXEC, -1, -1, ""}, "RUN.EXE", &destination);
       },
       2,
       "KOLDAR: C:\\SRC\\RUN.EXE: destination " + deep + " cannot be entered; the command must run inside it\n" +
           FORCED_STOP},
      {"copied program in a destination it cannot enter",
       [&] {
         std::string destination = deep;
         return expand({TARGET_COPY_EXEC, -1, -1, ""}, "SETUP.EXE", &destination);
       },
       2,
       "KOLDAR: C:\\SRC\\SETUP.EXE: destination " + deep + " cannot be entered; the command must run inside it\n" +
           FORCED_STOP},
      {"self-extractor run in a destination it cannot enter",
       [&] {
         config_.exec = true;
         std::string destination = deep;
         return expand({TARGET_EXTRACT, HANDLER_EXE, -1, ""}, "SETUP.EXE", &destination);
       },
       2,
       "KOLDAR: C:\\SRC\\SETUP.EXE: destination " + deep + " cannot be entered; the command must run inside it\n" +
           FORCED_STOP},
      {"UNSFX line over 128 characters",
       [&] {
         config_.unsfx = true;
         std::string destination = "D:\\" + std::string(108, 'A') + "\\";  // 6 + 16 + 1 + 112 = 135
         return expand({TARGET_EXTRACT, HANDLER_EXE, -1, ""}, "SETUP.EXE", &destination);
       },
       2, "KOLDAR: C:\\SRC\\SETUP.EXE: command line has 135 characters; at most 128 can be passed\n" + FORCED_STOP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_run();
    err_.clear();
    std::remove(log_.c_str());
    EXPECT_EQ(row.action(), row.result);
    EXPECT_EQ(err_, row.err);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(dos()->current_drive(), 2);
  }
}

TEST_F(RefusalTest, DestinationOverItsLimitNamesTheFileAndGoesOn) {
  config_.target_path = "D:\\" + std::string(60, 'T');
  config_.doc = true;
  const std::string directory = "\\" + std::string(37, 'A') + "\\" + std::string(37, 'B') + "\\";
  const std::string destination = config_.target_path + directory;  // 140 characters
  const std::string not_created = "%KOLDAR-E-NOT_CRE_DIRECTORY,  ディレクトリィ(" + destination + ")が作成できませんでした。\n";
  DirEntry entry{};
  std::snprintf(entry.name, sizeof entry.name, "README.DOC");
  EXPECT_EQ(process_directory(config_, &state_, "C:", directory.c_str(), &entry, 1), 1);
  EXPECT_EQ(err_, not_created + "KOLDAR: C:" + directory + "README.DOC: destination has 140 characters; at most 136 can be made\n");
  EXPECT_EQ(state_.counters.left_undone, 1);

  // A directory without files under /EMPTY.
  err_.clear();
  config_.empty = true;
  EXPECT_EQ(process_directory(config_, &state_, "C:", directory.c_str(), nullptr, 0), 1);
  EXPECT_EQ(err_, not_created + "KOLDAR: C:" + directory + ": destination has 140 characters; at most 136 can be made\n");
  EXPECT_EQ(state_.counters.left_undone, 2);
}

}  // namespace
}  // namespace koldar
