// LZH archives through the whole program, LHA x ARCHIVE DEST\, run inside
// this process and started as the installed program: the same exit code,
// the same lines and the same files for every case, and the lines and files
// the case expects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expand/expander.h"
#include "expand/lzh/test_util.h"
#include "platform/console.h"
#include "testing/corpus.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"
#include "unsfx/exe_test_util.h"

namespace koldar {
namespace {

namespace fs = std::filesystem;
using testing::LzhMember;
using testing::lzh_archive;
using testing::lzh_member;

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// "dir/", "dir/name=data", "link->target", sorted.
std::vector<std::string> tree_of(const std::string& root) {
  std::vector<std::string> out;
  std::error_code error;
  if (!fs::exists(root, error)) return out;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      out.push_back(rel + "->" + fs::read_symlink(it->path()).string());
    else if (it->is_directory())
      out.push_back(rel + "/");
    else
      out.push_back(rel + "=" + read_whole(it->path().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Result {
  int exit_code = -1;
  std::string out, err;
  std::vector<std::string> tree;
};

// One run of LHA with the archive file C:\name and the words after the
// program's name; inside: through expander_main, else the installed
// program started under the name LHA.
Result run_lha(const std::string& name, const std::string& archive, const std::vector<std::string>& words, bool inside) {
  testing::TempDrives drives("CD");
  drives.write_file('C', name, archive);
  Result result;
  if (inside) {
    console_set_sink([&](ConsoleStream stream, std::string_view text) { (stream == CON_OUT ? result.out : result.err) += text; });
    std::vector<std::string> all = {"LHA"};
    all.insert(all.end(), words.begin(), words.end());
    result.exit_code = expander_main("LHA", all);
    console_set_sink({});
  } else {
    const std::string links = drives.root() + "/links";
    mkdir(links.c_str(), 0777);
    const std::string program = std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/" + EXPANDER_EXECUTABLE;
    EXPECT_EQ(symlink(program.c_str(), (links + "/LHA").c_str()), 0);
    const std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D')};
    testing::ProgramResult started = testing::run_program(links + "/LHA", words, env);
    result.exit_code = started.exit_code;
    result.out = started.out;
    result.err = started.err;
  }
  result.tree = tree_of(drives.host_root('D'));
  return result;
}

struct Case {
  const char* title;
  std::string file;     // the archive's file name on C:
  std::string archive;  // its bytes
  int exit_code;
  std::string err;
  std::vector<std::string> tree;
};

LzhMember member(const std::string& name, const std::string& data, int level = 0) {
  LzhMember m;
  m.level = level;
  m.name = name;
  m.data = data;
  return m;
}

void check(const Case& c) {
  SCOPED_TRACE(c.title);
  std::vector<std::string> words = {"x", "C:\\" + c.file, "D:\\OUT\\"};
  Result inside = run_lha(c.file, c.archive, words, true);
  Result started = run_lha(c.file, c.archive, words, false);
  EXPECT_EQ(inside.exit_code, c.exit_code) << inside.out << inside.err;
  EXPECT_EQ(inside.err, c.err);
  EXPECT_EQ(inside.out, "");
  EXPECT_EQ(inside.tree, c.tree);
  EXPECT_EQ(started.exit_code, inside.exit_code);
  EXPECT_EQ(started.out, inside.out);
  EXPECT_EQ(started.err, inside.err);
  EXPECT_EQ(started.tree, inside.tree);
}

TEST(LzhExpander, GoodArchivesOfEachLevel) {
  for (int level = 0; level <= 3; ++level) {
    LzhMember sub = member(level <= 1 ? "SUB\\B.TXT" : "B.TXT", "bravo", level);
    if (level >= 2) sub.directory = "SUB\xFF";
    LzhMember dir = member(level <= 1 ? "EMPTY\\" : "", "", level);
    dir.method = "-lhd-";
    if (level >= 2) dir.directory = "EMPTY\xFF";
    check({"a good archive", "A.LZH", lzh_archive({member("A.TXT", "alpha", level), sub, dir}), 0, "",
           {"out/", "out/a.txt=alpha", "out/empty/", "out/sub/", "out/sub/b.txt=bravo"}});
  }
}

TEST(LzhExpander, NamesOfDosAndOfOtherSystems) {
  LzhMember hyo = member("DIR\\" HYO_SJIS "\\" HYO_SJIS ".TXT", "hyo");
  LzhMember dotdot = member("..\\..\\EVIL.TXT", "evil");
  LzhMember absolute = member("\\ROOT.TXT", "root");
  LzhMember drive = member("C:\\DRIVE.TXT", "drive");
  LzhMember link = member("LINK|..\\..\\ETC\\PASSWD", "");
  link.method = "-lhd-";
  std::string long_name = "a_long_name_from_unix_that_is_no_dos_name.tar.gz";
  LzhMember unix_long = member(long_name, "long", 2);
  LzhMember twice = member("TWICE.TXT", "first");
  LzhMember again = member("TWICE.TXT", "second");
  check({"names", "NAMES.LZH", lzh_archive({hyo, dotdot, absolute, drive, link, unix_long, twice, again}), 1,
         "LHA: C:\\NAMES.LZH: member 2 (..\\..\\EVIL.TXT): unsafe parts of the name removed: written as EVIL.TXT\n"
         "LHA: C:\\NAMES.LZH: member 3 (\\ROOT.TXT): unsafe parts of the name removed: written as ROOT.TXT\n"
         "LHA: C:\\NAMES.LZH: member 4 (C:\\DRIVE.TXT): unsafe parts of the name removed: written as DRIVE.TXT\n"
         "LHA: C:\\NAMES.LZH: member 5 (LINK|..\\..\\ETC\\PASSWD): a symbolic link (to ..\\..\\ETC\\PASSWD): not created\n"
         "LHA: C:\\NAMES.LZH: member 8 (TWICE.TXT): D:\\OUT\\TWICE.TXT exists and differs: kept\n",
         {"out/", "out/" + long_name + "=long", "out/dir/", "out/dir/" HYO_UTF8 "/", "out/dir/" HYO_UTF8 "/" HYO_UTF8 ".txt=hyo",
          "out/drive.txt=drive", "out/evil.txt=evil", "out/root.txt=root", "out/twice.txt=first"}});
}

TEST(LzhExpander, DamageFailsItsMemberOrStopsTheArchive) {
  LzhMember crc_bad = member("CRC.TXT", "crc");
  crc_bad.crc = 0x1234;
  LzhMember unknown = member("NINE.TXT", "nine");
  unknown.method = "-lh9-";
  std::string archive = lzh_archive({crc_bad, unknown, member("GOOD.TXT", "good"), member("LAST.TXT", "last")});
  std::size_t last = lzh_member(crc_bad).size() + lzh_member(unknown).size() + lzh_member(member("GOOD.TXT", "good")).size();
  archive[last + 22] = 'X';  // the last header's checksum fails
  check({"damage", "BAD.LZH", archive, 2,
         "LHA: C:\\BAD.LZH: member 1 (CRC.TXT): CRC is 9794, header says 1234: not written\n"
         "LHA: C:\\BAD.LZH: member 2 (NINE.TXT): method -lh9- is not supported: not decoded\n"
         "LHA: C:\\BAD.LZH: member 4 (XAST.TXT) at offset " + std::to_string(last + 1) +
             ": header checksum is A9, header says 9D\n",
         {"out/", "out/good.txt=good"}});
  check({"no archive", "NOT.LZH", "This is no archive.\n", 3,
         "LHA: C:\\NOT.LZH: not an LZH archive: neither a member header nor the end of the archive\n", {}});
}

TEST(LzhExpander, SelfExtractors) {
  std::string archive = lzh_archive({member("A.TXT", "alpha"), member("SUB\\B.TXT", "bravo")});
  std::string stub("MZ\x4C\x00\x03\x00", 6);  // the image ends at 1100
  stub.resize(1100, '\x90');
  std::string com(1263, '\x90');
  for (const auto& [file, bytes] : {std::pair<std::string, std::string>{"SFX.EXE", stub + archive}, {"SFX.COM", com + archive}})
    check({file.c_str(), file, bytes, 0, "", {"out/", "out/a.txt=alpha", "out/sub/", "out/sub/b.txt=bravo"}});
  check({"an MZ program without an archive", "PROG.EXE", stub, 3,
         "LHA: C:\\PROG.EXE: no LZH archive found in this self-extractor\n", {}});
  exe_test::PeSpec large;
  large.sections = {{0x200, 0x6000}};  // the image ends past the first 16 KiB
  check({"a Windows self-extractor", "SETUP.EXE", exe_test::pe_file(large) + archive, 0, "",
         {"out/", "out/a.txt=alpha", "out/sub/", "out/sub/b.txt=bravo"}});
}

// Archives of other systems' writers: an Amiga comment, an OS-9 header,
// UTF-16 names, a "|" that is part of a name, and a MacLHa member whose
// resource fork is kept beside its data fork.
TEST(LzhExpander, DialectsOfOtherWriters) {
  LzhMember amiga = member(std::string("Amiga.txt\0a comment", 20), "amiga");
  LzhMember os9 = member("os9file", "os9", 2);
  os9.os = 'K';
  os9.os9_short = true;
  os9.header_crc = false;
  os9.extended.emplace_back(0x50, std::string("\x1B\x00", 2));
  LzhMember windows = member("__.txt", "utf-16", 2);
  windows.extended.emplace_back(0x44, std::string("\xE5\x65\x2C\x67.\0t\0x\0t\0", 12));  // 日本.txt
  LzhMember bar = member("a|b.txt", "bar");
  LzhMember mac = member("Read Me", testing::macbinary_file("Read Me", "data fork", "rsrc", 3061195200u), 1);
  mac.os = 'm';
  std::string appledouble("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
  appledouble += std::string(16, '\0') + std::string("\x00\x02", 2);
  appledouble += std::string("\x00\x00\x00\x09\x00\x00\x00\x32\x00\x00\x00\x20", 12);
  appledouble += std::string("\x00\x00\x00\x02\x00\x00\x00\x52\x00\x00\x00\x04", 12);
  appledouble += "TEXTttxt" + std::string("\x01", 1) + std::string(23, '\0') + "rsrc";
  check({"dialects", "DIALECTS.LZH", lzh_archive({amiga, os9, windows, bar, mac}), 0, "",
         {"out/", "out/._Read Me=" + appledouble, "out/Read Me=data fork", "out/amiga.txt=amiga", "out/a|b.txt=bar",
          "out/os9file=os9", "out/\xE6\x97\xA5\xE6\x9C\xAC.txt=utf-16"}});
}

// Real archives with Shift-JIS names: each name arrives whole.
TEST(LzhExpander, ShiftJisNamesOfTheCorpus) {
  const std::string corpus = koldar::testing::corpus_dir();
  struct stat st;
  if (::stat(corpus.c_str(), &st) != 0) GTEST_SKIP() << "corpus not found at " << corpus;
  std::string bytes = read_whole(corpus + "/libarchive/test_read_format_lha_filename_cp932.lzh");
  ASSERT_FALSE(bytes.empty());
  Result inside = run_lha("CP932.LZH", bytes, {"x", "C:\\CP932.LZH", "D:\\OUT\\"}, true);
  EXPECT_EQ(inside.exit_code, 0) << inside.err;
  ASSERT_EQ(inside.tree.size(), 3u);
  EXPECT_EQ(inside.tree[0], "out/");
  EXPECT_EQ(inside.tree[1].substr(0, inside.tree[1].find('=')), "out/\xE6\xBC\xA2\xE5\xAD\x97.txt");  // 漢字.txt
  EXPECT_EQ(inside.tree[2].substr(0, inside.tree[2].find('=')), "out/" HYO_UTF8 ".txt");
}

}  // namespace
}  // namespace koldar

namespace koldar {
namespace {

// jlha stores a tree given as "." with "." as the first directory of every
// name (".\xFFsub\xFF" in a level-2 directory header) and a directory
// member "." for the tree itself: expanded as the tree, with no line and
// exit 0, both ways.
TEST(LzhExpander, ArchiveOfDotMadeByJlha) {
  const std::string jlha = "/usr/bin/jlha";
  if (::access(jlha.c_str(), X_OK) != 0) GTEST_SKIP() << "jlha not found at " << jlha;
  testing::TempDrives scratch("C");
  const std::string src = scratch.host_root('C') + "/src";
  fs::create_directories(src + "/sub");
  testing::write_host(src + "/a.txt", "a\n");
  testing::write_host(src + "/sub/b.txt", "b\n");
  const std::string made = scratch.host_root('C') + "/dot.lzh";
  testing::ProgramResult packed = testing::run_program(jlha, {"a", made, "."}, {}, "", src);
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  const std::string archive = read_whole(made);
  ASSERT_NE(archive.find(std::string("\x02.\xFF", 3)), std::string::npos);
  for (bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "inside" : "started");
    Result r = run_lha("DOT.LZH", archive, {"x", "C:\\DOT.LZH", "D:\\"}, inside);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.tree, (std::vector<std::string>{"a.txt=a\n", "sub/", "sub/b.txt=b\n"}));
  }
}

}  // namespace
}  // namespace koldar
