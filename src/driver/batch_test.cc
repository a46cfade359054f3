#include "driver/batch.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/actions.h"
#include "driver/run_settings.h"
#include "platform/console.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_settings() = RunSettings{};
    run_settings().target_path = "D:\\OUT";
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_OUT ? out_ : err_) += text;
    });
  }
  void TearDown() override {
    console_set_sink({});
    run_settings() = RunSettings{};
  }

  testing::TempDrives drives_{"CD"};
  std::string out_, err_;
};

TEST_F(BatchTest, DestinationOfEachKindOfFile) {
  struct Row {
    const char* what;
    int kind;
    int handler;
    bool ignore;
    bool mkdir;
    const char* value;
    std::string destination;
    const char* created;  // host path below D:'s root
  };
  const Row rows[] = {
      {"archive mirrors the source", TARGET_EXTRACT, 2, 0, 0, "", "D:\\OUT\\SRC\\A\\", "out/src/a"},
      {"ignore drops the source path", TARGET_EXTRACT, 2, 1, 0, "", "D:\\OUT\\", "out"},
      {"mkdir adds the archive's name", TARGET_EXTRACT, 2, 0, 1, "", "D:\\OUT\\SRC\\A\\DATA\\", "out/src/a/data"},
      {"a rule value below the target", TARGET_COPY, -1, 0, 1, "SAVE", "D:\\OUT\\SAVE\\", "out/save"},
      {"a rule value from the root", TARGET_COPY, -1, 0, 1, "\\SAVE", "D:\\SAVE\\", "save"},
      {"a document never gets a name of its own", TARGET_COPY, -1, 0, 1, "", "D:\\OUT\\SRC\\A\\", "out/src/a"},
  };
  for (const Row& row : rows) {
    run_settings().ignore = row.ignore;
    run_settings().mkdir = row.mkdir;
    std::string destination;
    EXPECT_EQ(prepare_destination(row.kind, row.handler, -1, "\\SRC\\A\\", "DATA", row.value, &destination), 1)
        << row.what;
    EXPECT_EQ(destination, row.destination) << row.what;
    EXPECT_TRUE(drives_.exists('D', row.created)) << row.what;
  }
  EXPECT_EQ(err_, "");
}

TEST_F(BatchTest, DestinationsBeyondTheirLimitAreRefusedNotCut) {
  run_settings().target_path = "D:\\" + std::string(60, 'T');
  const std::string directory = "\\" + std::string(37, 'A') + "\\" + std::string(37, 'B') + "\\";
  std::string destination;
  EXPECT_EQ(prepare_destination(TARGET_EXTRACT, 2, -1, directory, "DATA", "", &destination), DESTINATION_REFUSED);
  EXPECT_EQ(err_, "%KOLDAR-E-NOT_CRE_DIRECTORY,  ディレクトリィ(" + run_settings().target_path + directory +
                      ")が作成できませんでした。\n");
  EXPECT_FALSE(drives_.exists('D', std::string(60, 't')));
}

TEST_F(BatchTest, NothingInsideTheTargetTreeIsTouched) {
  drives_.make_dir('D', "out/sub");
  drives_.write_file('D', "out/sub/readme.doc", "x");
  run_settings().doc = 1;
  DirEntry entry{};
  std::snprintf(entry.name, sizeof entry.name, "README.DOC");
  EXPECT_EQ(process_directory("D:", "\\OUT\\SUB\\", &entry, 1, 1), 1);
  EXPECT_TRUE(run_settings().dir_summary_off);
  EXPECT_FALSE(drives_.exists('D', "out/out"));
  // The target directory itself is not inside its own tree: it is
  // processed like any source directory.
  drives_.write_file('D', "out/readme.doc", "y");
  EXPECT_EQ(process_directory("D:", "\\OUT\\", &entry, 1, 1), 1);
  EXPECT_FALSE(run_settings().dir_summary_off);
  EXPECT_EQ(drives_.read_file('D', "out/out/readme.doc"), "y");
  EXPECT_EQ(run_settings().dirs_searched, 2);
}

}  // namespace
}  // namespace koldar
