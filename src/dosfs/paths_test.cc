#include "dosfs/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "base/status.h"
#include "platform/dos.h"
#include "platform/sjis.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::TempDrives;

// 表 as the host sees it (UTF-8); in DOS paths it is 0x95 0x5C.
const std::string HYO_HOST = "\xE8\xA1\xA8";

// The current drive and the current directory of every mapped drive.
std::string places() {
  std::string text(1, static_cast<char>('A' + dos()->current_drive()));
  for (int drive : {3, 4}) {
    char dir[65] = {};
    dos()->get_current_dir(drive, dir);
    text += std::string(" ") + dir;
  }
  return text;
}

// Drives C and D; C:\WORK current on C, D:\DD current on D, C current.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.make_dir('C', "work/sub");
    drives_.make_dir('C', "dos");
    drives_.write_file('C', "dos/file.txt", "x");
    drives_.make_dir('C', HYO_HOST);
    drives_.make_dir('D', "dd");
    ASSERT_EQ(dos()->change_dir("C:\\WORK"), 0);
    ASSERT_EQ(dos()->change_dir("D:\\DD"), 0);
  }
  TempDrives drives_{"CD"};
};

struct SplitDirRow {
  const char* path;
  const char* directory;
  const char* name;
};

TEST(PathSplitDir, SplitsAfterTheLastSingleByteSeparator) {
  const SplitDirRow rows[] = {
      {"C:\\表\\X", "C:\\表\\", "X"}, {"C:\\表", "C:\\", "表"}, {"X", "", "X"},      {"C:X", "C:", "X"},
      {"A/B", "A/", "B"},             {"\\", "\\", ""},         {"C:\\A\\", "C:\\A\\", ""},
  };
  for (const SplitDirRow& row : rows) {
    std::string directory = "stale";
    EXPECT_EQ(path_split_dir(&directory, row.path), row.name) << row.path;
    EXPECT_EQ(directory, row.directory) << row.path;
  }
}

struct StandardRow {
  const char* path;
  PathParts parts;
  bool fits;
};

TEST(PathSplitStandard, DriveDirectoryNameExtension) {
  const std::string long_directory = "\\" + std::string(64, 'D') + "\\";  // 66 characters
  const StandardRow rows[] = {
      {"C:\\DL\\A\\DATA.LZH", {"C:", "\\DL\\A\\", "DATA", ".LZH"}, true},
      {"  README", {"", "", "README", ""}, true},
      {"A.B.C", {"", "", "A.B", ".C"}, true},
      {"D.IR\\NAME", {"", "D.IR\\", "NAME", ""}, true},
      {"LONGFILENAME.TEXT", {"", "", "LONGFILE", ".TEX"}, true},
      {"表\\X.Y", {"", "表\\", "X", ".Y"}, true},
      {"ABCDEFG表", {"", "", "ABCDEFG", ""}, true},
      {"C:", {"C:", "", "", ""}, true},
  };
  for (const StandardRow& row : rows) {
    PathParts parts;
    EXPECT_EQ(path_split_standard(row.path, &parts), row.fits) << row.path;
    EXPECT_EQ(parts.drive, row.parts.drive) << row.path;
    EXPECT_EQ(parts.directory, row.parts.directory) << row.path;
    EXPECT_EQ(parts.name, row.parts.name) << row.path;
    EXPECT_EQ(parts.extension, row.parts.extension) << row.path;
  }
  PathParts parts;
  EXPECT_FALSE(path_split_standard("C:" + long_directory + "X", &parts));
  EXPECT_EQ(parts.directory, long_directory);  // refused, not cut
  EXPECT_FALSE(path_split_standard(std::string(81, 'A'), &parts));
}

struct FullRow {
  std::string spec;
  std::string output;  // "" = refused
};

TEST_F(PathsTest, FullPathSpec) {
  const std::string long_spec = "C:\\" + std::string(79, 'A');  // 82 characters
  const FullRow rows[] = {
      {".", "C:\\WORK\\*.*"},
      {"..", "C:\\*.*"},
      {"SUB", "C:\\WORK\\SUB\\*.*"},
      {"*.LZH", "C:\\WORK\\*.LZH"},
      {"..\\A\\*.*", "C:\\A\\*.*"},
      {"\\", "C:\\*.*"},
      {"/", "C:\\*.*"},
      {"D:", "D:\\DD\\*.*"},
      {"d:\\", "D:\\*.*"},
      {"C:\\TMP\\", "C:\\TMP\\*.*"},
      {"c:/dos", "C:\\dos\\*.*"},
      {"C:\\表", "C:\\表\\*.*"},
      {"Q:X", ""},                       // no current directory to read
      {"Q:\\X", "Q:\\X"},                // none needed
      {long_spec, ""},
      {"\\" + std::string(79, 'A'), ""},  // C:\ and 79 make 82
      {"\\" + std::string(77, 'A'), "C:\\" + std::string(77, 'A')},
  };
  for (const FullRow& row : rows) {
    const std::string before = places();
    std::string out = "stale";
    EXPECT_EQ(full_path_spec(row.spec, &out), !row.output.empty()) << row.spec;
    EXPECT_EQ(out, row.output) << row.spec;
    EXPECT_EQ(places(), before) << row.spec;
  }
}

TEST_F(PathsTest, FullPathNormalises) {
  const FullRow rows[] = {
      {"\\..\\A", "C:\\A"},
      {"c:/work//x/", "C:\\work\\\\x\\"},
      {"work\\.\\..\\y", "C:\\WORK\\y"},
      {"C:\\表\\..", "C:\\"},  // the 0x5C of 表 is not a separator
      {"C:\\表\\X\\..", "C:\\表"},
      {"C:\\.", "C:\\"},
      {"D:X", "D:\\DD\\X"},
      {"", "C:\\WORK"},
  };
  for (const FullRow& row : rows) {
    std::string out;
    EXPECT_TRUE(full_path(row.spec, &out)) << row.spec;
    EXPECT_EQ(out, row.output) << row.spec;
  }
  std::string out = "stale";
  EXPECT_FALSE(full_path("C:\\" + std::string(79, 'A'), &out));  // 82 characters
  EXPECT_EQ(out, "");
  EXPECT_FALSE(full_path(std::string(75, 'A'), &out));  // C:\WORK\ and 75 make 83
  EXPECT_EQ(out, "");
}

struct ResolveRow {
  std::string spec;
  int result;
  const char* output;  // for 1 and 2
};

TEST_F(PathsTest, ResolveDirSpec) {
  const ResolveRow rows[] = {
      {"C:", 1, "C:\\WORK"},
      {"D:", 1, "D:\\DD"},
      {"Q:\\X", STS_INVDRIVE, ""},
      {"C:\\NODIR\\X", STS_INVDIRECTORY, ""},
      {"C:\\DOS\\VERYLONGNAME.TXT", STS_INVFILE, ""},
      {"c:\\dos", 1, "C:\\DOS"},
      {"C:\\DOS\\", 1, "C:\\DOS"},
      {"C:\\DOS\\*.TXT", 2, "C:\\DOS\\*.TXT"},
      {"C:\\DOS\\FILE.TXT", 2, "C:\\DOS\\FILE.TXT"},
      {"C:\\DOS\\[AB]?.TXT", 2, "C:\\DOS\\[AB]?.TXT"},
      {"C:\\DOS\\[AB]CDEFGHIJK.TXT", STS_INVFILE, ""},
      {"C:\\DOS\\AB[C", STS_INVFILE, ""},
      {"\\", 1, "C:\\"},
      {"\\DOS", 1, "C:\\DOS"},
      {"\\NOFILE.X", 2, "C:\\NOFILE.X"},
      {"sub", 1, "C:\\WORK\\SUB"},
      {"x.lzh", 2, "C:\\WORK\\X.LZH"},
      {"VERYLONGNAME.TXT", STS_INVFILE, ""},
      {"..", 1, "C:\\"},
      {"D:\\DD\\..\\DD", 1, "D:\\DD"},
      {"c:\\表", 1, "C:\\表"},
      {"c:\\表\\x", 2, "C:\\表\\X"},
      {"C:\\" + std::string(79, 'A'), STS_INVDIRECTORY, ""},  // 82 characters
      {"\\" + std::string(79, 'A'), STS_INVFILE, ""},         // C:\ and 79 make 82
      {"\\" + std::string(78, 'A'), 2, nullptr},               // exactly 81
  };
  for (const ResolveRow& row : rows) {
    for (bool same_buffer : {false, true}) {
      const std::string before = places();
      std::string spec = row.spec;
      std::string out = "untouched";
      int result = same_buffer ? resolve_dir_spec(&spec, &spec) : resolve_dir_spec(&out, &spec);
      const std::string& written = same_buffer ? spec : out;
      EXPECT_EQ(result, row.result) << row.spec;
      if (row.result == 1 || row.result == 2) {
        EXPECT_EQ(written, row.output != nullptr ? row.output : "C:" + row.spec) << row.spec;
      } else if (!same_buffer) {
        EXPECT_EQ(out, "untouched") << row.spec;
      }
      EXPECT_EQ(places(), before) << row.spec;
    }
  }
}

TEST_F(PathsTest, ResolveDirSpecEmptyLeavesTheOutputAlone) {
  std::string spec;
  std::string out = "untouched";
  EXPECT_EQ(resolve_dir_spec(&out, &spec), 1);
  EXPECT_EQ(out, "untouched");
}

TEST_F(PathsTest, ResolveDirSpecUpperCasesOnlyAsciiLetters) {
  // ツ is 0x83 0x63: its second byte is a lower-case "c" and must stay.
  std::string spec = "c:\\ツ\\a*.lzh";
  std::string out;
  EXPECT_EQ(resolve_dir_spec(&out, &spec), STS_INVDIRECTORY);
  EXPECT_EQ(spec, "C:\\ツ\\A*.LZH");
}

TEST_F(PathsTest, PathComponents) {
  drives_.make_dir('C', "a/b");
  std::string deep = "C:";
  for (int i = 0; i < 30; ++i) deep += "\\N";
  drives_.make_dir('C', "n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n/n");
  const struct {
    std::string path;
    int result;
    std::vector<std::string> slots;
  } rows[] = {
      {"C:\\", 1, {"C:\\"}},
      {"C:", 1, {"C:"}},
      {"\\", 1, {"\\"}},
      {"C:\\A\\B", 1, {"C:\\", "A", "B"}},
      {"C:\\A\\B\\", 1, {"C:\\", "A", "B"}},
      {"C:\\表\\", 1, {"C:\\", "表"}},
      {"C:\\A\\B\\NONE", 0, {}},
      {"C:\\DOS\\FILE.TXT", 0, {}},
      {deep.substr(0, deep.size() - 2), 1, {}},  // root and 29 names fill the 30 slots
      {deep, 0, {}},                              // 31 would not fit
      {"C:\\" + std::string(253, 'A'), 0, {}},    // over 255 bytes
  };
  for (const auto& row : rows) {
    PathComponents components;
    components.count = 99;
    EXPECT_EQ(path_components(row.path, &components), row.result) << row.path;
    if (row.result == 1 && row.slots.empty()) {
      EXPECT_EQ(components.count, 30) << row.path;
      continue;
    }
    ASSERT_EQ(components.count, static_cast<int>(row.slots.size())) << row.path;
    for (std::size_t i = 0; i < row.slots.size(); ++i) EXPECT_EQ(components.slots[i], row.slots[i]) << row.path;
  }
}

TEST_F(PathsTest, MakeDirs) {
  drives_.write_file('C', "afile", "x");
  const struct {
    std::string path;
    int result;
  } rows[] = {
      {"C:", 0}, {"C:\\", 0}, {"\\", 0}, {"D:/", 0},
      {"C:\\AFILE\\B", -1},
      {"C:\\N1\\N2\\N3", 0},
      {"D:\\表\\X", 0},
      {"SUB\\NEW", 0},  // relative to C:\WORK
      {"C:\\LONG\\" + std::string(248, 'A'), -1},  // over 255 bytes: nothing is made
  };
  for (const auto& row : rows) {
    const std::string before = places();
    EXPECT_EQ(make_dirs(row.path), row.result) << row.path;
    EXPECT_EQ(places(), before) << row.path;
  }
  EXPECT_TRUE(drives_.exists('C', "n1/n2/n3"));
  EXPECT_TRUE(drives_.exists('D', HYO_HOST + "/x"));
  EXPECT_TRUE(drives_.exists('C', "work/sub/new"));
  EXPECT_FALSE(drives_.exists('C', "long"));
}

TEST_F(PathsTest, RemoveDirsUpwardStopsAtTheFirstDirectoryInUse) {
  drives_.make_dir('C', "out/a");
  drives_.write_file('C', "out/keep", "x");
  drives_.make_dir('D', "out2/a/b");
  remove_dirs_upward("C:\\OUT\\A");
  EXPECT_FALSE(drives_.exists('C', "out/a"));
  EXPECT_TRUE(drives_.exists('C', "out/keep"));
  EXPECT_EQ(places(), "C WORK DD");
  remove_dirs_upward("D:\\OUT2\\A\\B");
  EXPECT_FALSE(drives_.exists('D', "out2"));
  EXPECT_TRUE(drives_.exists('D', "dd"));
  EXPECT_EQ(places(), "D WORK DD");  // the removed path's drive stays current
}

TEST_F(PathsTest, RemoveDirsUpwardTakesPathsOfUpTo81Characters) {
  // Parents this deep cannot be entered; a namesake in the current
  // directory must survive.
  drives_.make_dir('C', "work/abcd");
  for (const std::string top : {"r", "r2"}) {
    std::string host = top + "/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcd";
    drives_.make_dir('C', host);
    std::string path = "C:\\" + top + host.substr(top.size());
    for (char& c : path) c = c == '/' ? '\\' : ascii_upper(c);
    remove_dirs_upward(path);
  }
  EXPECT_FALSE(drives_.exists('C', "r"));  // 81 characters: the whole chain
  EXPECT_TRUE(drives_.exists('C', "work/abcd"));
  EXPECT_EQ(places(), "C WORK DD");
  EXPECT_TRUE(drives_.exists('C', "r2/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcdefgh/abcd"));
}

TEST_F(PathsTest, FileStampsRoundTrip) {
  int handle = -1;
  ASSERT_EQ(dos()->create("C:\\STAMP.TXT", ATTR_ARCHIVE, &handle), 0);
  const FileStamp set = {31, 59, 23, 31, 11, 125};
  EXPECT_EQ(file_set_stamp(handle, set), 0);
  FileStamp got = {};
  EXPECT_EQ(file_get_stamp(handle, &got), 0);
  const FileStamp want = {30, 59, 23, 31, 11, 125};  // the odd second rounded down
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got), sizeof got),
            std::string(reinterpret_cast<const char*>(&want), sizeof want));
  EXPECT_EQ(dos()->close(handle), 0);
  FileStamp untouched = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(file_get_stamp(handle, &untouched), -1);
  EXPECT_EQ(untouched.seconds, 1);
  EXPECT_EQ(untouched.year, 6);
  EXPECT_EQ(file_set_stamp(handle, set), -1);
}

TEST_F(PathsTest, DriveOperations) {
  EXPECT_STREQ(drive_current_dir(0), "C:\\WORK");
  EXPECT_STREQ(drive_current_dir(4), "D:\\DD");
  EXPECT_EQ(drive_current_dir(17), nullptr);
  EXPECT_EQ(drive_current_dir(27), nullptr);
  EXPECT_EQ(drive_current_dir(-1), nullptr);
  EXPECT_EQ(select_drive(17), -1);
  EXPECT_EQ(select_drive(0), -1);
  EXPECT_EQ(places(), "C WORK DD");
  EXPECT_EQ(select_drive(4), 0);
  EXPECT_EQ(places(), "D WORK DD");
  EXPECT_NE(change_dir_drive("C:\\NONE"), 0);
  EXPECT_EQ(places(), "D WORK DD");
  EXPECT_EQ(change_dir_drive("C:\\DOS"), 0);
  EXPECT_EQ(places(), "C DOS DD");
  EXPECT_NE(change_dir_drive("Q:\\"), 0);
  EXPECT_NE(change_dir_drive("C:\\" + std::string(130, 'A')), 0);
  EXPECT_EQ(places(), "C DOS DD");
  DiskFree space = {};
  EXPECT_EQ(disk_free(0, &space), 0);
  EXPECT_GT(space.bytes_per_sector, 0);
  EXPECT_GT(space.sectors_per_cluster, 0);
  EXPECT_LE(space.available_clusters, space.total_clusters);
  EXPECT_EQ(disk_free(17, &space), -1);
}

TEST_F(PathsTest, TrueName) {
  std::string out;
  EXPECT_EQ(true_name("C:\\WORK\\..\\dos", &out), 0);
  EXPECT_EQ(out, "C:\\DOS");
  EXPECT_EQ(true_name("sub", &out), 0);
  EXPECT_EQ(out, "C:\\WORK\\SUB");
  EXPECT_NE(true_name("C:\\" + std::string(130, 'A'), &out), 0);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace koldar
