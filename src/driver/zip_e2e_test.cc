// ZIP archives end to end: koldar running our own PKUNZIP inside its own
// process and as a started program (the same exit codes, output and
// files), and PKUNZIP's own forms as a user types them.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expand/expander.h"
#include "expand/zip/test_util.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using zip_testing::build_zip;
using testing::read_host;
using zip_testing::run_host;
using zip_testing::stored_member;
using testing::TempDrives;
using testing::write_host;
using zip_testing::ZipLayout;
using zip_testing::ZipMember;

const std::string DONE = "KOLDAR Success Completions.\n";
const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";

std::string expander_path() { return std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/" + EXPANDER_EXECUTABLE; }
std::string pkunzip_path() { return std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/PKUNZIP"; }

bool have_zip() { return run_host({"sh", "-c", "command -v zip"}) == 0; }

// Files packed by zip from a scratch directory, so the archive holds the
// relative names given.
void zip_files(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files,
               const std::string& scratch) {
  run_host({"rm", "-rf", scratch});
  std::vector<std::string> argv = {"zip", "-q", "-X", archive};
  for (const auto& [name, content] : files) {
    run_host({"mkdir", "-p", scratch + "/" + name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/'))});
    write_host(scratch + "/" + name, content);
    run_host({"touch", "-t", "202501011200", scratch + "/" + name});
    argv.push_back(name);
  }
  ASSERT_EQ(run_host(argv, nullptr, scratch), 0) << archive;
}

struct TreeCase {
  std::string what;
  // Makes the source tree below the host directory of C:\SRC.
  void (*make)(const std::string& src, const std::string& scratch);
  int exit_code;
  std::string out;
  std::string err;
  std::vector<std::pair<std::string, std::string>> files;  // below D:\OUT, host names
  std::vector<std::string> absent;
};

void make_plain(const std::string& src, const std::string& scratch) {
  zip_files(src + "/good.zip", {{"README.TXT", "read me\r\n"}, {"SUB/DATA.BIN", std::string("\0\1\2", 3)}}, scratch);
}

void make_japanese(const std::string& src, const std::string&) {
  // Made on DOS: 表 (95 5C) names, a backslash as the separator.
  write_host(src + "/jp.zip", build_zip({stored_member("\x95\x5C.TXT", "hyo"), stored_member("DIR\\\x95\x5C.TXT", "dir")}));
}

void make_damaged(const std::string& src, const std::string&) {
  ZipMember bad = stored_member("BAD.TXT", "bad data");
  bad.crc = 0x1234;
  ZipMember bzip = stored_member("PACKED.BZ2", "BZh9");
  bzip.method = 12;
  write_host(src + "/mixed.zip", build_zip({stored_member("GOOD.TXT", "good"), bad, bzip}));
}

// Deviations of form that lost nothing: XMODEM's ^Z padding, flags that
// only inform set differently in the two headers, a few bytes of junk
// after the end record. Every member is written and the run goes on.
std::string padded_zip() {
  ZipMember level = stored_member("LEVEL.TXT", "level");
  level.local_flags = 0;
  level.central_flags = 6;
  std::string archive = build_zip({stored_member("PADDED.TXT", "padded"), level});
  return archive + std::string((128 - archive.size() % 128) % 128, '\x1A');
}
std::string junk_zip() {
  ZipLayout layout;
  layout.trailing = std::string("\r\n\0", 3);
  return build_zip({stored_member("JUNK.TXT", "junk")}, layout);
}
void make_lenient(const std::string& src, const std::string&) {
  write_host(src + "/padded.zip", padded_zip());
  write_host(src + "/junk.zip", junk_zip());
}

void make_brackets(const std::string& src, const std::string& scratch) {
  // The archive path is a path, never a pattern: a[1].zip is not a1.zip.
  zip_files(src + "/a[1].zip", {{"ONE.TXT", "one"}}, scratch);
  zip_files(src + "/a1.zip", {{"TWO.TXT", "two"}}, scratch);
}

class ZipEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_zip()) GTEST_SKIP() << "needs zip (Debian package zip)";
  }
};

TEST_F(ZipEndToEnd, KoldarInsideAndStartedAgree) {
  const std::vector<TreeCase> cases = {
      {"plain", make_plain, 0, "KOLDAR Success Completions.\n", "",
       {{"src/readme.txt", "read me\r\n"}, {"src/sub/data.bin", std::string("\0\1\2", 3)}}, {}},
      {"japanese", make_japanese, 0, DONE, "", {{"src/" HYO_UTF8 ".txt", "hyo"}, {"src/dir/" HYO_UTF8 ".txt", "dir"}}, {}},
      {"damaged", make_damaged, 1, DONE,
       "PKUNZIP: C:\\SRC\\MIXED.ZIP: member 2 (BAD.TXT): CRC is 043E71C9, the archive says 00001234: not written\n"
       "PKUNZIP: C:\\SRC\\MIXED.ZIP: member 3 (PACKED.BZ2): its method 12 (bzip2) is not supported: not decoded\n" +
           FORCED_STOP,
       {{"src/good.txt", "good"}}, {"src/bad.txt", "src/packed.bz2"}},
      {"brackets", make_brackets, 0, DONE, "", {{"src/one.txt", "one"}, {"src/two.txt", "two"}}, {}},
      {"lenient", make_lenient, 0, DONE,
       "PKUNZIP: C:\\SRC\\JUNK.ZIP at offset " + std::to_string(junk_zip().size() - 3) +
           ": 3 bytes after the end of the archive are no part of it\n",
       {{"src/padded.txt", "padded"}, {"src/level.txt", "level"}, {"src/junk.txt", "junk"}}, {}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<testing::ProgramResult> results;
    for (bool inside : {true, false}) {
      TempDrives drives("CD");
      drives.make_dir('C', "src");
      drives.make_dir('D', "out");
      c.make(drives.host_root('C') + "/src", drives.root() + "/scratch");
      std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D'),
                                      "VENTIS_CONSOLE=sjis"};
      if (!inside) {
        // A copy of the program is not ours: koldar starts it.
        const std::string started = drives.root() + "/started";
        mkdir(started.c_str(), 0777);
        write_host(started + "/PKUNZIP", read_host(expander_path()), 0755);
        env.push_back("VENTIS_ADAPTERS=" + started);
      }
      results.push_back(testing::run_program("koldar", {"/NOQUIET", "C:\\SRC\\", "D:\\OUT\\"}, env, "",
                                             drives.host_root('C')));
      const testing::ProgramResult& run = results.back();
      EXPECT_EQ(run.exit_code, c.exit_code) << inside;
      EXPECT_EQ(run.out, c.out) << inside;
      EXPECT_EQ(run.err, c.err) << inside;
      for (const auto& [file, content] : c.files) EXPECT_EQ(drives.read_file('D', "out/" + file), content) << file;
      for (const std::string& file : c.absent) EXPECT_FALSE(drives.exists('D', "out/" + file)) << file;
    }
  }
}

class PkunzipForms : public ZipEndToEnd {
 protected:
  void SetUp() override {
    ZipEndToEnd::SetUp();
    if (IsSkipped()) return;
    drives_.make_dir('D', "out");
    zip_files(c("GOOD.ZIP"), {{"README.TXT", "read me\r\n"}, {"DOC/GUIDE.DOC", "guide"}, {"PROG.EXE", "MZ"}},
              drives_.root() + "/scratch");
  }
  std::string c(const std::string& name) const { return drives_.host_root('C') + "/" + name; }
  testing::ProgramResult pkunzip(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::run_program(pkunzip_path(), args,
                                {"VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D'),
                                 "VENTIS_CONSOLE=sjis"},
                                input,
                                drives_.host_root('C'));
  }
  TempDrives drives_{"CD"};
};

TEST_F(PkunzipForms, TestListAndPatterns) {
  testing::ProgramResult run = pkunzip({"-t", "C:\\GOOD.ZIP"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  run = pkunzip({"-v", "C:\\GOOD.ZIP"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "         9  2025-01-01 12:00  stored   README.TXT\n"
            "         5  2025-01-01 12:00  stored   DOC/GUIDE.DOC\n"
            "         2  2025-01-01 12:00  stored   PROG.EXE\n");
  EXPECT_FALSE(drives_.exists('D', "out/readme.txt"));

  run = pkunzip({"C:\\GOOD.ZIP", "D:\\OUT\\", "*.TXT"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(drives_.read_file('D', "out/readme.txt"), "read me\r\n");
  EXPECT_FALSE(drives_.exists('D', "out/prog.exe"));
  EXPECT_FALSE(drives_.exists('D', "out/doc/guide.doc"));
}

TEST_F(PkunzipForms, ExistingFilesWithAndWithoutOverwrite) {
  drives_.write_file('D', "out/readme.txt", "older text");
  testing::ProgramResult run = pkunzip({"-n", "C:\\GOOD.ZIP", "D:\\OUT\\"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(drives_.read_file('D', "out/readme.txt"), "older text");
  EXPECT_EQ(drives_.read_file('D', "out/prog.exe"), "MZ");
  run = pkunzip({"-o", "C:\\GOOD.ZIP", "D:\\OUT\\"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(drives_.read_file('D', "out/readme.txt"), "read me\r\n");
  // Unchanged files that already hold the members' data: done, exit 0.
  run = pkunzip({"C:\\GOOD.ZIP", "D:\\OUT\\"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(PkunzipForms, SelfExtractorsOpenDirectly) {
  std::string stub = "MZ" + std::string(3000, '\xCC');
  write_host(c("RAW.EXE"), stub + read_host(c("GOOD.ZIP")));
  write_host(c("ADJUSTED.EXE"), stub + read_host(c("GOOD.ZIP")));
  ASSERT_EQ(run_host({"zip", "-q", "-A", c("ADJUSTED.EXE")}), 0);
  for (const char* name : {"RAW", "ADJUSTED"}) {
    testing::ProgramResult run = pkunzip({std::string("C:\\") + name + ".EXE", std::string("D:\\OUT\\") + name + "\\"});
    EXPECT_EQ(run.exit_code, 0) << name << " " << run.err;
    std::string dir = "out/" + std::string(name == std::string("RAW") ? "raw" : "adjusted");
    EXPECT_EQ(drives_.read_file('D', dir + "/doc/guide.doc"), "guide") << name;
  }
}

TEST_F(PkunzipForms, UnsafeNamesAndADirectoryInTheWay) {
  ZipMember dir = stored_member("A/", "");
  dir.external = 0x10;
  write_host(c("ODD.ZIP"), build_zip({dir, stored_member("A", "file a"), stored_member("..\\EVIL.TXT", "evil"),
                                      stored_member("C:\\X.TXT", "x")}));
  testing::ProgramResult run = pkunzip({"C:\\ODD.ZIP", "D:\\OUT\\"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "PKUNZIP: C:\\ODD.ZIP: member 2 (A): a directory of that name is in the way (D:\\OUT\\A): not written\n"
            "PKUNZIP: C:\\ODD.ZIP: member 3 (..\\EVIL.TXT): unsafe parts of the name removed: written as EVIL.TXT\n"
            "PKUNZIP: C:\\ODD.ZIP: member 4 (C:\\X.TXT): unsafe parts of the name removed: written as X.TXT\n");
  EXPECT_EQ(drives_.read_file('D', "out/evil.txt"), "evil");
  EXPECT_EQ(drives_.read_file('D', "out/x.txt"), "x");
  EXPECT_FALSE(drives_.exists('D', "evil.txt"));
}

TEST_F(PkunzipForms, TheArchiveIsAPath) {
  zip_files(c("a[1].zip"), {{"ONE.TXT", "one"}}, drives_.root() + "/scratch");
  zip_files(c("a1.zip"), {{"TWO.TXT", "two"}}, drives_.root() + "/scratch");
  // a[1].zip is A_1_~1.ZIP in DOS; A1.ZIP names only a1.zip, and a
  // pattern names no archive at all.
  testing::ProgramResult run = pkunzip({"C:\\A_1_~1.ZIP", "D:\\OUT\\"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(drives_.read_file('D', "out/one.txt"), "one");
  EXPECT_FALSE(drives_.exists('D', "out/two.txt"));
  run = pkunzip({"C:\\A?.ZIP", "D:\\OUT\\"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_FALSE(drives_.exists('D', "out/two.txt"));
}

}  // namespace
}  // namespace koldar
