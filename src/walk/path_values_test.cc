#include "walk/path_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/status.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

struct StripRow {
  std::string value;
  int result;
  std::string path;
  int recursive;
};

TEST(StripRecursionMarker, CutsTheFirstMarker) {
  const StripRow rows[] = {
      {"C:\\SRC\\*\\*.LZH", 1, "C:\\SRC\\*.LZH", 1},
      {"C:\\SRC\\*\\", 1, "C:\\SRC\\", 1},
      {"C:\\A\\*\\B\\*\\", 1, "C:\\A\\B\\*\\", 1},
      {"C:\\SRC", 1, "C:\\SRC", 0},
      {"C:\\SRC\\...\\DOC\\*\\", 1, "C:\\SRC\\...\\DOC\\*\\", 0},  // left for the "..." step
      {"C:\\SRC\\...\\*\\", 0, "", 0},
      {"C:\\表*\\X", 1, "C:\\表*\\X", 0},  // 0x5C of 表 opens no marker
      {"C:\\" + std::string(77, 'A'), 1, "C:\\" + std::string(77, 'A'), 0},
      {"C:\\" + std::string(78, 'A'), 0, "", 0},  // over 80 characters
  };
  for (const StripRow& row : rows) {
    PathSpec spec;
    EXPECT_EQ(strip_recursion_marker(row.value, &spec), row.result) << row.value;
    EXPECT_EQ(spec.path, row.path) << row.value;
    EXPECT_EQ(spec.recursive, row.recursive) << row.value;
  }
}

TEST(SplitSubdirMarker, FragmentAndKeepBelow) {
  PathSpec spec;
  split_subdir_marker("\\DOC\\*\\", &spec);
  EXPECT_EQ(spec.fragment, "\\DOC\\");
  EXPECT_EQ(spec.keep_below, 1);
  split_subdir_marker("\\A\\B\\", &spec);
  EXPECT_EQ(spec.fragment, "\\A\\B\\");
  EXPECT_EQ(spec.keep_below, 0);
}

struct ExpandRow {
  std::string path;
  int result;
  std::string expanded;
  std::string fragment;
  int keep_below;
};

TEST(ExpandSubdirSyntax, ReplacesTheSearchMarker) {
  const ExpandRow rows[] = {
      {"C:\\SRC", 1, "C:\\SRC", "", 0},
      {"C:\\SRC\\...\\DOC\\", 1, "C:\\SRC\\*.*", "\\DOC\\", 0},
      {"C:\\SRC\\...\\DOC", 1, "C:\\SRC\\", "\\DOC\\", 0},
      {"C:\\SRC\\...\\DOC\\*\\", 1, "C:\\SRC\\*.*", "\\DOC\\", 1},
      {"C:\\SRC\\...\\DOC\\*.TXT", 1, "C:\\SRC\\*.TXT", "\\DOC\\", 0},
      {"C:\\src\\...\\doc\\", 1, "C:\\src\\*.*", "\\DOC\\", 0},
      {"C:\\SRC\\...\\A\\B", 1, "C:\\SRC\\", "\\A\\B\\", 0},
      {"C:\\SRC\\...\\ツ", 1, "C:\\SRC\\", "\\ツ\\", 0},  // 0x83 0x63: the "c" stays
      {"C:\\SRC\\...\\表", 1, "C:\\SRC\\", "\\表\\", 0},  // ends in 0x5C, still no separator
      {"C:\\SRC\\...\\*.TXT", 0, "", "", 0},
      {"C:\\SRC\\A...B", 0, "", "", 0},
      {"C:\\SRC\\...\\" + std::string(79, 'D'), 0, "", "", 0},  // the fragment would not fit
  };
  for (const ExpandRow& row : rows) {
    PathSpec spec;
    spec.path = row.path;
    EXPECT_EQ(expand_subdir_syntax(&spec), row.result) << row.path;
    if (row.result != 1) continue;
    EXPECT_EQ(spec.path, row.expanded) << row.path;
    EXPECT_EQ(spec.fragment, row.fragment) << row.path;
    EXPECT_EQ(spec.keep_below, row.keep_below) << row.path;
  }
}

class PathSpecDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.make_dir('C', "work/sub");
    drives_.make_dir('C', "src/doc");
    setenv("WORKDIR", (drives_.host_root('C') + "/work").c_str(), 1);
    setenv("OUTERVAR", "WORKDIR:\\SUB", 1);
    setenv("LOOPVAR", "LOOPVAR:", 1);
    unsetenv("NOSUCHVAR");
  }
  void TearDown() override {
    unsetenv("WORKDIR");
    unsetenv("OUTERVAR");
    unsetenv("LOOPVAR");
  }
  testing::TempDrives drives_{"C"};
};

struct EnvRow {
  std::string spec;
  int result;
  std::string out;
};

TEST_F(PathSpecDrives, ResolveEnvSpec) {
  const EnvRow rows[] = {
      {"WORKDIR:\\SUB", 1, "C:\\WORK\\SUB"},
      {"workdir:\\sub\\*.lzh", 2, "C:\\WORK\\SUB\\*.LZH"},
      {"OUTERVAR:", 1, "C:\\WORK\\SUB"},
      {"C:\\SRC", 1, "C:\\SRC"},
      {"A:\\X", STS_INVDRIVE, ""},  // a drive letter, not a variable
      {"NOSUCHVAR:\\X", STS_NOTENV, ""},
      {"LOOPVAR:\\X", STS_NOTENV, ""},  // names itself for ever
      {"C:\\NODIR\\X", STS_INVDIRECTORY, ""},
      {"\\" + std::string(77, 'A'), 2, "C:\\" + std::string(77, 'A')},
      {"\\" + std::string(78, 'A'), STS_INVFILE, ""},  // 81 characters do not fit the path field
  };
  for (const EnvRow& row : rows) {
    std::string out = "untouched";
    EXPECT_EQ(resolve_env_spec(row.spec, &out), row.result) << row.spec;
    EXPECT_EQ(out, row.result == 1 || row.result == 2 ? row.out : "untouched") << row.spec;
    std::string same = row.spec;
    EXPECT_EQ(resolve_env_spec(same, &same), row.result) << row.spec;
    EXPECT_EQ(same, row.result == 1 || row.result == 2 ? row.out : row.spec) << row.spec;
  }
}

struct ValueRow {
  std::string value;
  std::string path;
  std::string fragment;
  int keep_below;
  int recursive;
};

// A value through all three steps, as the INPUT conversion applies them.
TEST_F(PathSpecDrives, SourceValuesReachTheWalkAsTabled) {
  const ValueRow rows[] = {
      {"C:\\SRC", "C:\\SRC", "", 0, 0},
      {"C:\\SRC\\*\\", "C:\\SRC", "", 0, 1},
      {"C:\\SRC\\*\\*.LZH", "C:\\SRC\\*.LZH", "", 0, 1},
      {"C:\\SRC\\...\\DOC\\", "C:\\SRC\\*.*", "\\DOC\\", 0, 0},
      {"C:\\SRC\\...\\DOC", "C:\\SRC", "\\DOC\\", 0, 0},
      {"C:\\SRC\\...\\DOC\\*\\", "C:\\SRC\\*.*", "\\DOC\\", 1, 0},
      {"C:\\SRC\\...\\DOC\\*.TXT", "C:\\SRC\\*.TXT", "\\DOC\\", 0, 0},
  };
  for (const ValueRow& row : rows) {
    PathSpec spec;
    spec.text = row.value;
    ASSERT_EQ(strip_recursion_marker(row.value, &spec), 1) << row.value;
    ASSERT_EQ(expand_subdir_syntax(&spec), 1) << row.value;
    int result = resolve_env_spec(spec.path, &spec.path);
    EXPECT_TRUE(result == 1 || result == 2) << row.value;
    EXPECT_EQ(spec.path, row.path) << row.value;
    EXPECT_EQ(spec.fragment, row.fragment) << row.value;
    EXPECT_EQ(spec.keep_below, row.keep_below) << row.value;
    EXPECT_EQ(spec.recursive, row.recursive) << row.value;
  }
  for (const std::string value : {"C:\\SRC\\...\\*.TXT", "C:\\SRC\\...\\*\\", "C:\\SRC\\A...B"}) {
    PathSpec spec;
    EXPECT_FALSE(strip_recursion_marker(value, &spec) == 1 && expand_subdir_syntax(&spec) == 1) << value;
  }
}

struct WalkRow {
  std::string spec;
  int result;
  std::string drive, directory, name, extension;
};

TEST(SplitWalkSpec, DriveDirectoryAndWalkPattern) {
  const WalkRow rows[] = {
      {"C:\\SRC\\*.LZH", 1, "C:", "\\SRC\\", "*", ".LZH"},
      {"C:\\SRC\\README", 1, "C:", "\\SRC\\", "README", ".*"},
      {"C:\\*.*", 1, "C:", "\\", "*", ".*"},
      {"C:\\SRC\\A.B.C", 1, "C:", "\\SRC\\", "A.B", ".C"},
      {"C:\\SRC\\[AB]*.TXT", 1, "C:", "\\SRC\\", "[AB]*", ".TXT"},
      {"C:\\SRC\\[AB].X.Y", 1, "C:", "\\SRC\\", "[AB]", ".X.Y"},  // sets split at the first dot
      {"C:\\SRC\\[AB]", 1, "C:", "\\SRC\\", "[AB]", ".*"},
      {"C:\\SRC\\AB[C", 1, "C:", "\\SRC\\", "AB[C", ".*"},
      {"C:\\表\\X.Y", 1, "C:", "\\表\\", "X", ".Y"},
      {"C:\\" + std::string(63, 'D') + "\\X", 1, "C:", "\\" + std::string(63, 'D') + "\\", "X", ".*"},
      {"C:\\" + std::string(64, 'D') + "\\X", 0, "", "", "", ""},  // a directory over 65
      {"C:\\" + std::string(78, 'A'), 0, "", "", "", ""},         // over 80 characters
  };
  for (const WalkRow& row : rows) {
    std::string drive, directory, name, extension;
    EXPECT_EQ(split_walk_spec(row.spec, &drive, &directory, &name, &extension), row.result) << row.spec;
    if (row.result != 1) continue;
    EXPECT_EQ(drive, row.drive) << row.spec;
    EXPECT_EQ(directory, row.directory) << row.spec;
    EXPECT_EQ(name, row.name) << row.spec;
    EXPECT_EQ(extension, row.extension) << row.spec;
  }
}

}  // namespace
}  // namespace koldar
