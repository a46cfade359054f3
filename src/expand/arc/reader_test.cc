#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "expand/arc/reader.h"
#include "expand/arc/test_util.h"
#include "expand/codec/codec.h"
#include "expand/writer/recording_writer_test_util.h"
#include "testing/corpus.h"
#include "testing/host_files.h"
#include "testing/scratch_dir.h"

namespace koldar {
namespace {

using arc_test::arc_member;
using arc_test::pak_record;
using testing::RecordingWriter;
using arc_test::run_host;

const std::string CORPUS = koldar::testing::corpus_dir();

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool corpus_present() { return !read_whole(CORPUS + "/unarc-rs/LICENSE").empty(); }

std::uint16_t crc_of(const std::string& s) {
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
    arc_test::HostRun oracle = run_host({"nomarch", "-p", path});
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

// Deterministic test data: text of a few words, bytes of a skewed
// distribution, incompressible bytes with runs, and changing statistics
// so that the LZW tables fill and are cleared.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1103515245u + 12345u, state >> 8; }
};

std::string words_text(std::size_t size, std::uint32_t seed, std::vector<std::string> words) {
  Lcg r{seed};
  std::string s;
  while (s.size() < size) s += words[r.next() % words.size()] + (r.next() % 9 == 0 ? "\r\n" : " ");
  s.resize(size);
  return s;
}

std::string skewed_bytes(std::size_t size, std::uint32_t seed) {
  Lcg r{seed};
  std::string s;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned v = 0;
    while (v < 60 && r.next() % 3 != 0) ++v;
    s += static_cast<char>(v);
  }
  return s;
}

std::string runs_in_noise(std::size_t size, std::uint32_t seed) {
  Lcg r{seed};
  std::string s;
  while (s.size() < size) {
    for (int i = 0; i < 60; ++i) s += static_cast<char>(r.next());
    s.append(30, static_cast<char>(r.next()));
  }
  s += "\x90\x90\x00\x90";
  return s;
}

std::string noise(std::size_t size, std::uint32_t seed) {
  Lcg r{seed};
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s += static_cast<char>(r.next());
  return s;
}

std::string changing(std::size_t size) {
  std::string s = words_text(size / 3, 7, {"alpha", "beta", "gamma", "delta", "KOLDAR", "archive"});
  Lcg r{9};
  for (std::size_t i = 0; i < size / 3; ++i) s += static_cast<char>(r.next() % 200 == 0 ? 0x90 : r.next() & 0x3F);
  s += words_text(size / 3, 11, {"\x95\x5C", "\x82\xA0", "member", "zzz", "0123456789"});
  return s;
}

class TempDir : public testing::ScratchDir {
 public:
  TempDir() : ScratchDir("koldar-arc") {}
};

TEST(ArcToolTest, ArchivesOfDebiansArcDecodeLikeTheOriginalsAndNomarch) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<std::pair<std::string, std::string>> files = {
      {"TEXT.TXT", words_text(2 << 20, 1, {"alpha", "beta", "gamma", "delta", "the", "of", "and", "\x90"})},
      {"CHANGE.DAT", changing(3 << 20)},
      {"SKEW.DAT", skewed_bytes(20000, 2)},
      {"PACK.DAT", runs_in_noise(60000, 3)},
      {"NOISE.DAT", noise(100000, 4)},
      {"EMPTY.TXT", ""},
  };
  for (const auto& [name, data] : files) {
    std::ofstream out(dir.path() + "/" + name, std::ios::binary);
    out << data;
  }
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  for (const char* command : {"a", "aq"}) {
    SCOPED_TRACE(command);
    std::string archive = std::string(command) + ".arc";
    std::vector<std::string> args = {"arc", command, archive};
    args.insert(args.end(), names.begin(), names.end());
    arc_test::HostRun made = run_host(args, dir.path());
    if (made.exit_code < 0) GTEST_SKIP() << "arc cannot be run";
    std::string bytes = read_whole(dir.path() + "/" + archive);
    ASSERT_FALSE(bytes.empty());
    RecordingWriter w = read_bytes(bytes);
    EXPECT_TRUE(w.problems.empty());
    ASSERT_EQ(w.members.size(), files.size());
    std::set<std::string> methods;
    std::string all;
    for (const testing::RecordedMember& m : w.members) {
      SCOPED_TRACE(m.info.stored_name);
      methods.insert(m.info.method);
      EXPECT_EQ(m.outcome, OUTCOME_OK) << m.why;
      auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == m.info.stored_name; });
      ASSERT_NE(it, files.end());
      EXPECT_TRUE(m.data == it->second);
      all += m.data;
    }
    std::set<std::string> expected = std::string(command) == "a"
                                         ? std::set<std::string>{"stored", "packed", "squeezed", "crunched"}
                                         : std::set<std::string>{"stored", "packed", "squeezed", "squashed"};
    EXPECT_EQ(methods, expected);
    arc_test::HostRun oracle = run_host({"nomarch", "-p", dir.path() + "/" + archive});
    EXPECT_EQ(oracle.exit_code, 0);
    EXPECT_TRUE(all == oracle.out) << "differs from nomarch";
  }
}

// ---- Archives built byte by byte ----

const std::string HELLO = "hello, world\r\n";

std::string stored(const std::string& name, const std::string& data = HELLO) {
  return arc_member(2, name, data, static_cast<std::uint32_t>(data.size()), crc_of(data));
}

const std::string END = std::string("\x1A\x00", 2);
const std::string RECORDS_END = std::string("\xFE\x00", 2);

std::vector<std::string> components(const testing::RecordedMember& m) {
  std::vector<std::string> out;
  for (const NameComponent& c : m.info.path) out.push_back(c.bytes);
  return out;
}

std::string problems_of(const RecordingWriter& w) {
  std::string out;
  for (const testing::RecordedProblem& p : w.problems)
    out += std::to_string(p.level) + " m" + std::to_string(p.member) + " @" + std::to_string(p.offset) + " " + p.text + "\n";
  return out;
}

TEST(ArcReaderTest, StoredMembersCarryNameSizeStampAndMethod) {
  std::string bytes = stored("README.DOC") + arc_member(1, "OLD.TXT", HELLO, 0, crc_of(HELLO), 0x1234, 0x5678) + END;
  RecordingWriter w = read_bytes(bytes);
  EXPECT_EQ(problems_of(w), "");
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[0].info.number, 1u);
  EXPECT_EQ(w.members[0].info.header_offset, 0u);
  EXPECT_EQ(components(w.members[0]), (std::vector<std::string>{"README.DOC"}));
  EXPECT_EQ(w.members[0].info.dos_date, 0x5A21);
  EXPECT_EQ(w.members[0].info.dos_time, 0x6000);
  EXPECT_TRUE(w.members[0].info.has_dos_stamp);
  EXPECT_EQ(w.members[1].info.number, 2u);
  EXPECT_EQ(w.members[1].info.header_offset, 29u + HELLO.size());
  EXPECT_EQ(*w.members[1].info.size, HELLO.size());  // method 1: the packed size
  EXPECT_EQ(w.members[1].info.dos_date, 0x1234);
  EXPECT_EQ(w.members[1].data, HELLO);
  EXPECT_EQ(w.worst(), 0);
}

TEST(ArcReaderTest, AStampThatIsNoDateGivesNoStamp) {
  const struct {
    std::uint16_t time, date;
    bool stamp;
  } cases[] = {
      {0, 0, false},            // left 0
      {0, 0x0021, true},        // 1980-01-01 00:00:00
      {0, 0x01A1, false},       // month 13
      {0, 0x0020, false},       // day 0
      {0xC000, 0x0021, false},  // 24:00
      {0x077D, 0x0021, true},   // 00:59:58
      {0x077F, 0x0021, false},  // 00:59:62
      {0xBF7D, 0xFF9F, true},   // 2107-12-31 23:59:58
  };
  for (const auto& c : cases) {
    RecordingWriter w = read_bytes(arc_member(2, "S.TXT", HELLO, 14, crc_of(HELLO), c.date, c.time) + END);
    ASSERT_EQ(w.members.size(), 1u);
    EXPECT_EQ(w.members[0].info.has_dos_stamp, c.stamp) << std::hex << c.time << " " << c.date;
  }
}

TEST(ArcReaderTest, NamesKeepEveryByteAndDoubleByteCharacters) {
  // 表 ends in 5C; bit 7 stays; ".." and a backslash are the writer's to
  // judge. Names are read as UTF-8 by the one rule: Shift-JIS where valid,
  // else CP437.
  std::string bytes = stored("\x95\x5C.TXT") + stored("\xB1\xB2.TXT") + stored("..HIDDEN.TXT") + stored("..\\EVIL.TXT") +
                      stored("SAME.TXT") + stored("SAME.TXT", "other") + stored("CAF\x82.TXT") + END;
  RecordingWriter w = read_bytes(bytes);
  EXPECT_EQ(problems_of(w), "");
  ASSERT_EQ(w.members.size(), 7u);
  EXPECT_EQ(components(w.members[0]), (std::vector<std::string>{HYO_UTF8 ".TXT"}));
  EXPECT_EQ(components(w.members[1]), (std::vector<std::string>{"\xEF\xBD\xB1\xEF\xBD\xB2.TXT"}));  // ｱｲ
  EXPECT_EQ(components(w.members[6]), (std::vector<std::string>{"CAF\xC3\xA9.TXT"}));                // CP437 é
  EXPECT_EQ(components(w.members[2]), (std::vector<std::string>{"..HIDDEN.TXT"}));
  EXPECT_EQ(components(w.members[3]), (std::vector<std::string>{"..", "EVIL.TXT"}));
  // Two members of one name both go to the writer, which treats the
  // second like an existing file.
  EXPECT_EQ(components(w.members[4]), components(w.members[5]));
  EXPECT_EQ(w.members[5].data, "other");
}

TEST(ArcReaderTest, PakRecordsGiveRemarksAndDirectories) {
  std::string bytes = stored("A.TXT") + stored("B.TXT") + stored("C.TXT") + stored("D.TXT") + END +
                      pak_record(3, 0, std::string("\x01\x02\x03\x00", 4)) + pak_record(1, 0, "The archive") +
                      pak_record(1, 2, std::string("Second\0", 7)) + pak_record(2, 2, "\\TEMP\\") +
                      pak_record(2, 3, "\\A\\\x95\x5C\\") + pak_record(2, 4, "") + pak_record(2, 1, "\\") + RECORDS_END;
  RecordingWriter w = read_bytes(bytes, "A.PAK");
  EXPECT_EQ(problems_of(w), "");
  ASSERT_EQ(w.members.size(), 4u);
  EXPECT_EQ(components(w.members[0]), (std::vector<std::string>{"A.TXT"}));
  EXPECT_EQ(components(w.members[1]), (std::vector<std::string>{"TEMP", "B.TXT"}));
  EXPECT_EQ(w.members[1].info.stored_name, "\\TEMP\\B.TXT");
  EXPECT_EQ(components(w.members[2]), (std::vector<std::string>{"A", HYO_UTF8, "C.TXT"}));
  EXPECT_EQ(components(w.members[3]), (std::vector<std::string>{"D.TXT"}));
  EXPECT_EQ(w.remarks, (std::vector<std::string>{"The archive", "Second"}));
  EXPECT_EQ(w.worst(), 0);
}

// A path without its closing backslash keeps a last character whose second
// byte is 0x5C (表) whole.
TEST(ArcReaderTest, PakPathEndingInADoubleByteCharacterKeepsIt) {
  std::string bytes = stored("A.TXT") + END + pak_record(2, 1, "\\A\\\x95\x5C") + RECORDS_END;
  RecordingWriter w = read_bytes(bytes, "A.PAK");
  EXPECT_EQ(problems_of(w), "");
  ASSERT_EQ(w.members.size(), 1u);
  EXPECT_EQ(components(w.members[0]), (std::vector<std::string>{"A", HYO_UTF8, "A.TXT"}));
}

TEST(ArcReaderTest, UnsafePakPathsReachTheWriterAsTheyAre) {
  std::string bytes = stored("A.TXT") + stored("B.TXT") + stored("C.TXT") + END + pak_record(2, 1, "\\..\\..\\") +
                      pak_record(2, 2, "C:\\X\\") + pak_record(2, 3, "\\\\SERVER\\") + RECORDS_END;
  RecordingWriter w = read_bytes(bytes, "A.PAK");
  EXPECT_EQ(problems_of(w), "");
  ASSERT_EQ(w.members.size(), 3u);
  EXPECT_EQ(components(w.members[0]), (std::vector<std::string>{"..", "..", "A.TXT"}));
  EXPECT_EQ(components(w.members[1]), (std::vector<std::string>{"C:", "X", "B.TXT"}));
  EXPECT_EQ(components(w.members[2]), (std::vector<std::string>{"", "SERVER", "C.TXT"}));
}

TEST(ArcReaderTest, RemarksOfASelfExtractorStandBetweenTheMembers) {
  // An MZ stub of 64 bytes (one page, 64 bytes in it), then the archive's
  // remark, the first member's remark, member 1, member 2's remark, member 2.
  std::string stub = std::string("MZ\x40\x00\x01\x00", 6) + std::string(58, '\0');
  std::string bytes = stub + "\xFE\x07" "ARCHIVE" + "\xFE\x03" "ONE" + stored("A.TXT") + "\xFE\x03" "TWO" + stored("B.TXT") + END;
  RecordingWriter w = read_bytes(bytes, "PAK16.EXE");
  EXPECT_EQ(problems_of(w), "");
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[0].info.header_offset, 64u + 9 + 5);
  EXPECT_EQ(w.members[1].data, HELLO);
  EXPECT_EQ(w.remarks, (std::vector<std::string>{"ARCHIVE", "ONE", "TWO"}));
}

TEST(ArcReaderTest, SelfExtractorsOpenWhereTheProbeFindsTheArchive) {
  std::string stub = std::string("MZ\x40\x00\x01\x00", 6) + std::string(58, '\0');
  // A run of 1A bytes: the archive begins at the last of them.
  RecordingWriter run = read_bytes(stub + "\x1A\x1A" + stored("A.TXT") + END, "SFX.EXE");
  EXPECT_EQ(problems_of(run), "");
  ASSERT_EQ(run.members.size(), 1u);
  EXPECT_EQ(run.members[0].info.header_offset, 66u);
  // A ZIP behind the stub, a .COM (only LHarc and ldiff are found there),
  // and a stub with nothing behind it.
  EXPECT_EQ(problems_of(read_bytes(stub + "PK\x03\x04" + std::string(40, '\0'), "SFX.EXE")),
            "3 m0 @64 the self-extractor holds a ZIP archive, not ARC or PAK\n");
  EXPECT_EQ(problems_of(read_bytes("\xE9\x10\x00" + stored("A.TXT") + END, "SFX.COM")),
            "3 m0 @0 no ARC or PAK archive found in the self-extractor\n");
  EXPECT_EQ(problems_of(read_bytes(stub, "SFX.EXE")), "3 m0 @0 no ARC or PAK archive found in the self-extractor\n");
  EXPECT_EQ(problems_of(read_bytes(stub + END, "SFX.EXE")), "3 m0 @64 no ARC or PAK archive found in the self-extractor\n");
  // A plain archive of no members is an archive.
  EXPECT_EQ(problems_of(read_bytes(END, "EMPTY.ARC")), "");
  EXPECT_EQ(problems_of(read_bytes(stub + "garbage!", "SFX.EXE")),
            "2 m0 @64 no ARC or PAK archive found in the self-extractor\n");
  // Not 1A at the start of a file that is no self-extractor.
  EXPECT_EQ(problems_of(read_bytes("PLAIN TEXT", "A.ARC")),
            "3 m0 @0 not an ARC or PAK archive (it does not begin with 1A)\n");
  EXPECT_EQ(problems_of(read_bytes("", "A.ARC")), "3 m0 @0 the file is empty, not an ARC or PAK archive\n");
}

struct DamageCase {
  const char* what;
  std::string bytes;
  std::size_t good_members;
  std::string problems;
};

// The members before the case's fault are whole, and its problems are
// the lines expected.
RecordingWriter expect_case(const DamageCase& c) {
  SCOPED_TRACE(c.what);
  RecordingWriter w = read_bytes(c.bytes);
  EXPECT_EQ(w.members.size(), c.good_members);
  for (const testing::RecordedMember& m : w.members) EXPECT_EQ(m.outcome, OUTCOME_OK);
  EXPECT_EQ(problems_of(w), c.problems);
  return w;
}

TEST(ArcReaderTest, DamagedChainsKeepTheMembersBeforeTheFault) {
  const std::string a = stored("A.TXT");
  const std::string b = stored("B.TXT");
  const std::string ab = a + b;
  const std::size_t at = ab.size();
  const std::string s_at = std::to_string(at);
  const DamageCase cases[] = {
      {"no end marker", ab, 2, "2 m0 @" + s_at + " the archive ends without its end marker (1A 00)\n"},
      {"half an end marker", ab + "\x1A", 2, "2 m0 @" + s_at + " the archive ends without its end marker (1A 00)\n"},
      {"a truncated member", a + b.substr(0, b.size() - 3), 1,
       "2 m2 @" + std::to_string(a.size()) + " the packed data (14 bytes) run past the end of the file (11 bytes left)\n"},
      {"a truncated header", a + b.substr(0, 20), 1,
       "2 m2 @" + std::to_string(a.size()) + " the member header is cut off by the end of the file\n"},
      {"junk between members", a + "JUNK" + b + END, 1,
       "2 m0 @" + std::to_string(a.size()) + " no member header here (byte 4A where a header begins with 1A)\n"},
      {"an unknown method", a + arc_member(12, "B.TXT", HELLO, 14, 0) + END, 1,
       "2 m2 @" + std::to_string(a.size()) + " unknown method 12 in a member header\n"},
      {"a name without its end", a + arc_member(2, "ABCDEFGHIJKLM", HELLO, 14, 0) + END, 1,
       "2 m2 @" + std::to_string(a.size()) + " the member name has no end (no 00 within its 13 bytes)\n"},
      {"an empty name", a + arc_member(2, "", HELLO, 14, crc_of(HELLO)) + END, 1,
       "2 m2 @" + std::to_string(a.size()) + " the member name is empty\n"},
      {"records without their end", ab + END + pak_record(1, 0, "R"), 2,
       "2 m0 @" + std::to_string(at + 11) + " the PAK records end without their end (FE 00)\n"},
      {"a record past the end", ab + END + pak_record(1, 0, "R").substr(0, 8) + "", 2,
       "2 m0 @" + std::to_string(at + 2) + " a PAK record's data (1 bytes) run past the end of the file\n"},
      {"a cut record header", ab + END + "\xFE\x01\x00", 2,
       "2 m0 @" + std::to_string(at + 2) + " a PAK record is cut off by the end of the file\n"},
      {"a record for no member", ab + END + pak_record(2, 3, "\\X\\") + RECORDS_END, 2,
       "2 m0 @" + std::to_string(at + 2) + " a path record for member 3, which the archive does not hold\n"},
      {"a second path", ab + END + pak_record(2, 1, "\\X\\") + pak_record(2, 1, "\\Y\\") + RECORDS_END, 2,
       "2 m0 @" + std::to_string(at + 13) + " a second path record for member 1\n"},
      {"a long path", ab + END + pak_record(2, 1, std::string(256, 'P')) + RECORDS_END, 2,
       "2 m0 @" + std::to_string(at + 2) + " the member's path record is longer than 255 bytes\n"},
      {"a remark too long to show", ab + END + pak_record(1, 0, std::string(65537, 'r')) + pak_record(1, 1, std::string(65537, 'r')) + RECORDS_END, 2,
       "1 m0 @" + std::to_string(at + 2) + " the archive remark (65537 bytes) is too long to show\n"
       "1 m1 @" + std::to_string(at + 2 + 8 + 65537) + " the member's remark (65537 bytes) is too long to show\n"},
      {"records after a damaged one are not read", ab + END + pak_record(2, 9, "") + pak_record(2, 8, "") + RECORDS_END, 2,
       "2 m0 @" + std::to_string(at + 2) + " a path record for member 9, which the archive does not hold\n"},
      {"unknown records, reported once", ab + END + pak_record(7, 0, "x") + pak_record(8, 0, "y") + RECORDS_END, 2,
       "1 m0 @" + std::to_string(at + 2) + " a PAK record of unknown type 7 is skipped\n"},
      {"ends of ARC 6 subdirectories, reported once", a + "\x1A\x1F\x1A\x1F" + b + END, 2,
       "1 m0 @" + std::to_string(a.size()) + " an ARC 6 end of subdirectory (method 31) is skipped\n"},
      {"a spark header first", arc_member(0x82, "A", HELLO, 14, 0) + END, 0,
       "3 m0 @0 an Acorn Spark header (method 82), which is not an ARC or PAK member\n"},
      {"a spark header later", a + arc_member(0x82, "A", HELLO, 14, 0) + END, 1,
       "2 m0 @" + std::to_string(a.size()) + " an Acorn Spark header (method 82), which is not an ARC or PAK member\n"},
  };
  for (const DamageCase& c : cases) expect_case(c);
}

// What follows the end marker, or the end of PAK's records, is no part of
// the archive: a transfer's ^Z padding says nothing, anything else is one
// note; the members are whole either way.
TEST(ArcReaderTest, BytesAfterTheEndAreNoPartOfTheArchive) {
  const std::string ab = stored("A.TXT") + stored("B.TXT");
  const std::size_t at = ab.size();
  const std::string records = pak_record(1, 0, "R") + RECORDS_END;
  auto xmodem = [](const std::string& archive) { return archive + std::string(128 - archive.size() % 128, '\x1A'); };
  const DamageCase cases[] = {
      {"junk", ab + END + "junk", 2, "0 m0 @" + std::to_string(at + 2) + " 4 bytes after the end of the archive are no part of it\n"},
      {"XMODEM padding", xmodem(ab + END), 2, ""},
      {"DOS's end-of-file mark", ab + END + "\x1A", 2, ""},
      {"^Z that pad to no block", ab + END + std::string(200, '\x1A'), 2,
       "0 m0 @" + std::to_string(at + 2) + " 200 bytes after the end of the archive are no part of it\n"},
      {"junk after the records", ab + END + records + "x", 2,
       "0 m0 @" + std::to_string(at + 2 + records.size()) + " 1 bytes after the end of the archive are no part of it\n"},
      {"XMODEM padding after the records", xmodem(ab + END + records), 2, ""},
  };
  for (const DamageCase& c : cases) EXPECT_EQ(expect_case(c).worst(), 0) << c.what;
}

TEST(ArcReaderTest, BadDataFailsTheMemberAndTheNextOneStillComes) {
  std::string wrong_crc = arc_member(2, "A.TXT", HELLO, 14, static_cast<std::uint16_t>(crc_of(HELLO) ^ 1));
  std::string too_long = arc_member(2, "B.TXT", HELLO, 10, crc_of(HELLO.substr(0, 10)));
  std::string too_short = arc_member(2, "C.TXT", HELLO, 20, crc_of(HELLO));
  std::string bad_repeat = arc_member(3, "D.TXT", "\x90\x05", 4, 0);
  RecordingWriter w = read_bytes(wrong_crc + too_long + too_short + bad_repeat + stored("E.TXT") + END);
  ASSERT_EQ(w.members.size(), 5u);
  char expected_crc[64];
  std::snprintf(expected_crc, sizeof expected_crc, "CRC is %04X, header says %04X", crc_of(HELLO), crc_of(HELLO) ^ 1);
  EXPECT_EQ(w.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(w.members[0].why, expected_crc);
  EXPECT_EQ(w.members[1].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(w.members[1].why, "packed data are damaged");
  EXPECT_LE(w.members[1].data.size(), 10u);  // never more than the header says
  EXPECT_EQ(w.members[2].why, "packed data end too early");
  EXPECT_EQ(w.members[3].why, "packed data are damaged");
  EXPECT_EQ(w.members[4].outcome, OUTCOME_OK);
  EXPECT_EQ(w.worst(), PROBLEM_DAMAGED);
}

TEST(ArcReaderTest, MethodTenIsDecodedOnlyWhereTheArchiveShowsItIsPak) {
  // A crushed member of one literal 'A' and the end: literal-bit mode,
  // bits 0 01000001 (the literal), then 1 0 (a string code of width 1:
  // 256, the end).
  std::string crushed = std::string("\x82\x02", 2);  // 0,1,0,0,0,0,0,1,0 ... low bit first
  std::string member = arc_member(10, "A.TXT", crushed, 1, crc_of("A"));
  RecordingWriter pak = read_bytes(member + END + pak_record(2, 1, "") + RECORDS_END);
  EXPECT_EQ(problems_of(pak), "");
  ASSERT_EQ(pak.members.size(), 1u);
  EXPECT_EQ(pak.members[0].outcome, OUTCOME_OK) << pak.members[0].why;
  EXPECT_EQ(pak.members[0].data, "A");

  RecordingWriter bare = read_bytes(member + END);
  EXPECT_TRUE(bare.members.empty());
  EXPECT_EQ(problems_of(bare),
            "2 m1 @0 method 10 is crushed in PAK and trimmed in ARC 7, and this archive does not show which it is: "
            "not expanded\n");

  std::string info = arc_member(20, "INFO", "xxxx", 4, 0);
  RecordingWriter arc7 = read_bytes(info + member + END);
  EXPECT_TRUE(arc7.members.empty());
  EXPECT_EQ(problems_of(arc7),
            "1 m1 @0 an ARC 6 information item (method 20) is skipped\n"
            "2 m2 @33 method 10 of an ARC 7 archive (trimmed), which this expander does not decode\n");

  RecordingWriter both = read_bytes(info + member + END + pak_record(2, 1, "") + RECORDS_END);
  EXPECT_EQ(problems_of(both),
            "1 m1 @0 an ARC 6 information item (method 20) is skipped\n"
            "2 m2 @33 method 10 is crushed in PAK and trimmed in ARC 7, and this archive does not show which it is: "
            "not expanded\n");
}

TEST(ArcReaderTest, ArcSixItemsAreReportedAndSkipped) {
  std::string subdir = arc_member(30, "DIR", stored("IN.TXT") + END, 0, 0);
  RecordingWriter w = read_bytes(stored("A.TXT") + subdir + std::string("\x1A\x1F", 2) + stored("B.TXT") + END);
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[1].info.stored_name, "B.TXT");
  const std::string s_sub = std::to_string(29 + HELLO.size());
  EXPECT_EQ(problems_of(w),
            "2 m2 @" + s_sub + " an ARC 6 subdirectory, whose members this expander does not read, is skipped\n"
            "1 m0 @" + std::to_string(2 * (29 + HELLO.size()) + 2 + 29) + " an ARC 6 end of subdirectory (method 31) is skipped\n");
}

TEST(ArcReaderTest, AStopEndsTheArchiveAtAMemberBoundary) {
  RecordingWriter w;
  w.stop = true;
  std::string bytes = stored("A.TXT") + stored("B.TXT") + END;
  MemoryArchiveInput input(bytes);
  read_arc(input, "A.ARC", w);
  EXPECT_TRUE(w.members.empty());
}

}  // namespace
}  // namespace koldar
