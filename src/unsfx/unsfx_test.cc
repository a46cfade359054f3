#include "unsfx/unsfx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "testing/host_files.h"
#include "testing/host_tree.h"
#include "testing/temp_drives.h"
#include "unsfx/unsfx_test_util.h"

namespace koldar {
namespace {

using namespace unsfx_test;
using namespace std::string_literals;

// Captures what the converter writes to standard output.
class CapturedConsole {
 public:
  CapturedConsole() {
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_OUT ? out : err).append(text);
    });
  }
  ~CapturedConsole() { console_set_sink({}); }
  std::string out;
  std::string err;
};

class DebugMode {
 public:
  explicit DebugMode(bool on) : previous_(unsfx_debug_mode()) { unsfx_set_debug_mode(on); }
  ~DebugMode() { unsfx_set_debug_mode(previous_); }

 private:
  bool previous_;
};

// C: current in \WORK, D: at its root.
class UnsfxConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.make_dir('C', "work");
    drives_.make_dir('C', "src");
    drives_.make_dir('C', "out");
    ASSERT_EQ(dos()->change_dir("C:\\WORK"), DOSERR_NONE);
  }
  testing::TempDrives drives_{"CD"};
};

const std::string LZH = lzh_member("-lh0-", "A.TXT", "hello lzh") + '\0';
const std::string LHARC_COM = "\xEB\x60" + std::string(100, 'x') + LZH;
const std::string LDIFF_EXE = mz_stub(600) + "LDIFF>"s + '\0' + "delta";

TEST(UnsfxWorkingForm, LowerCasesSingleBytesAndSlashes) {
  struct Row {
    std::string in;
    std::string out;
  } rows[] = {
      {"C:\\SRC\\FOO.EXE", "c:/src/foo.exe"},
      {"C:\\\x95\x5C\\A", "c:/\x95\x5C/a"},   // 0x5C second byte stays
      {"\x83\x41\x42\x43", "\x83\x41\x62\x63"},  // trail byte 0x41 not folded
      {"\xB1Z", "\xB1z"},                      // half-width katakana is one byte
      {"\x81", "\x81"},                        // a lone lead byte at the end
  };
  for (const Row& row : rows) EXPECT_EQ(unsfx_working_form(row.in), row.out) << row.in;
}

TEST_F(UnsfxConvertTest, SourcePath) {
  std::string path78 = "C:\\" + std::string(71, 'A') + ".EXE";
  struct Row {
    std::string source;
    bool ok;
    std::string path;
  } rows[] = {
      {"C:\\SRC\\FOO.EXE", true, "c:/src/foo.exe"},
      {"SFX", true, "c:/work/sfx"},
      {"c:sfx", true, "c:/work/sfx"},
      {"D:X.EXE", true, "d:/x.exe"},
      {"\\A\\B", true, "c:/a/b"},
      {"/A/B", true, "c:/a/b"},
      {"..\\SRC\\.\\FOO.EXE", true, "c:/src/foo.exe"},
      {"C:\\..\\..\\A", true, "c:/a"},
      {"C:\\A\\..", true, "c:/a/"},
      {"C:\\A\\.", true, "c:/a/"},
      {"C:\\A\\.HIDE\\...\\B", true, "c:/a/b"},  // "..." loses one dot, then is ".."
      {"C:\\\x95\x5C\\..\\X", true, "c:/x"},
      {path78, true, unsfx_working_form(path78)},
      {path78 + "X", false, ""},
  };
  for (const Row& row : rows) {
    std::string path;
    EXPECT_EQ(unsfx_source_path(row.source, &path), row.ok) << row.source;
    if (row.ok) {
      EXPECT_EQ(path, row.path) << row.source;
    }
  }
}

TEST(UnsfxOutputPath, DirectoryBareNameOrFullName) {
  struct Row {
    std::string spec;
    bool ok;
    std::string path;
  } rows[] = {
      {"C:\\OUT\\", true, "c:/out/foo"},
      {"C:/OUT/", true, "c:/out/foo"},
      {"D:", true, "d:foo"},
      {"NEW", true, "c:/src/NEW"},
      {"C:\\OUT\\BAR.ARC", true, "c:/out/bar.arc"},
      {"C:\\OUT\\SUB", true, "c:/out/sub"},
      {"C:\\" + std::string(71, 'O') + "\\", true, "c:/" + std::string(71, 'o') + "/foo"},
      {"C:\\" + std::string(72, 'O') + "\\", false, ""},
      {std::string(71, 'N'), true, "c:/src/" + std::string(71, 'N')},
      {std::string(72, 'N'), false, ""},
  };
  for (const Row& row : rows) {
    std::string path;
    EXPECT_EQ(unsfx_output_path("c:/src/foo.exe", row.spec, &path), row.ok) << row.spec;
    if (row.ok) {
      EXPECT_EQ(path, row.path) << row.spec;
    }
  }
}

TEST_F(UnsfxConvertTest, NamesTheOutputAsTheExamplesDo) {
  drives_.write_file('C', "src/foo.exe", LHARC_COM);
  drives_.write_file('C', "work/sfx.com", LHARC_COM);
  drives_.write_file('C', "src/ldiff.exe", LDIFF_EXE);
  drives_.write_file('C', "\xE8\xA1\xA8/foo.exe", LHARC_COM);  // a directory named with 0x95 0x5C
  struct Row {
    const char* source;
    const char* spec;
    const char* path;     // as the check-only message shows it
    const char* host;     // the file made, below C:
    std::string content;
  } rows[] = {
      {"C:\\SRC\\FOO.EXE", "C:\\OUT\\", "c:/out/foo.lzh", "out/foo.lzh", LZH},
      {"SFX", "C:\\OUT\\", "c:/out/sfx.lzh", "out/sfx.lzh", LZH},
      {"C:\\SRC\\LDIFF.EXE", "NEW", "c:/src/NEW.lzd", "src/new.lzd", "delta"},
      {"C:\\SRC\\FOO.EXE", "C:\\OUT\\BAR.ARC", "c:/out/bar.arc", "out/bar.arc", LZH},
      {"C:\\\x95\x5C\\FOO.EXE", "C:\\\x95\x5C\\", "c:/\x95\x5C/foo.lzh", "\xE8\xA1\xA8/foo.lzh", LZH},
  };
  DebugMode debug(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    {
      CapturedConsole console;
      EXPECT_EQ(unsfx_convert(row.source, row.spec, UNSFX_MODE_CHECK), UNSFX_DONE);
      EXPECT_EQ(console.out, "self extr "s + row.path + "\n");
      EXPECT_FALSE(drives_.exists('C', row.host));
    }
    CapturedConsole console;
    EXPECT_EQ(unsfx_convert(row.source, row.spec, UNSFX_MODE_CONVERT), UNSFX_DONE);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(drives_.read_file('C', row.host), row.content);
    EXPECT_FALSE(drives_.exists('C', "out/unsfx.tmp"));
    EXPECT_FALSE(drives_.exists('C', "src/unsfx.tmp"));
  }
}

// Without an extension the .COM, then the .EXE, then the bare name is
// opened; with one, only the name as given.
TEST_F(UnsfxConvertTest, TriesComThenExeThenTheBareName) {
  const std::string com = LHARC_COM;
  const std::string exe = mz_stub(600) + lzh_member("-lz5-", "B.TXT", "exe") + '\0';
  const std::string bare = "\x90\x90"s + lzh_member("-lh1-", "C.TXT", "bare") + '\0';
  struct Row {
    std::vector<std::pair<const char*, std::string>> files;  // below C:\SRC
    const char* source;
    UnsfxResult rc;
    std::string output;  // C:\OUT\RESULT + the probe's extension
  } rows[] = {
      {{{"sfx.com", com}, {"sfx.exe", exe}, {"sfx", bare}}, "C:\\SRC\\SFX", UNSFX_DONE, LZH},
      {{{"sfx.exe", exe}, {"sfx", bare}}, "C:\\SRC\\SFX", UNSFX_DONE, exe.substr(600)},
      {{{"sfx", bare}}, "C:\\SRC\\SFX", UNSFX_DONE, bare.substr(2)},
      {{{"sfx.com", com}}, "C:\\SRC\\SFX.", UNSFX_CANT_OPEN, ""},  // an empty extension is one
      {{{"sfx.com", com}}, "C:\\SRC\\SFX.BIN", UNSFX_CANT_OPEN, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    for (const auto& [name, content] : row.files) drives_.write_file('C', "src/"s + name, content);
    EXPECT_EQ(unsfx_convert(row.source, "C:\\OUT\\RESULT", UNSFX_MODE_CONVERT), row.rc);
    std::string made;
    for (const char* ext : {".lzh", ".lzs"}) {
      if (drives_.exists('C', "out/result"s + ext)) {
        made = drives_.read_file('C', "out/result"s + ext);
        dos()->remove(("C:\\OUT\\RESULT"s + ext).c_str());
      }
    }
    EXPECT_EQ(made, row.output);
    for (const auto& file : row.files) dos()->remove(("C:\\SRC\\"s + file.first).c_str());
  }
}

TEST_F(UnsfxConvertTest, KeepsTheSourceDateAndTime) {
  drives_.write_file('C', "src/foo.exe", LHARC_COM);
  struct utimbuf times = {981173106, 981173106};  // 2001-02-03 04:05:06 UTC
  ASSERT_EQ(utime((drives_.host_root('C') + "/src/foo.exe").c_str(), &times), 0);
  ASSERT_EQ(unsfx_convert("C:\\SRC\\FOO.EXE", "C:\\OUT\\", UNSFX_MODE_CONVERT), UNSFX_DONE);
  FindRecord source{};
  FindRecord output{};
  ASSERT_EQ(dos()->find_first("C:\\SRC\\FOO.EXE", 0, &source), DOSERR_NONE);
  ASSERT_EQ(dos()->find_first("C:\\OUT\\FOO.LZH", 0, &output), DOSERR_NONE);
  EXPECT_EQ(output.date, source.date);
  EXPECT_EQ(output.time, source.time);
}

TEST_F(UnsfxConvertTest, FailuresGiveTheirCodeAndLeaveNothingBehind) {
  std::string overflow = mz_stub(512);
  const std::string remark = "\xFE\xFF"s + std::string(255, 'r');
  overflow += remark;
  for (int i = 0; i < 8; ++i) overflow += remark + arc_member('\x02', "A", "abc");
  drives_.write_file('C', "src/foo.exe", LHARC_COM);
  drives_.write_file('C', "src/plain.exe", mz_stub(512) + "no archive here");
  drives_.write_file('C', "src/tiny.exe", "MZ\x01\x02\x03"s);
  drives_.write_file('C', "src/remarks.exe", overflow);
  drives_.make_dir('C', "src/dir.exe");
  drives_.make_dir('C', "out/taken.lzh");
  struct Row {
    const char* name;
    const char* source;
    std::string spec;
    std::uint64_t write_budget;
    const char* create_refused;
    UnsfxResult rc;
    std::string message;
  } rows[] = {
      {"missing", "C:\\SRC\\NONE", "C:\\OUT\\", UINT64_MAX, "", UNSFX_CANT_OPEN, "source file not exist.\n"},
      {"directory", "C:\\SRC\\DIR.EXE", "C:\\OUT\\", UINT64_MAX, "", UNSFX_CANT_OPEN, "source file not exist.\n"},
      {"not an sfx", "C:\\SRC\\PLAIN.EXE", "C:\\OUT\\", UINT64_MAX, "", UNSFX_NOT_SFX, "not self-extract file.\n"},
      {"five bytes", "C:\\SRC\\TINY.EXE", "C:\\OUT\\", UINT64_MAX, "", UNSFX_NOT_SFX, "not self-extract file.\n"},
      {"remark table", "C:\\SRC\\REMARKS.EXE", "C:\\OUT\\", UINT64_MAX, "", UNSFX_NO_MEMORY, "memory overflowed.\n"},
      {"no output dir", "C:\\SRC\\FOO.EXE", "C:\\NOPE\\", UINT64_MAX, "", UNSFX_CANT_OPEN, "can't create file\n"},
      {"create refused", "C:\\SRC\\FOO.EXE", "C:\\OUT\\", UINT64_MAX, "c:/out/", UNSFX_CANT_OPEN,
       "can't create file\n"},
      {"disk full", "C:\\SRC\\FOO.EXE", "C:\\OUT\\", 10, "", UNSFX_WRITE_ERROR, "file write error.\n"},
      {"name too long", "C:\\SRC\\FOO.EXE", "C:\\OUT\\" + std::string(68, 'N'), UINT64_MAX, "", UNSFX_CANT_OPEN,
       "can't create file\n"},
      {"rename refused", "C:\\SRC\\FOO.EXE", "C:\\OUT\\TAKEN.LZH", UINT64_MAX, "", UNSFX_FILE_ERROR,
       "rename error. -->c:/out/unsfx.tmp\n"},
  };
  for (const Row& row : rows) {
    for (bool debug_on : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (debug_on ? " (debug)" : ""));
      FaultDos faulty(drives_.dos());
      faulty.write_budget = row.write_budget;
      faulty.create_refused = row.create_refused;
      Dos* previous = set_dos(&faulty);
      DebugMode debug(debug_on);
      CapturedConsole console;
      EXPECT_EQ(unsfx_convert(row.source, row.spec.c_str(), UNSFX_MODE_CONVERT), row.rc);
      set_dos(previous);
      EXPECT_EQ(console.out, debug_on ? row.message : "");
      EXPECT_FALSE(drives_.exists('C', "out/unsfx.tmp"));
      EXPECT_FALSE(drives_.exists('C', "out/foo.lzh"));
      EXPECT_FALSE(drives_.exists('C', "src/unsfx.tmp"));
    }
  }
}

TEST_F(UnsfxConvertTest, CheckOnlyTouchesNothing) {
  drives_.write_file('C', "src/foo.exe", LHARC_COM);
  drives_.write_file('C', "out/foo.lzh", "old");
  DebugMode debug(true);
  CapturedConsole console;
  EXPECT_EQ(unsfx_convert("C:\\SRC\\FOO.EXE", "C:\\OUT\\", UNSFX_MODE_CHECK), UNSFX_DONE);
  EXPECT_EQ(console.out, "self extr c:/out/foo.lzh\n");  // no question about the existing file
  EXPECT_EQ(drives_.read_file('C', "out/foo.lzh"), "old");
  EXPECT_FALSE(drives_.exists('C', "out/unsfx.tmp"));
}

// The working file is made under a name that is free: an entry already
// named unsfx.tmp, whatever it is, is never opened, emptied, renamed or
// removed, and no write goes through a link.
TEST_F(UnsfxConvertTest, AnEntryNamedUnsfxTmpIsNeverTouched) {
  drives_.write_file('C', "src/foo.exe", LHARC_COM);
  const std::string outside = drives_.root() + "/outside";
  ASSERT_TRUE(testing::plant_links(drives_.host_root('D'), outside));
  const std::string before = testing::host_tree_listing(outside);
  const std::string temp = drives_.host_root('C') + "/out/unsfx.tmp";
  const std::string temp1 = drives_.host_root('C') + "/out/unsfx1.tmp";
  struct Row {
    const char* what;
    std::function<bool()> plant;
  } rows[] = {
      {"a file of the user's", [&] { testing::write_host(temp, "mine\n"); return true; }},
      {"a link to a file outside", [&] { return symlink((outside + "/victim.txt").c_str(), temp.c_str()) == 0; }},
      {"a link to a directory outside", [&] { return symlink(outside.c_str(), temp.c_str()) == 0; }},
      {"a dangling link", [&] { return symlink("../../outside/new.txt", temp.c_str()) == 0; }},
      {"a hard link of a file outside", [&] { return link((outside + "/hard.txt").c_str(), temp.c_str()) == 0; }},
      {"relative links climbing out", [&] { return symlink("../../d/fhop2", temp.c_str()) == 0; }},
      {"unsfx.tmp and unsfx1.tmp", [&] {
         testing::write_host(temp, "mine\n");
         return symlink((outside + "/victim.txt").c_str(), temp1.c_str()) == 0;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(row.plant());
    const std::string planted = testing::host_tree_listing(drives_.host_root('C') + "/out");
    EXPECT_EQ(unsfx_convert("C:\\SRC\\FOO.EXE", "C:\\OUT\\", UNSFX_MODE_CONVERT), UNSFX_DONE);
    EXPECT_EQ(drives_.read_file('C', "out/foo.lzh"), LZH);
    ASSERT_EQ(unlink((drives_.host_root('C') + "/out/foo.lzh").c_str()), 0);
    EXPECT_EQ(testing::host_tree_listing(drives_.host_root('C') + "/out"), planted);
    EXPECT_EQ(testing::host_tree_listing(outside), before);
    unlink(temp.c_str());
    unlink(temp1.c_str());
  }
}

}  // namespace
}  // namespace koldar
