// The ZIP reader on real archives: the DOS-made ones of the corpus, and
// those that zip and Python's zipfile make here, each compared with what
// unzip extracts where unzip can.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expand/writer/recording_writer_test_util.h"
#include "expand/zip/reader.h"
#include "expand/zip/test_util.h"
#include "testing/corpus.h"
#include "testing/host_files.h"
#include "testing/scratch_dir.h"

namespace koldar {
namespace {

using testing::read_host;
using testing::RecordingWriter;
using zip_testing::run_host;
using testing::write_host;

using testing::corpus_file;

RecordingWriter read_archive(const std::string& host_path) {
  std::string data = read_host(host_path);
  MemoryArchiveInput input(data);
  RecordingWriter writer;
  read_zip(input, "A.ZIP", writer);
  return writer;
}

std::string problems(const RecordingWriter& w) {
  std::string out;
  for (const auto& p : w.problems) out += std::to_string(p.member) + ": " + p.text + "\n";
  for (const auto& m : w.members)
    if (m.ended && m.outcome != OUTCOME_OK) out += m.info.stored_name + ": " + m.why + "\n";
  return out;
}

// The data of every file member, in the order of the central directory: what
// `unzip -p` writes.
std::string all_files(const RecordingWriter& w) {
  std::string out;
  for (const auto& m : w.members)
    if (m.info.kind == MEMBER_FILE) out += m.data;
  return out;
}

std::string unzip_p(const std::string& path) {
  std::string out;
  int code = run_host({"unzip", "-p", path}, &out);
  EXPECT_TRUE(code == 0 || code == 1) << path << " " << code;  // 1: a warning (a stub before the archive)
  return out;
}

std::string member_data(const RecordingWriter& w, const std::string& name) {
  for (const auto& m : w.members)
    if (m.info.stored_name == name) return m.data;
  ADD_FAILURE() << "no member " << name;
  return {};
}

class TempDir : public testing::ScratchDir {
 public:
  TempDir() : ScratchDir("koldar-zip") {}
};

struct CorpusCase {
  const char* file;
  std::size_t members;
  bool unzip_decodes;  // Debian's unzip has no reduce
  const char* problems = "";
};

TEST(ZipCorpus, EveryMemberDecodesAndMatchesUnzip) {
  KOLDAR_REQUIRE_CORPUS();
  const CorpusCase cases[] = {
      {"commons-compress/SHRUNK.ZIP", 2, true},
      {"commons-compress/imploding-4Kdict-2trees.zip", 1, true},
      {"commons-compress/imploding-8Kdict-3trees.zip", 1, true},
      {"sharpcompress/Zip.shrink.zip", 3, true},
      {"sharpcompress/Zip.implode.zip", 3, true},
      {"sharpcompress/Zip.reduce1.zip", 3, false},
      {"sharpcompress/Zip.reduce4.zip", 3, false},
      {"libarchive/test_read_format_zip_filename_cp932.zip", 2, true},
      // 1024 bytes of noise before the archive, no MZ program.
      {"libarchive/test_read_format_zip_sfx", 2, true,
       "0: 1024 bytes before the start of the archive are no part of it\n"},
  };
  for (const CorpusCase& c : cases) {
    std::string path = corpus_file(c.file);
    RecordingWriter w = read_archive(path);
    EXPECT_EQ(problems(w), c.problems) << c.file;
    EXPECT_EQ(w.members.size(), c.members) << c.file;
    for (const auto& m : w.members) EXPECT_TRUE(m.ended && m.outcome == OUTCOME_OK) << c.file << " " << m.info.stored_name;
    if (c.unzip_decodes) {
      EXPECT_TRUE(all_files(w) == unzip_p(path)) << c.file;
    }
  }
}

TEST(ZipCorpus, ReducedMembersEqualTheShrunkOnes) {
  // The sharpcompress archives hold the same three files with each method;
  // unzip cannot expand reduce, so the shrunk and stored copies (checked
  // against unzip above) are the reference.
  KOLDAR_REQUIRE_CORPUS();
  RecordingWriter shrunk = read_archive(corpus_file("sharpcompress/Zip.shrink.zip"));
  for (const char* file : {"sharpcompress/Zip.reduce1.zip", "sharpcompress/Zip.reduce4.zip"}) {
    RecordingWriter reduced = read_archive(corpus_file(file));
    for (const char* name : {"TECT.TXT", "TEST.EXE", "TEST.JPG"})
      EXPECT_TRUE(member_data(reduced, name) == member_data(shrunk, name)) << file << " " << name;
    ASSERT_EQ(reduced.members.size(), 3u);
    EXPECT_EQ(reduced.members[1].info.method, std::string("reduced (factor ") + file[24] + ")");
  }
}

TEST(ZipCorpus, ShiftJisNamesKeepTheirBackslashByte) {
  KOLDAR_REQUIRE_CORPUS();
  RecordingWriter w = read_archive(corpus_file("libarchive/test_read_format_zip_filename_cp932.zip"));
  ASSERT_EQ(w.members.size(), 2u);
  // 表だよ/一覧表.txt: 表 is 95 5C in the archive, read as the UTF-8 it is.
  ASSERT_EQ(w.members[0].info.path.size(), 2u);
  EXPECT_EQ(w.members[0].info.path[0].bytes, "\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88");
  EXPECT_EQ(w.members[0].info.path[1].bytes, "\xE4\xB8\x80\xE8\xA6\xA7\xE8\xA1\xA8.txt");
  EXPECT_TRUE(w.members[0].info.path[1].utf8);
}

// Files of every kind of content for the tools to pack.
void make_tree(const TempDir& dir) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the text\r\n";
  std::string binary;
  std::uint32_t x = 7;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1664525 + 1013904223;
    binary += static_cast<char>(x >> 24);
  }
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "src/SUB").c_str(), 0755);
  write_host(dir / "src/TEXT.TXT", text);
  write_host(dir / "src/RANDOM.BIN", binary);
  write_host(dir / "src/EMPTY.TXT", "");
  write_host(dir / "src/SUB/README", "read me\n");
}

void expect_like_unzip(const std::string& path, std::size_t files) {
  RecordingWriter w = read_archive(path);
  EXPECT_EQ(problems(w), "") << path;
  std::size_t count = 0;
  for (const auto& m : w.members)
    if (m.info.kind == MEMBER_FILE) ++count;
  EXPECT_EQ(count, files) << path;
  EXPECT_TRUE(all_files(w) == unzip_p(path)) << path;
}

TEST(ZipTools, ArchivesMadeByZip) {
  TempDir dir;
  make_tree(dir);
  std::string src = dir / "src";
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"stored.zip", {"-0"}},
      {"deflated.zip", {"-9"}},
      {"fast.zip", {"-1"}},
      {"descriptors.zip", {"-fd"}},
      {"zip64.zip", {"-fz"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"zip", "-q", "-r"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(dir / c.name);
    argv.push_back(".");
    ASSERT_EQ(run_host(argv, nullptr, src), 0) << c.name;
    expect_like_unzip(dir / c.name, 4);
    RecordingWriter w = read_archive(dir / c.name);
    EXPECT_EQ(member_data(w, "SUB/README"), "read me\n") << c.name;
    bool directory = false;
    for (const auto& m : w.members) directory = directory || (m.info.kind == MEMBER_DIRECTORY && m.info.stored_name == "SUB/");
    EXPECT_TRUE(directory) << c.name;
  }
}

TEST(ZipTools, DataDescriptorsFromAPipeAndAComment) {
  TempDir dir;
  make_tree(dir);
  // zip reads standard input as the member "-", streaming: sizes and CRC
  // come after the data.
  std::string out;
  ASSERT_EQ(run_host({"sh", "-c", "cat src/TEXT.TXT | zip -q piped.zip -", }, &out, dir.path()), 0);
  expect_like_unzip(dir / "piped.zip", 1);
  RecordingWriter w = read_archive(dir / "piped.zip");
  EXPECT_TRUE(member_data(w, "-") == read_host(dir / "src/TEXT.TXT"));
  ASSERT_EQ(run_host({"sh", "-c", "cat src/TEXT.TXT | zip -q -fz- piped32.zip -"}, &out, dir.path()), 0);
  expect_like_unzip(dir / "piped32.zip", 1);

  ASSERT_EQ(run_host({"sh", "-c", "cd src && zip -q ../commented.zip TEXT.TXT && printf 'Files of the month\\n' | zip -q -z ../commented.zip"},
                     &out, dir.path()),
            0);
  expect_like_unzip(dir / "commented.zip", 1);
  w = read_archive(dir / "commented.zip");
  EXPECT_EQ(w.remarks, std::vector<std::string>({"Files of the month"}));
}

TEST(ZipTools, SelfExtractorsBeforeAndAfterZipA) {
  TempDir dir;
  make_tree(dir);
  std::string out;
  ASSERT_EQ(run_host({"zip", "-q", "-r", dir / "plain.zip", "."}, nullptr, dir / "src"), 0);
  std::string stub = "MZ" + std::string(5000, '\xCC');
  write_host(dir / "raw.exe", stub + read_host(dir / "plain.zip"));
  write_host(dir / "adjusted.exe", stub + read_host(dir / "plain.zip"));
  ASSERT_EQ(run_host({"zip", "-q", "-A", dir / "adjusted.exe"}), 0);
  // raw.exe counts its offsets from the archive's start, adjusted.exe from
  // the file's.
  EXPECT_NE(read_host(dir / "raw.exe"), read_host(dir / "adjusted.exe"));
  for (const char* name : {"raw.exe", "adjusted.exe"}) {
    RecordingWriter w = read_archive(dir / name);
    EXPECT_EQ(problems(w), "") << name;
    EXPECT_TRUE(all_files(w) == unzip_p(dir / "plain.zip")) << name;
    ASSERT_FALSE(w.members.empty());
    EXPECT_GE(w.members[0].info.header_offset, stub.size());
  }
}

TEST(ZipTools, Deflate64ArchivesMadeBy7zip) {
  if (run_host({"sh", "-c", "command -v 7zz"}) != 0) GTEST_SKIP() << "needs 7zz (Debian package 7zip)";
  TempDir dir;
  // Matches reaching back past 32 KiB (a 40000-byte block four times) and
  // long ones, which only deflate64 codes.
  std::string block;
  std::uint32_t x = 5;
  while (block.size() < 40000) {
    x = x * 1664525 + 1013904223;
    block += static_cast<char>('a' + (x >> 28));
  }
  mkdir((dir / "src").c_str(), 0755);
  write_host(dir / "src/REPEAT.TXT", block + block + block + block);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of some text\r\n";
  write_host(dir / "src/TEXT.TXT", text);
  write_host(dir / "src/AAAA.TXT", std::string(200000, 'a'));
  ASSERT_EQ(run_host({"7zz", "a", "-bd", "-tzip", "-mm=Deflate64", "-mx=9", dir / "d64.zip", "REPEAT.TXT", "TEXT.TXT",
                      "AAAA.TXT"},
                     nullptr, dir / "src"),
            0);
  RecordingWriter w = read_archive(dir / "d64.zip");
  ASSERT_EQ(w.members.size(), 3u);
  for (const auto& m : w.members) EXPECT_EQ(m.info.method, "deflate64") << m.info.stored_name;
  expect_like_unzip(dir / "d64.zip", 3);
  EXPECT_TRUE(member_data(w, "REPEAT.TXT") == block + block + block + block);
}

TEST(ZipTools, ArchivesMadeByPythonZipfile) {
  TempDir dir;
  // ZIP64 records and fields for every size and offset (the limit lowered
  // so that no test needs 4 GiB), UTF-8 names, a directory, a link.
  const char* script = R"(
import sys, zipfile
zipfile.ZIP64_LIMIT = 10
zipfile.ZIP_FILECOUNT_LIMIT = 1
path = sys.argv[1]
with zipfile.ZipFile(path, 'w', compression=zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    z.writestr('plain.txt', 'plain text ' * 100)
    with z.open('forced.bin', 'w', force_zip64=True) as f:
        f.write(bytes(range(256)) * 40)
    z.writestr('\u8868/\u540d\u524d.txt', 'utf-8 name')
    z.writestr('dir/', '')
    info = zipfile.ZipInfo('link')
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    z.writestr(info, 'plain.txt')
    z.writestr(zipfile.ZipInfo('stored.txt'), 'stored ' * 20)
)";
  write_host(dir / "make.py", script);
  ASSERT_EQ(run_host({"/usr/bin/python3", dir / "make.py", dir / "py.zip"}), 0);
  std::string data = read_host(dir / "py.zip");
  EXPECT_NE(data.find("PK\x06\x06"), std::string::npos);  // a ZIP64 end record
  RecordingWriter w = read_archive(dir / "py.zip");
  EXPECT_EQ(problems(w), "");
  ASSERT_EQ(w.members.size(), 6u);
  EXPECT_EQ(member_data(w, "plain.txt").size(), 1100u);
  EXPECT_EQ(member_data(w, "forced.bin").size(), 10240u);
  EXPECT_EQ(w.members[2].info.path[0].bytes, "\xE8\xA1\xA8");
  EXPECT_TRUE(w.members[2].info.path[0].utf8);
  EXPECT_EQ(member_data(w, "\xE8\xA1\xA8/\xE5\x90\x8D\xE5\x89\x8D.txt"), "utf-8 name");
  EXPECT_EQ(w.members[3].info.kind, MEMBER_DIRECTORY);
  EXPECT_EQ(w.members[4].info.kind, MEMBER_LINK);
  EXPECT_EQ(w.members[4].info.link_target, "plain.txt");
  EXPECT_EQ(member_data(w, "stored.txt").size(), 140u);

  // Behind a stub whose length no offset counts (the ZIP64 end record's
  // offset too): found right before its locator, every member the same.
  write_host(dir / "stub.exe", "MZ" + std::string(777, '\0') + data);
  RecordingWriter shifted = read_archive(dir / "stub.exe");
  EXPECT_EQ(problems(shifted), "");
  ASSERT_EQ(shifted.members.size(), 6u);
  EXPECT_TRUE(all_files(shifted) == all_files(w));
  EXPECT_EQ(shifted.members[0].info.header_offset, 779u);
}

}  // namespace
}  // namespace koldar

#include "unsfx/exe_test_util.h"

namespace koldar {
namespace {

// PKSFX for Windows and WinZip's self-extractors put the archive after a
// PE or NE image, past 16 KiB: the archive is read as behind any stub,
// with its offsets counted from the file's start (zip -A) or from its own.
TEST(ZipTools, WindowsSelfExtractors) {
  TempDir dir;
  make_tree(dir);
  ASSERT_EQ(run_host({"zip", "-q", "-r", dir / "plain.zip", "."}, nullptr, dir / "src"), 0);
  exe_test::PeSpec pe;
  pe.sections = {{0x200, 0x5000}};
  exe_test::NeSpec ne;
  ne.segments = {{0x400, 0x4000}};
  for (const std::string& image : {exe_test::pe_file(pe), exe_test::ne_file(ne)}) {
    ASSERT_GT(image.size(), 16384u);
    write_host(dir / "setup.exe", image + read_host(dir / "plain.zip"));
    for (bool adjusted : {false, true}) {
      if (adjusted) {
        ASSERT_EQ(run_host({"zip", "-q", "-A", dir / "setup.exe"}), 0);
      }
      RecordingWriter w = read_archive(dir / "setup.exe");
      EXPECT_EQ(problems(w), "");
      EXPECT_TRUE(all_files(w) == unzip_p(dir / "plain.zip"));
      ASSERT_FALSE(w.members.empty());
      EXPECT_EQ(w.members[0].info.header_offset, image.size());
    }
  }
}

}  // namespace
}  // namespace koldar
