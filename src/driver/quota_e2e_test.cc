// Runs onto a drive with free=N, a quota of N bytes for every write through
// the host layer: our expanders, /COPY and the converter find the disk full
// where N runs out, in the middle of a member or file as between two, and
// leave nothing half-written.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/host_files.h"
#include "testing/temp_drives.h"
#include "unsfx/unsfx_test_util.h"

namespace koldar {
namespace {

using testing::read_host;
using testing::write_host;
using unsfx_test::have_tool;
using unsfx_test::sh;

const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";

// Bytes that do not compress, so a member's size is its stored size too.
std::string noise(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    byte = static_cast<char>(x);
  }
  return bytes;
}

// The regular files below a host directory with their sizes, sorted.
std::string files_of(const std::string& host) {
  std::string listing;
  FILE* find = popen(("cd '" + host + "' 2>/dev/null && find . -type f -printf '%P %s\\n' | sort").c_str(), "r");
  if (find == nullptr) return "<no find>";
  char line[4096];
  while (std::fgets(line, sizeof line, find) != nullptr) listing += line;
  pclose(find);
  return listing;
}

class QuotaRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    sh("mkdir -p '" + c("src") + "' '" + stage() + "'");
    write_host(stage() + "/a.txt", noise(3000, 1));
    write_host(stage() + "/b.txt", noise(3000, 2));
    write_host(stage() + "/c.txt", noise(1000, 3));
  }
  std::string c(const std::string& relative) const { return drives_.host_root('C') + "/" + relative; }
  std::string d(const std::string& relative) const { return drives_.host_root('D') + "/" + relative; }
  std::string stage() const { return drives_.root() + "/stage"; }
  std::vector<std::string> env(std::uint64_t quota) const {
    return {"VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D') + ",free=" +
                std::to_string(quota),
            "VENTIS_CONSOLE=sjis"};
  }
  testing::ProgramResult koldar(std::uint64_t quota, const std::vector<std::string>& args) {
    return testing::run_program("koldar", args, env(quota), "", drives_.host_root('C'));
  }

  testing::TempDrives drives_{"CD"};
};

// A, B (3000 bytes each) and C (1000): a member the space left cannot hold
// is not written, whether N runs out inside it or just before it, and one
// that fits after it still is.
TEST_F(QuotaRuns, OurExpandersFindTheDiskFullWhereTheQuotaEnds) {
  if (!have_tool("zip")) GTEST_SKIP() << "needs zip (Debian package zip)";
  ASSERT_TRUE(sh("cd '" + stage() + "' && zip -q -X -0 '" + c("src/abc.zip") + "' a.txt b.txt c.txt"));
  const std::string b_full = "PKUNZIP: C:\\SRC\\ABC.ZIP: member 2 (b.txt): the disk is full: not written\n";
  const std::string a_full = "PKUNZIP: C:\\SRC\\ABC.ZIP: member 1 (a.txt): the disk is full: not written\n";
  const std::string c_full = "PKUNZIP: C:\\SRC\\ABC.ZIP: member 3 (c.txt): the disk is full: not written\n";
  const struct {
    std::uint64_t quota;
    std::string err, files;
  } rows[] = {
      {7000, "", "a.txt 3000\nb.txt 3000\nc.txt 1000\n"},
      {5000, b_full + FORCED_STOP, "a.txt 3000\nc.txt 1000\n"},   // runs out inside B
      {6999, c_full + FORCED_STOP, "a.txt 3000\nb.txt 3000\n"},   // C needs a byte more than is left
      {6000, c_full + FORCED_STOP, "a.txt 3000\nb.txt 3000\n"},   // runs out between B and C
      {3000, b_full + c_full + FORCED_STOP, "a.txt 3000\n"},      // A takes it all
      {2000, a_full + b_full + FORCED_STOP, "c.txt 1000\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.quota);
    sh("rm -rf '" + d("out") + "'");
    const testing::ProgramResult run = koldar(row.quota, {"/NOQUIET", "C:\\SRC", "D:\\OUT"});
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(run.exit_code, row.err.empty() ? 0 : 1);
    EXPECT_EQ(files_of(d("out/src")), row.files);
  }
  // B replacing a file that holds its first half: the difference comes in
  // the middle of the member, and the space ends in the middle of the
  // writing. The old file stays whole.
  sh("rm -rf '" + d("out") + "' && mkdir -p '" + d("out") + "'");
  const std::string old_b = noise(3000, 2).substr(0, 1500) + std::string(1500, 'o');
  write_host(d("out/b.txt"), old_b);
  const testing::ProgramResult replaced = testing::run_program(
      std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/PKUNZIP", {"-o", "C:\\SRC\\ABC.ZIP", "D:\\OUT\\"}, env(5000), "",
      drives_.host_root('C'));
  EXPECT_EQ(replaced.err, b_full);
  EXPECT_EQ(replaced.exit_code, 1);
  EXPECT_EQ(read_host(d("out/b.txt")), old_b);
  EXPECT_EQ(files_of(d("out")), "a.txt 3000\nb.txt 3000\nc.txt 1000\n");
}

TEST_F(QuotaRuns, CopiesStopShortWhereTheQuotaEnds) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) sh("cp '" + stage() + "/" + name + "' '" + c("src") + "'");
  const std::string b_short =
      "KOLDAR: C:\\SRC\\B.TXT: not copied to D:\\OUT\\SRC\\B.TXT: the copy stopped short (disk full?)\n" + FORCED_STOP;
  const struct {
    std::uint64_t quota;
    std::string err, files;
  } rows[] = {
      {7000, "", "a.txt 3000\nb.txt 3000\nc.txt 1000\n"},
      {4500, b_short, "a.txt 3000\n"},  // runs out in the middle of B
      {3000, b_short, "a.txt 3000\n"},  // A takes it all
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.quota);
    sh("rm -rf '" + d("out") + "'");
    const testing::ProgramResult run = koldar(row.quota, {"/NOQUIET", "/COPY", "C:\\SRC", "D:\\OUT"});
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(run.exit_code, row.err.empty() ? 0 : 1);
    EXPECT_EQ(files_of(d("out/src")), row.files);
  }
}

TEST_F(QuotaRuns, TheConverterFindsTheDiskFullWhereTheQuotaEnds) {
  const std::string archive = unsfx_test::lzh_member("-lh0-", "A.TXT", noise(4000, 4)) + '\0';
  drives_.write_file('C', "src/foo.exe", unsfx_test::mz_stub(1024) + archive);
  sh("mkdir -p '" + d("out") + "'");
  const struct {
    std::uint64_t quota;
    int exit_code;
    std::string out, files;
  } rows[] = {
      {archive.size(), 0, "", "foo.lzh " + std::to_string(archive.size()) + "\n"},
      {archive.size() - 1, 3, "file write error.\n", ""},  // the last byte finds the disk full
      {1000, 3, "file write error.\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.quota);
    sh("rm -f '" + d("out") + "'/*");
    const testing::ProgramResult run = testing::run_program("unsfx", {"C:\\SRC\\FOO.EXE", "D:\\OUT\\"}, env(row.quota));
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.exit_code, row.exit_code);
    EXPECT_EQ(files_of(d("out")), row.files);
  }
}

// The programs koldar starts (the converter, an expander found through
// VENTIS_ADAPTERS) write onto the same disk: what koldar wrote before them
// and what they wrote before it is gone from it for all.
TEST_F(QuotaRuns, ProgramsStartedWriteOntoTheSameDisk) {
  if (!have_tool("zip")) GTEST_SKIP() << "needs zip (Debian package zip)";
  ASSERT_TRUE(sh("cd '" + stage() + "' && zip -q -X -0 '" + c("src/a.zip") + "' a.txt && zip -q -X -0 '" +
                 c("src/b.zip") + "' b.txt"));
  const std::string adapters = drives_.root() + "/adapters";
  sh("mkdir -p '" + adapters + "'");
  write_host(adapters + "/PKUNZIP",
             "#!/bin/sh\nexec '" + std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/PKUNZIP' \"$@\"\n");
  ASSERT_EQ(chmod((adapters + "/PKUNZIP").c_str(), 0755), 0);
  std::vector<std::string> through_adapters = env(5000);
  through_adapters.push_back("VENTIS_ADAPTERS=" + adapters);
  const testing::ProgramResult expanded =
      testing::run_program("koldar", {"/NOQUIET", "C:\\SRC", "D:\\OUT"}, through_adapters, "", drives_.host_root('C'));
  EXPECT_EQ(expanded.err, "PKUNZIP: C:\\SRC\\B.ZIP: member 1 (b.txt): the disk is full: not written\n" + FORCED_STOP);
  EXPECT_EQ(expanded.exit_code, 1);
  EXPECT_EQ(files_of(d("out/src")), "a.txt 3000\n");

  // A.ZIP by koldar itself, then the converter's FOO.ZIP of 4000 bytes and more.
  sh("rm -rf '" + d("out") + "' '" + c("src/b.zip") + "'");
  const std::string archive = unsfx_test::lzh_member("-lh0-", "F.TXT", noise(4000, 4)) + '\0';
  drives_.write_file('C', "src/foo.exe", unsfx_test::mz_stub(1024) + archive);
  const testing::ProgramResult converted = koldar(5000, {"/NOQUIET", "/UNSFX", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(converted.out, "file write error.\nKOLDAR Success Completions.\n");
  EXPECT_EQ(converted.err, "UNSFX: C:\\SRC\\FOO.EXE: the converted archive cannot be written; not converted\n" +
                               FORCED_STOP);
  EXPECT_EQ(converted.exit_code, 1);
  EXPECT_EQ(files_of(d("out/src")), "a.txt 3000\n");
}

}  // namespace
}  // namespace koldar
