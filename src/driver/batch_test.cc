#include "driver/batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "driver/actions.h"
#include "platform/console.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.target_path = "D:\\OUT";
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_OUT ? out_ : err_) += text;
    });
  }
  void TearDown() override {
    console_set_sink({});
    config_reset();
  }

  testing::TempDrives drives_{"CD"};
  RunConfig config_;
  RunState state_;
  std::string out_, err_;
};

TEST_F(BatchTest, DestinationOfEachKindOfFile) {
  struct Row {
    const char* what;
    TargetKind kind;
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
    config_.ignore = row.ignore;
    config_.mkdir = row.mkdir;
    std::string destination;
    EXPECT_EQ(prepare_destination(config_, &state_, {row.kind, row.handler, -1, row.value},
                                  source_file("C:", "\\SRC\\A\\", "DATA"), &destination),
              1)
        << row.what;
    EXPECT_EQ(destination, row.destination) << row.what;
    EXPECT_TRUE(drives_.exists('D', row.created)) << row.what;
  }
  EXPECT_EQ(err_, "");
}

// The mirrored directories are looked at once for the files of a source
// directory, and again after anything that can have taken them away: the
// layer's own removal, or a program that ran (seen as changed elsewhere).
TEST_F(BatchTest, MirroredDirectoriesGoneMeanwhileAreMadeAgain) {
  const DosBatch batch;  // as the files of one source directory are
  SourceNames names;
  const Classification document{TARGET_COPY, -1, -1, ""};
  std::string destination;
  auto prepare = [&](const char* file) {
    destination.clear();
    return prepare_destination(config_, &state_, document, source_file("C:", "\\SRC\\A\\", file), &destination,
                               &names);
  };
  ASSERT_EQ(prepare("ONE.TXT"), 1);
  EXPECT_EQ(destination, "D:\\OUT\\SRC\\A\\");
  ASSERT_EQ(prepare("TWO.TXT"), 1);
  EXPECT_EQ(destination, "D:\\OUT\\SRC\\A\\");
  ASSERT_EQ(dos()->remove_dir("D:\\OUT\\SRC\\A"), DOSERR_NONE);
  ASSERT_EQ(prepare("THREE.TXT"), 1);
  EXPECT_EQ(destination, "D:\\OUT\\SRC\\A\\");
  EXPECT_TRUE(drives_.exists('D', "out/src/a"));
  ASSERT_EQ(::rmdir((drives_.host_root('D') + "/out/src/a").c_str()), 0);
  dos()->changed_elsewhere();
  ASSERT_EQ(prepare("FOUR.TXT"), 1);
  EXPECT_EQ(destination, "D:\\OUT\\SRC\\A\\");
  EXPECT_TRUE(drives_.exists('D', "out/src/a"));
  EXPECT_EQ(err_, "");
}

TEST_F(BatchTest, DestinationsBeyondTheirLimitAreRefusedNotCut) {
  config_.target_path = "D:\\" + std::string(60, 'T');
  const std::string directory = "\\" + std::string(37, 'A') + "\\" + std::string(37, 'B') + "\\";
  std::string destination;
  EXPECT_EQ(prepare_destination(config_, &state_, {TARGET_EXTRACT, 2, -1, ""}, source_file("C:", directory, "DATA"),
                                &destination),
            DESTINATION_REFUSED);
  EXPECT_EQ(err_, "%KOLDAR-E-NOT_CRE_DIRECTORY,  ディレクトリィ(" + config_.target_path + directory +
                      ")が作成できませんでした。\n");
  EXPECT_FALSE(drives_.exists('D', std::string(60, 't')));
}

// A source directory of a long host name is mirrored under that name; a
// file of that name where the directory should be stops the run, named by
// the DOS names the destination would have had.
TEST_F(BatchTest, AFileWhereAHostNamedDestinationShouldBe) {
  drives_.make_dir('C', "src/long directory name");
  drives_.make_dir('C', "src/other long name");
  drives_.write_file('D', "out/src/other long name", "in the way");
  drives_.restart();
  std::string destination;
  EXPECT_EQ(prepare_destination(config_, &state_, {TARGET_EXTRACT, 2, -1, ""},
                                source_file("C:", "\\SRC\\LONGDI~1\\", "DATA"), &destination),
            1);
  EXPECT_EQ(destination, "D:\\OUT\\SRC\\LONGDI~1\\");
  EXPECT_TRUE(drives_.exists('D', "out/src/long directory name"));
  EXPECT_EQ(prepare_destination(config_, &state_, {TARGET_EXTRACT, 2, -1, ""},
                                source_file("C:", "\\SRC\\OTHERL~1\\", "DATA"), &destination),
            2);
  EXPECT_EQ(err_, "%KOLDAR-E-NOT_CRE_DIRECTORY,  ディレクトリィ(D:\\OUT\\SRC\\OTHERL~1)が作成できませんでした。\n");
  EXPECT_EQ(drives_.read_file('D', "out/src/other long name"), "in the way");
}

TEST_F(BatchTest, NothingInsideTheTargetTreeIsTouched) {
  drives_.make_dir('D', "out/sub");
  drives_.write_file('D', "out/sub/readme.doc", "x");
  config_.doc = true;
  DirEntry entry{};
  std::snprintf(entry.name, sizeof entry.name, "README.DOC");
  EXPECT_EQ(process_directory(config_, &state_, "D:", "\\OUT\\SUB\\", &entry, 1), 1);
  EXPECT_TRUE(state_.dir_summary_off);
  EXPECT_FALSE(drives_.exists('D', "out/out"));
  // The target directory itself is not inside its own tree: it is
  // processed like any source directory.
  drives_.write_file('D', "out/readme.doc", "y");
  EXPECT_EQ(process_directory(config_, &state_, "D:", "\\OUT\\", &entry, 1), 1);
  EXPECT_FALSE(state_.dir_summary_off);
  EXPECT_EQ(drives_.read_file('D', "out/out/readme.doc"), "y");
  EXPECT_EQ(state_.counters.dirs_searched, 2);
}

// The order of precedence: not_copy; /COPY; the other rule lists; an
// implicit rule; the self-extractor decisions of .COM and .EXE; the other
// handler rows; /DOC.
TEST_F(BatchTest, ClassifyFile) {
  drives_.write_file('C', "VENTIS.INI",
                     "[not_copy]\n*.BAK\n[copy_only]\n*.DOC SAVE\n[copy_exec]\nSETUP.BAT\n[exec]\nRUN.BAT\n"
                     "[implicit_rules]\nARJ \"UNARJ x &P1 &P2\"\nCOM \"TOOL &P1\"\n");
  config_load("C:\\KOLDAR.EXE");
  drives_.write_file('C', "src/plain.exe", "MZ but no archive inside");
  struct Row {
    const char* name;
    bool copy, doc, exec;
    TargetKind kind;
    int handler, rule;
    const char* value;
    std::string info;
  };
  const std::string copied = "Copy Only Target.\n";
  const std::string skipped = "Not Copy Target.\n";
  const std::string extracted = "Extract Target.\n";
  const std::vector<Row> rows = {
      {"DATA.LZH", 0, 0, 0, TARGET_EXTRACT, 2, -1, "", extracted},
      {"data.lzh", 1, 0, 0, TARGET_COPY, 2, -1, "", copied},
      {"OLD.BAK", 1, 1, 0, TARGET_SKIP, -1, -1, "", "Not Copy Target Specified.\n"},
      {"MANUAL.DOC", 0, 0, 0, TARGET_COPY, -1, -1, "SAVE", "Copy Only Target Specified.\n"},
      {"MANUAL.DOC", 1, 0, 0, TARGET_COPY, -1, -1, "SAVE", "Copy Only Target Specified.\n" + copied},
      {"SETUP.BAT", 0, 0, 0, TARGET_COPY_EXEC, -1, -1, "", "Copy and Exec Target Specified.\n"},
      {"RUN.BAT", 0, 0, 0, TARGET_EXEC, -1, -1, "", "Exec Only Target Specified.\n"},
      {"DATA.ARJ", 0, 0, 0, TARGET_RULE, -1, 0, "", extracted},
      // A rule takes every file of its extension, self-extractor or not.
      {"GAME.COM", 0, 0, 0, TARGET_RULE, -1, 1, "", extracted},
      {"README.TXT", 0, 0, 0, TARGET_SKIP, -1, -1, "", skipped},
      {"README.TXT", 0, 1, 0, TARGET_COPY, -1, -1, "", copied},
      {"NOTES", 0, 1, 0, TARGET_COPY, -1, -1, "", copied},
      // No self-extractor: copied along with /DOC, else left alone.
      {"PLAIN.EXE", 0, 1, 1, TARGET_COPY, 6, -1, "", copied},
      {"PLAIN.EXE", 0, 0, 1, TARGET_SKIP, 6, -1, "", skipped},
      {"PLAIN.EXE", 0, 1, 0, TARGET_COPY, 6, -1, "", copied},
      {"PLAIN.EXE", 0, 0, 0, TARGET_SKIP, 6, -1, "", skipped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.copy ? " /COPY" : "") + (row.doc ? " /DOC" : "") +
                 (row.exec ? " /EXEC" : ""));
    RunConfig config;
    config.target_path = "D:\\OUT";
    config.info = true;
    config.copy = row.copy;
    config.doc = row.doc;
    config.exec = row.exec;
    out_.clear();
    const Classification target = classify_file(config, source_file("C:", "\\SRC\\", row.name));
    EXPECT_EQ(target.kind, row.kind);
    EXPECT_EQ(target.handler_index, row.handler);
    EXPECT_EQ(target.rule_index, row.rule);
    EXPECT_EQ(target.value, row.value);
    EXPECT_EQ(out_, row.info);
  }
  EXPECT_EQ(err_, "");
}

// Ctrl-C takes effect before the next file: that file is not touched, and
// the walk of this source stops.
TEST_F(BatchTest, AnInterruptStopsTheWalkBeforeTheNextFile) {
  config_.doc = true;
  drives_.write_file('C', "src/readme.doc", "x");
  DirEntry entry{};
  std::snprintf(entry.name, sizeof entry.name, "README.DOC");
  state_.interrupted.value = 1;
  EXPECT_EQ(process_directory(config_, &state_, "C:", "\\SRC\\", &entry, 1), 0);
  EXPECT_FALSE(drives_.exists('D', "out"));
  EXPECT_EQ(state_.counters.dirs_searched, 1);
  EXPECT_EQ(state_.counters.files_seen, 1);
  EXPECT_EQ(state_.counters.files_converted, 0);
  EXPECT_EQ(out_ + err_, "");
}

}  // namespace
}  // namespace koldar
