// Archives made here by jlha at each header level and with each of its
// methods, read back by the reader: every member under its path with the
// source's bytes. jlha once wrote a corrupt member without a word, so lhasa
// reads each archive too and must agree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "expand/lzh/reader.h"
#include "expand/writer/recording_writer_test_util.h"
#include "testing/archive_bytes.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWriter;

const std::string JLHA = "/usr/bin/jlha";
const std::string LHASA = "/usr/bin/lhasa";

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Text that compresses, and bytes that do not.
std::string text_of(std::size_t size) {
  std::string out;
  for (unsigned i = 0; out.size() < size; ++i)
    out += "line " + std::to_string(i) + " of a text that repeats itself with numbers " + std::to_string(i * 7919 % 1000) + "\n";
  out.resize(size);
  return out;
}
std::string noise_of(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// The source tree, relative path. RO.TXT is read-only on the host, but
// jlha records no DOS attribute for it (0x20 at levels 0 and 1, nothing at
// level 2); the archives built byte by byte test the attribute.
// ("/" separated) to contents.
std::map<std::string, std::string> tree() {
  return {
      {"A.TXT", "hello\n"},
      {"EMPTY.DAT", ""},
      {"RO.TXT", "read only\n"},
      {"SUB/TEXT.TXT", text_of(300000)},
      {"SUB/DEEP/NOISE.BIN", noise_of(70000)},
      {"SUB/DEEP/EMPTY2.DAT", ""},
  };
}

std::string joined(const MemberInfo& info) {
  std::string out;
  for (const NameComponent& c : info.path) out += (out.empty() ? "" : "/") + c.bytes;
  return out;
}

TEST(LzhToolsTest, ArchivesOfJlhaAtEachLevelAndMethod) {
  if (::access(JLHA.c_str(), X_OK) != 0) GTEST_SKIP() << "jlha not found at " << JLHA;
  testing::TempDrives drives("C");
  std::string src = drives.host_root('C') + "/src";
  std::map<std::string, std::string> files = tree();
  for (const auto& [path, data] : files) {
    fs::create_directories(fs::path(src + "/" + path).parent_path());
    testing::write_host(src + "/" + path, data, path == "RO.TXT" ? 0444 : 0644);
  }
  struct Case {
    const char* command;
    int level;
    const char* method;  // of the compressed text
  } cases[] = {
      {"a0", 0, "-lh5-"}, {"a1", 1, "-lh5-"}, {"a", 2, "-lh5-"},
      {"a1o6", 1, "-lh6-"}, {"ao7", 2, "-lh7-"}, {"a0z", 0, "-lh0-"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string archive = drives.host_root('C') + "/" + std::to_string(n++) + ".lzh";
    testing::ProgramResult made =
        testing::run_program(JLHA, {c.command, archive, "A.TXT", "EMPTY.DAT", "RO.TXT", "SUB"}, {}, "", src);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    std::string bytes = read_whole(archive);
    ASSERT_GT(bytes.size(), static_cast<std::size_t>(c.level >= 2 ? 26 : 22));
    EXPECT_EQ(bytes[20], c.level);
    MemoryArchiveInput input(bytes);
    RecordingWriter writer;
    read_lzh(input, archive, writer);
    EXPECT_TRUE(writer.problems.empty());
    std::map<std::string, std::string> got;
    std::vector<std::string> dirs;
    for (const testing::RecordedMember& m : writer.members) {
      if (m.info.kind == MEMBER_DIRECTORY) {
        dirs.push_back(joined(m.info));
        continue;
      }
      ASSERT_EQ(m.info.kind, MEMBER_FILE);
      EXPECT_EQ(m.outcome, OUTCOME_OK) << joined(m.info) << ": " << m.why;
      if (joined(m.info) == "SUB/TEXT.TXT") {
        EXPECT_EQ(m.info.method, c.method);
      }
      got[joined(m.info)] = m.data;
    }
    EXPECT_EQ(got, files);
    EXPECT_EQ(dirs, (std::vector<std::string>{"SUB", "SUB/DEEP"}));

    // lhasa agrees on every file.
    if (::access(LHASA.c_str(), X_OK) != 0) continue;
    std::string out = archive + ".out";
    fs::create_directory(out);
    testing::ProgramResult lhasa = testing::run_program(LHASA, {"xw=" + out, archive});
    EXPECT_EQ(lhasa.exit_code, 0) << lhasa.out << lhasa.err;
    for (const auto& [path, data] : files) {
      std::string lower = path;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
      std::string theirs = testing::host_exists(out + "/" + path) ? read_whole(out + "/" + path) : read_whole(out + "/" + lower);
      EXPECT_EQ(theirs, data) << path;
    }
  }
}

}  // namespace
}  // namespace koldar

namespace koldar {
namespace {

// A member whose header claims less packed data than the method needs: the
// decoder stops where its data run out and the member fails as cut short,
// instead of making up the rest of the claimed size.
TEST(LzhToolsTest, PackedDataThatRunOutStopTheDecoder) {
  if (::access(JLHA.c_str(), X_OK) != 0) GTEST_SKIP() << "jlha not found at " << JLHA;
  testing::TempDrives drives("C");
  std::string src = drives.host_root('C') + "/src";
  fs::create_directories(src);
  const std::size_t size = 2000000;
  testing::write_host(src + "/TEXT.TXT", text_of(size));
  std::string archive = drives.host_root('C') + "/t.lzh";
  testing::ProgramResult made = testing::run_program(JLHA, {"a0", archive, "TEXT.TXT"}, {}, "", src);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  std::string bytes = read_whole(archive);
  ASSERT_EQ(bytes.substr(2, 5), "-lh5-");
  std::size_t header = static_cast<unsigned char>(bytes[0]) + 2u;
  std::uint32_t cut = testing::get_le32(bytes, 7) / 4;
  testing::set_le32(bytes, 7, cut);
  unsigned sum = 0;
  for (std::size_t i = 2; i < header; ++i) sum += static_cast<unsigned char>(bytes[i]);
  bytes[1] = static_cast<char>(sum);
  bytes = bytes.substr(0, header + cut) + std::string(1, '\0');
  MemoryArchiveInput input(bytes);
  RecordingWriter writer;
  read_lzh(input, archive, writer);
  EXPECT_TRUE(writer.problems.empty());
  ASSERT_EQ(writer.members.size(), 1u);
  EXPECT_EQ(writer.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(writer.members[0].why.rfind("packed data end too early (", 0), 0u) << writer.members[0].why;
  EXPECT_LT(writer.members[0].data.size(), size / 2);
  // What the data held came out right.
  ASSERT_GT(writer.members[0].data.size(), size / 8);
  EXPECT_EQ(writer.members[0].data.substr(0, size / 8), text_of(size).substr(0, size / 8));
}

}  // namespace
}  // namespace koldar

#include "expand/lzh/test_util.h"

namespace koldar {
namespace {

// Every file under root by its relative path ("/" separated).
std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = read_whole(it->path().string());
  return out;
}

// The dialects of other systems' writers, built byte by byte as
// DIALECTS.md describes them, read by lhasa too: the same files under the
// same names, but where lhasa is known to differ.
TEST(LzhToolsTest, DialectsAgreeWithLhasa) {
  if (::access(LHASA.c_str(), X_OK) != 0) GTEST_SKIP() << "lhasa not found at " << LHASA;
  auto member = [](const std::string& name, const std::string& data, int level) {
    testing::LzhMember m;
    m.level = level;
    m.name = name;
    m.data = data;
    return m;
  };
  testing::LzhMember amiga0 = member(std::string("comment0.txt\0A comment on the file.", 35), "level 0\n", 0);
  testing::LzhMember amiga1 = member(std::string("comment1.txt\0Another.", 21), "level 1\n", 1);
  testing::LzhMember os9 = member("os9file", text_of(5000), 2);
  os9.os = 'K';
  os9.os9_short = true;
  os9.header_crc = false;
  os9.extended.emplace_back(0x50, std::string("\x1B\x00", 2));
  testing::LzhMember bar = member("with|bar.txt", "a bar\n", 0);
  testing::LzhMember mac = member("Data only", testing::macbinary_file("Data only", text_of(3000), "", 3061195200u), 1);
  mac.os = 'm';
  testing::LzhMember forks =
      member("Two forks", testing::macbinary_file("Two forks", std::string(100, 'd'), std::string(100, 'r'), 3061195200u), 1);
  forks.os = 'm';
  testing::LzhMember small_forks = member("Small forks", testing::macbinary_file("Small forks", "data\n", "rsrc", 3061195200u), 1);
  small_forks.os = 'm';
  testing::LzhMember windows = member("__.txt", "named in UTF-16\n", 2);
  windows.extended.emplace_back(0x44, std::string("\xE5\x65\x2C\x67.\0t\0x\0t\0", 12));
  struct Case {
    const char* what;
    testing::LzhMember member;
    // Where lhasa differs from us: the name it writes, or the file of ours
    // it does not write, and why.
    std::string lhasa_name;
    std::string only_ours;
    const char* why;
    bool lhasa_whole = false;  // lhasa writes the member's data whole
  } cases[] = {
      {"Amiga comment, level 0", amiga0, "", "", nullptr},
      {"Amiga comment, level 1", amiga1, "", "", nullptr},
      {"OS-9/68k, two bytes short", os9, "", "", nullptr},
      {"a bar in a name", bar, "", "", nullptr},
      {"MacLHa, the data fork", mac, "", "", nullptr},
      {"MacLHa, both forks", forks, "", "._Two forks", "lhasa leaves the resource fork out without a word"},
      // lhasa's size check leaves out the padding after the data fork: two
      // forks whose lengths past a multiple of 128 add up to 128 or less
      // are no MacBinary to it.
      {"MacLHa, two small forks", small_forks, "", "._Small forks", "lhasa takes it for no MacBinary", true},
      {"UTF-16 name", windows, "__.txt", "", "lhasa 0.3.1 reads no extended header 0x44"},
  };
  testing::TempDrives drives("C");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = testing::lzh_archive({c.member});
    std::string archive = drives.host_root('C') + "/d" + std::to_string(n++) + ".lzh";
    testing::write_host(archive, bytes);
    MemoryArchiveInput input(bytes);
    RecordingWriter writer;
    read_lzh(input, archive, writer);
    EXPECT_TRUE(writer.problems.empty());
    std::map<std::string, std::string> ours;
    for (const testing::RecordedMember& m : writer.members) {
      EXPECT_EQ(m.outcome, OUTCOME_OK) << m.why;
      ours[joined(m.info)] = m.data;
    }
    std::string out = archive + ".out";
    fs::create_directory(out);
    testing::ProgramResult lhasa = testing::run_program(LHASA, {"xw=" + out, archive});
    EXPECT_EQ(lhasa.exit_code, 0) << lhasa.out << lhasa.err;
    std::map<std::string, std::string> theirs = files_under(out);
    if (!c.only_ours.empty()) {
      EXPECT_EQ(ours.erase(c.only_ours), 1u) << c.why;
    }
    if (c.lhasa_whole) {
      ASSERT_EQ(ours.size(), 1u);
      ours.begin()->second = c.member.data;
    }
    if (!c.lhasa_name.empty()) {
      ASSERT_EQ(ours.size(), 1u);
      std::string data = ours.begin()->second;
      ours = {{c.lhasa_name, data}};
    }
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
}  // namespace koldar
