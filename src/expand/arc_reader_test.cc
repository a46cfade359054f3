#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expand/arc_test_util.h"
#include "expand/codec.h"
#include "expand/formats.h"
#include "expand/recording_writer_test_util.h"

namespace koldar {
namespace {

using testing::arc_member;
using testing::pak_record;
using testing::RecordingWriter;
using testing::run_host;

const std::string CORPUS = KOLDAR_SHARED_DIR "/corpus";

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool corpus_present() { return !read_whole(CORPUS + "/unarc-rs/LICENSE").empty(); }

[[maybe_unused]] std::uint16_t crc_of(const std::string& s) {
  return crc16_arc(0, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

RecordingWriter read_bytes(const std::string& bytes, const std::string& path = "A.ARC") {
  RecordingWriter writer;
  MemoryArchiveInput input(bytes);
  read_arc(input, path, writer);
  return writer;
}

struct CorpusCase {
  const char* file;
  std::vector<std::string> names;
  std::vector<std::string> methods;
};

TEST(ArcCorpusTest, EveryMemberOfTheRealArchivesDecodesAndMatchesNomarch) {
  if (!corpus_present()) GTEST_SKIP() << "corpus not found at " << CORPUS;
  const CorpusCase cases[] = {
      {"sharpcompress/Arc.uncompressed.arc", {"TECT.TXT", "TEST.EXE", "TEST.JPG"}, {}},
      {"sharpcompress/Arc.squeezed.arc", {"TECT.TXT", "TEST.EXE", "TEST.JPG"}, {}},
      {"sharpcompress/Arc.crunched.arc", {"TECT.TXT", "TEST.EXE", "TEST.JPG"}, {}},
      {"sharpcompress/Arc.squashed.arc", {"TECT.TXT", "TEST.EXE", "TEST.JPG"}, {"squashed", "crunched", "packed"}},
  };
  for (const CorpusCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = CORPUS + "/" + c.file;
    RecordingWriter w = read_bytes(read_whole(path));
    EXPECT_TRUE(w.problems.empty());
    ASSERT_EQ(w.members.size(), c.names.size());
    std::string all;
    for (std::size_t i = 0; i < w.members.size(); ++i) {
      const testing::RecordedMember& m = w.members[i];
      EXPECT_EQ(m.info.stored_name, c.names[i]);
      EXPECT_TRUE(m.ended);
      EXPECT_EQ(m.outcome, OUTCOME_OK) << m.why;
      EXPECT_EQ(m.data.size(), *m.info.size);
      if (!c.methods.empty()) {
        EXPECT_EQ(m.info.method, c.methods[i]);
      }
      all += m.data;
    }
    testing::HostRun oracle = run_host({"nomarch", "-p", path});
    if (oracle.exit_code != 0) {
      ADD_FAILURE() << "nomarch cannot be run";
      continue;
    }
    EXPECT_TRUE(all == oracle.out) << "differs from nomarch";
  }
}

TEST(ArcCorpusTest, UnarcFilesGiveTheLicenceAndTheBadCrcFails) {
  if (!corpus_present()) GTEST_SKIP() << "corpus not found at " << CORPUS;
  const std::string licence = read_whole(CORPUS + "/unarc-rs/LICENSE");
  ASSERT_EQ(licence.size(), 11357u);
  const std::pair<const char*, const char*> good[] = {
      {"store.arc", "stored"}, {"crunch.arc", "crunched"}, {"license.pak", "distilled"}, {"license_crushed.pak", "crushed"}};
  for (const auto& [file, method] : good) {
    SCOPED_TRACE(file);
    RecordingWriter w = read_bytes(read_whole(CORPUS + "/unarc-rs/" + file));
    EXPECT_TRUE(w.problems.empty()) << (w.problems.empty() ? "" : w.problems[0].text);
    ASSERT_EQ(w.members.size(), 1u);
    EXPECT_EQ(w.members[0].info.method, method);
    EXPECT_EQ(w.members[0].outcome, OUTCOME_OK) << w.members[0].why;
    EXPECT_TRUE(w.members[0].data == licence);
  }
  RecordingWriter bad = read_bytes(read_whole(CORPUS + "/unarc-rs/wrongcrc16.arc"));
  ASSERT_EQ(bad.members.size(), 1u);
  EXPECT_EQ(bad.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(bad.worst(), PROBLEM_DAMAGED);
}

}  // namespace
}  // namespace koldar
