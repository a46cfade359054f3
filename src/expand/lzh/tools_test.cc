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
  std::uint32_t packed = 0;
  for (int i = 3; i >= 0; --i) packed = packed << 8 | static_cast<unsigned char>(bytes[7 + i]);
  std::uint32_t cut = packed / 4;
  for (int i = 0; i < 4; ++i) bytes[7 + i] = static_cast<char>(cut >> (8 * i));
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
