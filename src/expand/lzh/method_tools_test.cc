// The static-Huffman methods against the tools. Members that jlha makes
// with every one of them it writes, of sizes at every boundary of our
// decoder (its input and output blocks, the dictionaries) and of every kind
// from runs to noise, and a randomized round trip: each member decodes here
// byte for byte as lhasa decodes it, and as its source was. The jLHA library behind jlha writes -lh4- too, though the
// program offers only -lh5- to -lh7-: its -lh5- encoder is swapped for the
// library's own -lh4- one (a property the library reads) and the headers
// relabelled. No tool here writes -lhx-: members of the test encoder with
// distances up to its 512 KiB decode as lhasa decodes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "expand/lzh/reader.h"
#include "expand/lzh/test_util.h"
#include "expand/lzh/testing/encoder.h"
#include "expand/lzh/testing/sample_data.h"
#include "expand/writer/recording_writer_test_util.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWriter;
using testing::sample_data;
using testing::SampleKind;
using enum testing::SampleKind;

const std::string JAVA = "/usr/bin/java";
const std::string JLHA_FRONTEND = "/usr/share/java/jlhafrontend.jar";
const std::string LHASA = "/usr/bin/lhasa";

// Relabels every -lh5- member of a level 0 archive as -lh4-, mending
// its header's checksum (the stored ones stay -lh0-).
void relabel_as_lh4(std::string& archive) {
  std::size_t at = 0;
  while (at + 22 <= archive.size() && archive[at] != 0) {
    std::size_t size = static_cast<unsigned char>(archive[at]);
    if (archive.substr(at + 2, 5) == "-lh5-") {
      archive[at + 5] = '4';
      unsigned sum = 0;
      for (std::size_t i = at + 2; i < at + 2 + size; ++i) sum += static_cast<unsigned char>(archive[i]);
      archive[at + 1] = static_cast<char>(sum);
    }
    at += size + 2 + testing::get_le32(archive, at + 7);
  }
}

// Packs the named files of dir (lower-case names) with method at header
// level 0, 1 or 2 into archive; -lh4- at level 0 (the only one whose
// headers have no CRC of their own to mend).
void make_archive(const std::string& method, int level, const std::string& dir, const std::vector<std::string>& names,
                  const std::string& archive) {
  std::vector<std::string> args;
  if (method == "-lh4-")
    args = {"-Dlha.lh5.encoder=LzssOutputStream(PostLh5Encoder(out,-lh4-),HashAndChainedListSearch)", "-jar",
            JLHA_FRONTEND, "a0o5", archive};
  else
    args = {"-jar", JLHA_FRONTEND, "a" + std::to_string(level) + "o" + method.substr(3, 1), archive};
  args.insert(args.end(), names.begin(), names.end());
  testing::ProgramResult made = testing::run_program(JAVA, args, {}, "", dir);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  if (method == "-lh4-") {
    std::string bytes = testing::read_host(archive);
    relabel_as_lh4(bytes);
    testing::write_host(archive, bytes);
  }
}

// Each member as we decode it (name to data), with every member's outcome
// asserted OK.
std::map<std::string, std::string> ours(const std::string& archive) {
  std::string bytes = testing::read_host(archive);
  MemoryArchiveInput input(bytes);
  RecordingWriter writer;
  read_lzh(input, archive, writer);
  EXPECT_TRUE(writer.problems.empty());
  std::map<std::string, std::string> out;
  for (const testing::RecordedMember& m : writer.members) {
    EXPECT_EQ(m.outcome, OUTCOME_OK) << m.info.stored_name << ": " << m.why;
    out[m.info.stored_name] = m.data;
  }
  return out;
}

bool have_tools() { return ::access(JAVA.c_str(), X_OK) == 0 && ::access(JLHA_FRONTEND.c_str(), R_OK) == 0; }

// Makes an archive of files with each method, and compares.
void check_every_method(const testing::TempDrives& drives, const std::map<std::string, std::string>& files, int level) {
  std::string src = drives.host_root('C') + "/src";
  fs::create_directories(src);
  std::vector<std::string> names;
  for (const auto& [name, data] : files) {
    testing::write_host(src + "/" + name, data);
    names.push_back(name);
  }
  bool have_lhasa = ::access(LHASA.c_str(), X_OK) == 0;
  for (const char* method : {"-lh4-", "-lh5-", "-lh6-", "-lh7-"}) {
    SCOPED_TRACE(method);
    std::string archive = drives.host_root('C') + "/" + std::string(method).substr(1, 3) + ".lzh";
    make_archive(method, level, src, names, archive);
    // The compressible members are in the method asked for.
    std::string bytes = testing::read_host(archive);
    EXPECT_NE(bytes.find(method), std::string::npos);
    std::map<std::string, std::string> got = ours(archive);
    ASSERT_EQ(got.size(), files.size());
    std::string out = archive + ".out";
    fs::create_directory(out);
    if (have_lhasa) {
      testing::ProgramResult lhasa = testing::run_program(LHASA, {"xqw=" + out, archive});
      EXPECT_EQ(lhasa.exit_code, 0) << lhasa.out << lhasa.err;
    }
    for (const auto& [name, data] : files) {
      SCOPED_TRACE(name + ", " + std::to_string(data.size()) + " bytes");
      EXPECT_TRUE(got[name] == data) << got[name].size() << " bytes decoded";
      if (have_lhasa) {
        EXPECT_TRUE(testing::read_host(out + "/" + name) == got[name]) << "lhasa decodes it otherwise";
      }
    }
  }
}

TEST(LzhMethodTools, EverySizeAtTheDecodersBoundaries) {
  if (!have_tools()) GTEST_SKIP() << "jlha (java, " << JLHA_FRONTEND << ") not found";
  testing::TempDrives drives("C");
  // 64 KiB: the input block; 256 KiB: the output block; 8, 32 and 64 KiB:
  // the dictionaries.
  const std::size_t sizes[] = {0,     1,     2,     3,     255,   256,    257,    8191,   8192,   8193,
                               32768, 65535, 65536, 65537, 65545, 262143, 262144, 262145, 262408, 1100000};
  std::map<std::string, std::string> files;
  int n = 0;
  for (std::size_t size : sizes) {
    char name[16];
    std::snprintf(name, sizeof name, "s%02d.txt", n);
    files[name] = sample_data(n % 2 == 0 ? SAMPLE_TEXT : SAMPLE_MIXED, size, static_cast<std::uint32_t>(n));
    ++n;
  }
  files["run.dat"] = sample_data(SAMPLE_RUN, 3000000, 1);
  files["letters.dat"] = sample_data(SAMPLE_LETTERS, 300000, 2);
  files["noise.dat"] = sample_data(SAMPLE_NOISE, 70000, 3);
  files["far.dat"] = sample_data(SAMPLE_FAR_REPEATS, 500000, 4);
  check_every_method(drives, files, 1);
}

TEST(LzhMethodTools, RandomizedRoundTrip) {
  if (!have_tools()) GTEST_SKIP() << "jlha (java, " << JLHA_FRONTEND << ") not found";
  // Another seed every run; KOLDAR_LZH_SEED repeats one.
  const char* given = std::getenv("KOLDAR_LZH_SEED");
  std::uint32_t seed = given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device()();
  std::printf("KOLDAR_LZH_SEED=%u\n", seed);
  SCOPED_TRACE("KOLDAR_LZH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  testing::TempDrives drives("C");
  std::map<std::string, std::string> files;
  for (int i = 0; i < 24; ++i) {
    // Mostly small members, some up to 600 KiB.
    std::size_t size = random() % 4 == 0 ? random() % 600000 : random() % 3 == 0 ? random() % 16 : random() % 20000;
    char name[16];
    std::snprintf(name, sizeof name, "r%02d.dat", i);
    files[name] = sample_data(static_cast<SampleKind>(random() % SAMPLE_KINDS), size, static_cast<std::uint32_t>(random()));
  }
  check_every_method(drives, files, static_cast<int>(random() % 3));
}

TEST(LzhMethodTools, LhxMembersAsLhasaDecodesThem) {
  if (::access(LHASA.c_str(), X_OK) != 0) GTEST_SKIP() << "lhasa not found at " << LHASA;
  testing::TempDrives drives("C");
  // Noise repeated 100 KiB, 300 KiB and (all but) 512 KiB later, text
  // between.
  std::string noise = sample_data(SAMPLE_NOISE, 4096, 9);
  std::string data = noise + sample_data(SAMPLE_TEXT, 100 * 1024, 1) + noise + sample_data(SAMPLE_LETTERS, 200 * 1024, 2) + noise;
  data += sample_data(SAMPLE_MIXED, 512 * 1024 - data.size(), 3) + noise + sample_data(SAMPLE_FAR_REPEATS, 300000, 4);
  std::vector<testing::LzhMember> members;
  for (std::size_t size : {std::size_t{1}, std::size_t{3000}, data.size()}) {
    testing::LzhMember m;
    m.level = 2;
    m.method = "-lhx-";
    m.name = "x" + std::to_string(size) + ".dat";
    m.data = data.substr(data.size() - size);
    testing::LzhEncodeOptions options;
    options.max_chain = 4096;
    m.packed = testing::lzh_encode(*lzh_static_method("-lhx-"), m.data, options);
    members.push_back(m);
  }
  std::string archive = drives.host_root('C') + "/lhx.lzh";
  testing::write_host(archive, testing::lzh_archive(members));
  std::string out = drives.host_root('C') + "/out";
  fs::create_directory(out);
  testing::ProgramResult lhasa = testing::run_program(LHASA, {"xqw=" + out, archive});
  EXPECT_EQ(lhasa.exit_code, 0) << lhasa.out << lhasa.err;
  std::map<std::string, std::string> got = ours(archive);
  for (const testing::LzhMember& m : members) {
    SCOPED_TRACE(m.name);
    EXPECT_TRUE(testing::read_host(out + "/" + m.name) == m.data) << "lhasa decodes it otherwise";
    EXPECT_TRUE(got[m.name] == m.data);
  }
}

}  // namespace
}  // namespace koldar
