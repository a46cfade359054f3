// The reader's decoding of members: the static-Huffman methods through our
// decoder, kept from member to member and from archive to archive, and the
// older methods through liblhasa, each member's CRC checked once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expand/lzh/reader.h"
#include "expand/lzh/test_util.h"
#include "expand/lzh/testing/encoder.h"
#include "expand/lzh/testing/sample_data.h"
#include "expand/writer/recording_writer_test_util.h"
#include "testing/corpus.h"
#include "testing/host_files.h"

namespace koldar {
namespace {

using testing::LzhBitWriter;
using testing::LzhMember;
using testing::RecordingWriter;
using testing::sample_data;
using enum testing::SampleKind;

LzhMember packed_member(const char* method, const std::string& name, const std::string& data, int level = 1) {
  LzhMember m;
  m.level = level;
  m.method = method;
  m.name = name;
  m.data = data;
  m.packed = testing::lzh_encode(*lzh_static_method(method), data);
  return m;
}

void expand(const std::string& archive, RecordingWriter& writer) {
  MemoryArchiveInput input(archive);
  read_lzh(input, "C:\\A.LZH", writer);
}

TEST(LzhReaderDecodingTest, MembersOfEveryMethodInTurnAndDamageBetween) {
  // 'a', then 10 bytes from 2 back: before the first byte.
  LzhBitWriter bad;
  bad.put(2, 16), bad.put(4, 5), bad.put_length(0), bad.put_length(0), bad.put_length(1), bad.put(0, 2),
      bad.put_length(1);
  bad.put(264, 9), bad.put(0, 1), bad.put(77, 9), bad.put(1, 1), bad.put(0, 1), bad.put(145, 9), bad.put(1, 1);
  bad.put(0, 4), bad.put(1, 4), bad.put(0, 1), bad.put(1, 1);
  LzhMember damaged;
  damaged.method = "-lh5-";
  damaged.name = "BAD.TXT";
  damaged.data = std::string(11, 'a');
  damaged.packed = bad.bytes();

  std::vector<LzhMember> members = {
      packed_member("-lhx-", "A.TXT", sample_data(SAMPLE_TEXT, 700000, 1), 2),
      packed_member("-lh5-", "B.TXT", sample_data(SAMPLE_TEXT, 90000, 2)),
      damaged,
      packed_member("-lh7-", "C.TXT", sample_data(SAMPLE_TEXT, 300000, 3), 0),
      packed_member("-lh4-", "D.TXT", sample_data(SAMPLE_TEXT, 5000, 4)),
      packed_member("-lh6-", "E.TXT", "", 2),
      packed_member("-lh6-", "F.TXT", "z"),
  };
  // A CRC that is not the data's: the member decodes and fails its check.
  members.back().crc = 0x1234;
  std::string archive = testing::lzh_archive(members);
  // The same archive twice: the second read finds the decoder as the first
  // one left it.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RecordingWriter writer;
    expand(archive, writer);
    EXPECT_TRUE(writer.problems.empty());
    ASSERT_EQ(writer.members.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      const testing::RecordedMember& m = writer.members[i];
      SCOPED_TRACE(members[i].name);
      if (members[i].name == "BAD.TXT") {
        EXPECT_EQ(m.outcome, OUTCOME_BAD_DATA);
        EXPECT_EQ(m.why, "packed data are damaged (1 of 11 bytes)");
      } else if (members[i].name == "F.TXT") {
        EXPECT_EQ(m.outcome, OUTCOME_BAD_DATA);
        char expected[48];
        std::snprintf(expected, sizeof expected, "CRC is %04X, header says 1234", testing::lzh_crc_of("z"));
        EXPECT_EQ(m.why, expected);
      } else {
        EXPECT_EQ(m.outcome, OUTCOME_OK) << m.why;
        EXPECT_TRUE(m.data == members[i].data);
      }
    }
  }
}

TEST(LzhReaderDecodingTest, LiblhasasMembersAreCheckedByItsCrc) {
  KOLDAR_REQUIRE_CORPUS();
  // A real -lh1- member with its CRC changed: liblhasa decodes it, and the
  // CRC it kept is the one the line names.
  std::string archive = testing::read_host(testing::corpus_file("lhasa/lharc113/lh1.lzh"));
  ASSERT_EQ(archive.substr(2, 5), "-lh1-");
  std::size_t header = static_cast<unsigned char>(archive[0]) + 2u;
  std::size_t crc_at = header - 2;  // the CRC ends a level 0 header
  unsigned stored = static_cast<unsigned char>(archive[crc_at]) | static_cast<unsigned char>(archive[crc_at + 1]) << 8;
  RecordingWriter good;
  expand(archive, good);
  ASSERT_EQ(good.members.size(), 1u);
  EXPECT_EQ(good.members[0].outcome, OUTCOME_OK) << good.members[0].why;
  EXPECT_EQ(testing::lzh_crc_of(good.members[0].data), stored);

  archive[crc_at] = static_cast<char>(archive[crc_at] ^ 0x5A);
  unsigned sum = 0;
  for (std::size_t i = 2; i < header; ++i) sum += static_cast<unsigned char>(archive[i]);
  archive[1] = static_cast<char>(sum);
  RecordingWriter bad;
  expand(archive, bad);
  ASSERT_EQ(bad.members.size(), 1u);
  char expected[64];
  std::snprintf(expected, sizeof expected, "CRC is %04X, header says %04X", stored, stored ^ 0x5A);
  EXPECT_EQ(bad.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(bad.members[0].why, expected);
}

}  // namespace
}  // namespace koldar
