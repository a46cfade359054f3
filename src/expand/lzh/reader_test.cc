#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "expand/lzh/header.h"
#include "expand/lzh/reader.h"
#include "expand/lzh/test_util.h"
#include "expand/writer/recording_writer_test_util.h"
#include "testing/host_files.h"
#include "unsfx/exe_test_util.h"

namespace koldar {
namespace {

using testing::LzhMember;
using testing::lzh_archive;
using testing::lzh_member;
using testing::RecordingWriter;

std::vector<std::string> components(const MemberInfo& info) {
  std::vector<std::string> out;
  for (const NameComponent& c : info.path) out.push_back(c.bytes);
  return out;
}

void expand(const std::string& archive, RecordingWriter& writer, const std::string& path = "C:\\A.LZH") {
  MemoryArchiveInput input(archive);
  read_lzh(input, path, writer);
}

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Three members of one level; level 2 and 3 put the first into a directory.
std::vector<LzhMember> three(int level) {
  std::vector<LzhMember> m(3);
  const char* names[] = {"ONE.TXT", "TWO.TXT", "THREE.TXT"};
  const char* data[] = {"first member\n", "second\n", "the third and last member\n"};
  for (int i = 0; i < 3; ++i) {
    m[i].level = level;
    m[i].name = names[i];
    m[i].data = data[i];
  }
  return m;
}

TEST(LzhReaderTest, ReadsEachHeaderLevel) {
  testing::EnvGuard env;
  env.set("TZ", "UTC");
  tzset();
  for (int level = 0; level <= 3; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    std::vector<LzhMember> members = three(level);
    if (level >= 2) members[0].directory = "SUB\xFF" "DEEP\xFF";
    else members[0].name = "SUB\\DEEP\\ONE.TXT";
    RecordingWriter writer;
    expand(lzh_archive(members), writer);
    EXPECT_TRUE(writer.problems.empty());
    ASSERT_EQ(writer.members.size(), 3u);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const testing::RecordedMember& r = writer.members[i];
      EXPECT_EQ(r.info.number, i + 1);
      EXPECT_EQ(r.info.header_offset, offset);
      offset += lzh_member(members[i]).size();
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.outcome, OUTCOME_OK) << r.why;
      EXPECT_EQ(r.data, members[i].data);
      EXPECT_EQ(r.info.size, members[i].data.size());
      EXPECT_EQ(r.info.method, "-lh0-");
      EXPECT_EQ(r.info.kind, MEMBER_FILE);
      EXPECT_TRUE(r.info.has_dos_stamp);
      EXPECT_EQ(r.info.dos_time, 0x6000);  // 12:00:00, from the DOS stamp or the Unix time in UTC
      EXPECT_EQ(r.info.dos_date, 0x2A21);
      EXPECT_EQ(r.info.attrib, level <= 1 ? 0x20 : 0);
    }
    EXPECT_EQ(components(writer.members[0].info), (std::vector<std::string>{"SUB", "DEEP", "ONE.TXT"}));
    EXPECT_EQ(writer.members[0].info.stored_name, "SUB\\DEEP\\ONE.TXT");
    EXPECT_EQ(components(writer.members[2].info), (std::vector<std::string>{"THREE.TXT"}));
  }
}

TEST(LzhReaderTest, DamagedHeaderAtEachLevelStopsThereKeepingTheMembersBefore) {
  for (int level = 0; level <= 3; ++level) {
    for (std::size_t damaged = 0; damaged < 3; ++damaged) {
      SCOPED_TRACE("level " + std::to_string(level) + ", member " + std::to_string(damaged + 1));
      std::vector<LzhMember> members = three(level);
      std::string archive;
      std::uint64_t at = 0;
      std::string bad;
      for (std::size_t i = 0; i < 3; ++i) {
        std::string bytes = lzh_member(members[i]);
        if (i == damaged) {
          at = archive.size();
          std::size_t where = level <= 1 ? 22 : bytes.find("TXT") + 1;  // inside the name
          if (level >= 2) {
            ASSERT_NE(bytes.find("TXT"), std::string::npos);
          }
          bytes[where] = 'Y';
          bad = bytes;
        }
        archive += bytes;
      }
      archive += '\0';
      RecordingWriter writer;
      expand(archive, writer);
      ASSERT_EQ(writer.members.size(), damaged);
      for (const testing::RecordedMember& r : writer.members) EXPECT_EQ(r.outcome, OUTCOME_OK);
      ASSERT_EQ(writer.problems.size(), 1u);
      const testing::RecordedProblem& p = writer.problems[0];
      EXPECT_EQ(p.level, PROBLEM_DAMAGED);
      EXPECT_EQ(p.member, damaged + 1);
      if (level <= 1) {
        std::size_t size = static_cast<unsigned char>(bad[0]) + 2u;
        std::uint8_t sum = testing::lzh_header_sum(bad.substr(0, size));
        EXPECT_EQ(p.offset, at + 1);
        EXPECT_EQ(p.text, "header checksum is " + hex(sum, 2) + ", header says " +
                              hex(static_cast<unsigned char>(bad[1]), 2));
      } else {
        std::size_t total = level == 2 ? testing::get_le16(bad, 0) : static_cast<unsigned char>(bad[24]);
        std::size_t crc_at = level == 2 ? 27 : 33;
        std::string header = bad.substr(0, total);
        std::uint16_t stored = testing::get_le16(header, crc_at);
        header[crc_at] = header[crc_at + 1] = '\0';
        EXPECT_EQ(p.offset, at + crc_at);
        EXPECT_EQ(p.text, "header CRC is " + hex(testing::lzh_crc_of(header), 4) + ", header says " + hex(stored, 4));
      }
      EXPECT_EQ(writer.worst(), PROBLEM_DAMAGED);
    }
  }
}

TEST(LzhReaderTest, TruncatedArchivesNameTheMemberAndTheOffset) {
  std::vector<LzhMember> members = three(0);
  std::string one = lzh_member(members[0]);
  std::string two = lzh_member(members[1]);
  LzhMember level2 = members[1];
  level2.level = 2;
  std::string two_l2 = lzh_member(level2);
  struct Case {
    const char* what;
    std::string archive;
    std::uint64_t offset;
    std::string text;
  } cases[] = {
      {"inside the first bytes of a header", one + two.substr(0, 10), one.size(), "the archive ends inside the header"},
      {"right after the level byte", one + two.substr(0, 21), one.size(), "the archive ends inside the header"},
      {"inside a level 0 header", one + two.substr(0, 25), one.size(), "the archive ends inside the header"},
      {"inside a level 2 header", one + two_l2.substr(0, 30), one.size(), "the archive ends inside the header"},
      {"inside the packed data", one + two.substr(0, two.size() - 2), one.size() + two.size() - members[1].data.size(),
       "the packed data (7 bytes) run past the end of the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWriter writer;
    expand(c.archive, writer);
    ASSERT_EQ(writer.members.size(), 1u);
    EXPECT_EQ(writer.members[0].outcome, OUTCOME_OK);
    ASSERT_EQ(writer.problems.size(), 1u);
    EXPECT_EQ(writer.problems[0].level, PROBLEM_DAMAGED);
    EXPECT_EQ(writer.problems[0].member, 2u);
    EXPECT_EQ(writer.problems[0].offset, c.offset);
    EXPECT_EQ(writer.problems[0].text, c.text);
  }
}

TEST(LzhReaderTest, BytesThatAreNeitherHeaderNorEnd) {
  std::vector<LzhMember> members = three(1);
  std::string one = lzh_member(members[0]);
  RecordingWriter writer;
  expand(one + "junk data!!!!\n", writer);
  ASSERT_EQ(writer.members.size(), 1u);
  EXPECT_EQ(writer.members[0].outcome, OUTCOME_OK);
  ASSERT_EQ(writer.problems.size(), 1u);
  EXPECT_EQ(writer.problems[0].level, PROBLEM_DAMAGED);
  EXPECT_EQ(writer.problems[0].member, 2u);
  EXPECT_EQ(writer.problems[0].offset, one.size());
  EXPECT_EQ(writer.problems[0].text, "neither a member header nor the end of the archive");
}

TEST(LzhReaderTest, FilesThatAreNoArchive) {
  struct Case {
    std::string file;
    std::string text;
  } cases[] = {
      {"", "not an LZH archive: the file is empty"},
      {"Just some text that is no archive.\n", "not an LZH archive: neither a member header nor the end of the archive"},
      {std::string("\0\0\3\xF3", 4), "not an LZH archive: it begins with an end byte"},
  };
  for (const Case& c : cases) {
    RecordingWriter writer;
    expand(c.file, writer);
    EXPECT_TRUE(writer.members.empty());
    ASSERT_EQ(writer.problems.size(), 1u);
    EXPECT_EQ(writer.problems[0].level, PROBLEM_FATAL);
    EXPECT_EQ(writer.problems[0].member, 0u);
    EXPECT_EQ(writer.problems[0].text, c.text);
  }
  RecordingWriter empty_archive;
  expand(std::string(1, '\0'), empty_archive);
  EXPECT_TRUE(empty_archive.members.empty());
  EXPECT_TRUE(empty_archive.problems.empty());
}

// The chain ends at the end of the file or at the end byte. What follows
// the end byte is no part of the archive: a transfer's ^Z padding says
// nothing, anything else is one note (a header whose first byte is lost
// reads as an end byte, and the members behind it are not read).
TEST(LzhReaderTest, TheChainEndsAtTheEndOfTheFileOrAtTheEndByte) {
  std::vector<LzhMember> members = three(2);
  const std::string archive = lzh_archive(members);
  const std::string two = lzh_archive({members[0], members[1]});
  const std::string hidden = two + lzh_member(members[2]).substr(1) + std::string(1, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t members;
    std::string note;
    std::uint64_t offset;
  } cases[] = {
      {"no end byte", lzh_archive(members, false), 3, "", 0},
      {"the end byte", archive, 3, "", 0},
      {"XMODEM padding", archive + std::string(128 - archive.size() % 128, '\x1A'), 3, "", 0},
      {"DOS's end-of-file mark", archive + "\x1A", 3, "", 0},
      {"junk", archive + "junk data!!!!\n", 3, "14 bytes after the end of the archive are no part of it",
       archive.size()},
      {"a header read as the end byte", hidden, 2,
       std::to_string(hidden.size() - two.size()) + " bytes after the end of the archive are no part of it", two.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWriter writer;
    expand(c.bytes, writer);
    EXPECT_EQ(writer.members.size(), c.members);
    EXPECT_EQ(writer.worst(), 0);
    if (c.note.empty()) {
      EXPECT_TRUE(writer.problems.empty());
      continue;
    }
    ASSERT_EQ(writer.problems.size(), 1u);
    EXPECT_EQ(writer.problems[0].level, PROBLEM_NOTE);
    EXPECT_EQ(writer.problems[0].member, 0u);
    EXPECT_EQ(writer.problems[0].offset, c.offset);
    EXPECT_EQ(writer.problems[0].text, c.note);
  }
}

TEST(LzhReaderTest, BadCrcLengthAndUnknownMethodsFailTheirMemberOnly) {
  struct Case {
    const char* what;
    LzhMember member;
    MemberOutcome outcome;
    std::string why;
    std::string data;
  };
  LzhMember crc_bad;
  crc_bad.name = "CRC.TXT";
  crc_bad.data = "some data";
  crc_bad.crc = 0x1234;
  LzhMember short_data;
  short_data.name = "SHORT.TXT";
  short_data.data = "abcde";
  short_data.packed = "abc";
  LzhMember long_data;  // stored data longer than the file: exactly the header's size is written
  long_data.name = "LONG.TXT";
  long_data.data = "abc";
  long_data.packed = "abcdefgh";
  LzhMember lh9;
  lh9.method = "-lh9-";
  lh9.name = "NINE.TXT";
  lh9.data = "xyz";
  LzhMember lh2 = lh9;
  lh2.method = "-lh2-";
  LzhMember odd = lh9;
  odd.method = std::string("-l\x01\x80-", 5);
  Case cases[] = {
      {"CRC", crc_bad, OUTCOME_BAD_DATA, "CRC is " + hex(testing::lzh_crc_of("some data"), 4) + ", header says 1234",
       "some data"},
      {"stored data end early", short_data, OUTCOME_BAD_DATA, "packed data end too early (3 of 5 bytes)", "abc"},
      {"stored data longer", long_data, OUTCOME_OK, "", "abc"},
      {"unknown method", lh9, OUTCOME_UNSUPPORTED, "method -lh9- is not supported", ""},
      {"lh2", lh2, OUTCOME_UNSUPPORTED, "method -lh2- is not supported", ""},
      {"unprintable method", odd, OUTCOME_UNSUPPORTED, "method -l?" "?- is not supported", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LzhMember after;
    after.name = "AFTER.TXT";
    after.data = "after";
    RecordingWriter writer;
    expand(lzh_archive({c.member, after}), writer);
    EXPECT_TRUE(writer.problems.empty());
    ASSERT_EQ(writer.members.size(), 2u);
    EXPECT_TRUE(writer.members[0].ended);
    EXPECT_EQ(writer.members[0].outcome, c.outcome);
    EXPECT_EQ(writer.members[0].why, c.why);
    EXPECT_EQ(writer.members[0].data, c.data);
    EXPECT_EQ(writer.members[1].outcome, OUTCOME_OK);
    EXPECT_EQ(writer.members[1].data, "after");
  }
}

TEST(LzhReaderTest, DirectoriesAtEachLevel) {
  LzhMember l0;
  l0.method = "-lhd-";
  l0.name = "DIR\\SUB\\";
  l0.attrib = 0x10;
  LzhMember l2;
  l2.level = 2;
  l2.method = "-lhd-";
  l2.directory = "DIR\xFFSUB\xFF";
  l2.extended.emplace_back(0x40, std::string("\x10\x00", 2));
  for (const LzhMember& m : {l0, l2}) {
    RecordingWriter writer;
    expand(lzh_archive({m}), writer);
    ASSERT_EQ(writer.members.size(), 1u);
    EXPECT_EQ(writer.members[0].info.kind, MEMBER_DIRECTORY);
    EXPECT_EQ(components(writer.members[0].info), (std::vector<std::string>{"DIR", "SUB"}));
    EXPECT_EQ(writer.members[0].info.stored_name, "DIR\\SUB\\");
    EXPECT_EQ(writer.members[0].info.attrib, 0x10);
    EXPECT_FALSE(writer.members[0].ended);
    EXPECT_TRUE(writer.problems.empty());
  }
}

// Amiga LhA stores a directory as an empty -lh0- member whose name ends in
// a separator (its attribute byte holds AmigaDOS protection bits); the
// files in it follow. Such a member with data names them for the writer.
TEST(LzhReaderTest, NamesEndingInASeparatorAreDirectories) {
  struct Case {
    int level;
    const char* name;
    std::uint8_t attrib;
    std::string data;
  } cases[] = {
      {0, "dir/", 0x0F, ""}, {0, "DIR\\", 0x20, ""}, {1, "dir/", 0x10, ""}, {2, "dir/", 0x20, ""},
      {0, "dir/", 0x20, "eleven bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.name);
    LzhMember dir;
    dir.level = c.level;
    dir.name = c.name;
    dir.attrib = c.attrib;
    dir.data = c.data;
    LzhMember file;
    file.level = c.level;
    file.name = std::string(c.name) + "f.txt";
    file.data = "inside";
    RecordingWriter writer;
    expand(lzh_archive({dir, file}), writer);
    EXPECT_TRUE(writer.problems.empty());
    ASSERT_EQ(writer.members.size(), 2u);
    EXPECT_EQ(writer.members[0].info.kind, MEMBER_DIRECTORY);
    EXPECT_EQ(components(writer.members[0].info), std::vector<std::string>{std::string(c.name, 3)});
    EXPECT_EQ(writer.members[0].info.directory_data, c.data.size());
    EXPECT_EQ(components(writer.members[1].info), (std::vector<std::string>{std::string(c.name, 3), "f.txt"}));
    EXPECT_EQ(writer.members[1].outcome, OUTCOME_OK);
    EXPECT_EQ(writer.members[1].data, "inside");
  }
}

TEST(LzhReaderTest, NamesAreSplitAsDosSplitsThem) {
  struct Case {
    int level;
    std::string name;
    std::optional<std::string> directory;
    std::vector<std::string> path;
    std::string stored;
  } cases[] = {
      {0, HYO_SJIS ".TXT", {}, {HYO_UTF8 ".TXT"}, HYO_UTF8 ".TXT"},
      {1, "DIR\\" HYO_SJIS "\\" HYO_SJIS ".TXT", {}, {"DIR", HYO_UTF8, HYO_UTF8 ".TXT"}, "DIR\\" HYO_UTF8 "\\" HYO_UTF8 ".TXT"},
      {0, "..\\EVIL.TXT", {}, {"..", "EVIL.TXT"}, "..\\EVIL.TXT"},
      {0, "\\ROOT.TXT", {}, {"", "ROOT.TXT"}, "\\ROOT.TXT"},
      {0, "C:\\X.TXT", {}, {"C:", "X.TXT"}, "C:\\X.TXT"},
      {0, "C:X.TXT", {}, {"C:X.TXT"}, "C:X.TXT"},
      {0, "UNIX/STYLE.TXT", {}, {"UNIX", "STYLE.TXT"}, "UNIX/STYLE.TXT"},
      {0, "A\\\\B", {}, {"A", "", "B"}, "A\\\\B"},
      {2, HYO_SJIS ".TXT", HYO_SJIS "\xFF" "..\xFF", {HYO_UTF8, "..", HYO_UTF8 ".TXT"}, HYO_UTF8 "\\..\\" HYO_UTF8 ".TXT"},
      {2, "F.TXT", "\xFF" "ABS\xFF", {"", "ABS", "F.TXT"}, "\\ABS\\F.TXT"},
      {3, "F.TXT", "D1\xFF" "D2", {"D1", "D2", "F.TXT"}, "D1\\D2\\F.TXT"},
      {2, "F.TXT", "D1\xFF" HYO_SJIS, {"D1", HYO_UTF8, "F.TXT"}, "D1\\" HYO_UTF8 "\\F.TXT"},
      {1, "F.TXT", "D1\xFF", {"D1", "F.TXT"}, "D1\\F.TXT"},
      // Names read by the rule of every archive's names: no Shift-JIS
      // name, so CP437 (and its 0x5C a separator then).
      {0, "\x80\x5C.TXT", {}, {"\xC3\x87", ".TXT"}, "\xC3\x87\\.TXT"},
      {2, "\xF0\x40", "\xFF" "D\xFF", {"", "D", "\xE2\x89\xA1@"}, "\\D\\\xE2\x89\xA1@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    LzhMember m;
    m.level = c.level;
    m.name = c.name;
    m.directory = c.directory;
    m.data = "x";
    RecordingWriter writer;
    expand(lzh_archive({m}), writer);
    ASSERT_EQ(writer.members.size(), 1u);
    EXPECT_EQ(components(writer.members[0].info), c.path);
    EXPECT_EQ(writer.members[0].info.stored_name, c.stored);
    EXPECT_EQ(writer.members[0].outcome, OUTCOME_OK);
  }
}

// The setting for names without a mark reaches LZH names too; a name
// LHa for UNIX wrote (OS byte U) is UTF-8 where it is valid UTF-8.
TEST(LzhReaderTest, NamesFollowTheSettingAndTheSystemThatWroteThem) {
  LzhMember dos;
  dos.name = HYO_SJIS ".TXT";
  LzhMember unix_made;
  unix_made.level = 2;
  unix_made.os = 'U';
  unix_made.name = "caf\xC3\xA9";
  LzhMember windows = unix_made;
  windows.os = 'M';  // the same bytes are two half-width katakana in Shift-JIS
  // A UTF-8 directory whose last byte (9E of 語) would lead a Shift-JIS pair
  // with the separator after it.
  LzhMember unix_directory = unix_made;
  unix_directory.directory = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xFF";
  unix_directory.name = "\xE8\xA1\xA8.txt";
  struct Case {
    const char* what;
    LzhMember member;
    ArchiveNames names;
    std::vector<std::string> path;
  } cases[] = {
      {"Shift-JIS", dos, ARCHIVE_NAMES_AUTO, {HYO_UTF8 ".TXT"}},
      {"read as CP437", dos, ARCHIVE_NAMES_CP437, {"\xC3\xB2", ".TXT"}},
      {"made on Unix", unix_made, ARCHIVE_NAMES_AUTO, {"caf\xC3\xA9"}},
      {"made on Windows", windows, ARCHIVE_NAMES_AUTO, {"caf\xEF\xBE\x83\xEF\xBD\xA9"}},
      {"read as UTF-8", windows, ARCHIVE_NAMES_UTF8, {"caf\xC3\xA9"}},
      {"a directory made on Unix", unix_directory, ARCHIVE_NAMES_AUTO,
       {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE8\xA1\xA8.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LzhMember m = c.member;
    m.data = "x";
    RecordingWriter writer;
    writer.names = c.names;
    expand(lzh_archive({m}), writer);
    ASSERT_EQ(writer.members.size(), 1u);
    EXPECT_EQ(components(writer.members[0].info), c.path);
    EXPECT_TRUE(writer.problems.empty());
  }
}

TEST(LzhReaderTest, LongUnixNamesAndDuplicatesArePassedOnWhole) {
  std::string long_name(200, 'n');
  long_name += ".tar.gz";
  LzhMember a;
  a.level = 2;
  a.name = long_name;
  a.data = "first";
  LzhMember b = a;
  b.data = "second";
  RecordingWriter writer;
  expand(lzh_archive({a, b}), writer);
  ASSERT_EQ(writer.members.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(components(writer.members[i].info), std::vector<std::string>{long_name});
    EXPECT_EQ(writer.members[i].outcome, OUTCOME_OK);
  }
  EXPECT_EQ(writer.members[1].data, "second");
}

TEST(LzhReaderTest, LinksByUnixModeOrByTheBarInTheName) {
  LzhMember by_bar;
  by_bar.method = "-lhd-";
  by_bar.name = "DIR\\LINK|..\\TARGET";
  LzhMember by_mode;
  by_mode.level = 2;
  by_mode.method = "-lhd-";
  by_mode.name = "target";
  by_mode.directory = "dir\xFFlink|..\xFF";
  by_mode.extended.emplace_back(0x50, std::string("\xFF\xA1", 2));  // 0120777
  LzhMember mode_only;
  mode_only.level = 2;
  mode_only.name = "plain";
  mode_only.extended.emplace_back(0x50, std::string("\xFF\xA1", 2));
  LzhMember bar_in_sjis;  // 0x7C as a second byte is no bar
  bar_in_sjis.name = "\x83\x7C.TXT";
  bar_in_sjis.data = "x";
  LzhMember device;
  device.level = 2;
  device.name = "tty";
  device.extended.emplace_back(0x50, std::string("\xB6\x21", 2));  // 020666
  // Made on Unix in UTF-8: 9E, the last byte of 語, leads no pair with the bar.
  LzhMember unix_utf8 = mode_only;
  unix_utf8.os = 'U';
  unix_utf8.name = "\xE8\xAA\x9E|\xE8\xAA\x9E.txt";
  RecordingWriter writer;
  expand(lzh_archive({by_bar, by_mode, mode_only, bar_in_sjis, device, unix_utf8}), writer);
  ASSERT_EQ(writer.members.size(), 6u);
  EXPECT_EQ(writer.members[5].info.kind, MEMBER_LINK);
  EXPECT_EQ(components(writer.members[5].info), std::vector<std::string>{"\xE8\xAA\x9E"});
  EXPECT_EQ(writer.members[5].info.link_target, "\xE8\xAA\x9E.txt");
  EXPECT_EQ(writer.members[0].info.kind, MEMBER_LINK);
  EXPECT_EQ(components(writer.members[0].info), (std::vector<std::string>{"DIR", "LINK"}));
  EXPECT_EQ(writer.members[0].info.link_target, "..\\TARGET");
  EXPECT_EQ(writer.members[1].info.kind, MEMBER_LINK);
  EXPECT_EQ(components(writer.members[1].info), (std::vector<std::string>{"dir", "link"}));
  EXPECT_EQ(writer.members[1].info.link_target, "../target");
  EXPECT_EQ(writer.members[2].info.kind, MEMBER_LINK);
  EXPECT_EQ(writer.members[3].info.kind, MEMBER_FILE);
  EXPECT_EQ(components(writer.members[3].info), std::vector<std::string>{"\xE3\x83\x9D.TXT"});  // ポ.TXT
  EXPECT_EQ(writer.members[4].info.kind, MEMBER_OTHER);
  for (int i : {0, 1, 2, 4}) EXPECT_FALSE(writer.members[i].ended);
  EXPECT_TRUE(writer.problems.empty());
}

// UTF-16LE bytes of 16-bit units, for extended headers 0x44 and 0x45.
std::string utf16(std::initializer_list<std::uint16_t> units) {
  std::string out;
  for (std::uint16_t unit : units) testing::lzh_put16(out, unit);
  return out;
}

// What writers other than MS-DOS LHA put into their headers, each read as
// the careful readers read it.
TEST(LzhReaderTest, DialectsOfOtherWriters) {
  LzhMember amiga0;
  amiga0.name = std::string("metadata.txt\0This is a comment on the file.", 44);
  LzhMember amiga1 = amiga0;
  amiga1.level = 1;
  amiga1.name = std::string("dir\\note.txt\0a remark\0\0", 23);
  LzhMember nul_only = amiga0;
  nul_only.name = std::string("plain.txt\0", 10);
  LzhMember os9;
  os9.level = 2;
  os9.os = 'K';
  os9.os9_short = true;
  os9.header_crc = false;
  os9.name = "os9file";
  os9.extended.emplace_back(0x50, std::string("\x1B\x00", 2));  // owner read/write, public read/write
  os9.extended.emplace_back(0x51, std::string("\x00\x00\x00\x00", 4));
  LzhMember os9_read_only = os9;
  os9_read_only.name = "os9ro";
  os9_read_only.extended[0].second = std::string("\x09\x00", 2);  // owner and public read
  LzhMember os9_sized = os9;  // an OS-9 header whose size is right is read as it is
  os9_sized.name = "os9right";
  os9_sized.os9_short = false;
  LzhMember windows;
  windows.level = 2;
  windows.name = "__.txt";  // what the Shift-JIS field could show
  windows.extended.emplace_back(0x44, utf16({0x65E5, 0x672C, '.', 't', 'x', 't'}));
  LzhMember windows_dir = windows;
  windows_dir.directory = "__\xFF";
  windows_dir.extended.emplace_back(0x45, utf16({'d', 0xFFFF, 0x5B50, '\\', 'x', '/'}));
  LzhMember odd_units = windows;
  odd_units.extended[0].second = utf16({0xD83D, 0xDE00, 0xD800, 'a'}) + "b";  // a pair, a lone surrogate, an odd byte
  LzhMember windows_sjis_dir = windows;
  windows_sjis_dir.directory = HYO_SJIS "\xFF";
  LzhMember bar0;
  bar0.name = "a|b.txt";
  LzhMember bar_regular;
  bar_regular.level = 2;
  bar_regular.name = "x|y";
  bar_regular.extended.emplace_back(0x50, std::string("\xA4\x81", 2));  // 0100644
  LzhMember bar_dir;
  bar_dir.level = 2;
  bar_dir.method = "-lhd-";
  bar_dir.name = "";
  bar_dir.directory = "real|dir\xFF";
  bar_dir.extended.emplace_back(0x50, std::string("\xED\x41", 2));  // 040755: a directory, no link
  const std::string japan = "\xE6\x97\xA5\xE6\x9C\xAC.txt";  // 日本.txt
  struct Case {
    const char* what;
    LzhMember member;
    std::vector<std::string> path;
    std::string stored;
    MemberKind kind;
    std::vector<std::string> remarks;
    std::uint8_t attrib = 0;
  } cases[] = {
      {"Amiga comment, level 0", amiga0, {"metadata.txt"}, "metadata.txt", MEMBER_FILE,
       {"This is a comment on the file."}, 0x20},
      {"Amiga comment, level 1", amiga1, {"dir", "note.txt"}, "dir\\note.txt", MEMBER_FILE, {"a remark"}, 0x20},
      {"a NUL and no comment", nul_only, {"plain.txt"}, "plain.txt", MEMBER_FILE, {}, 0x20},
      {"OS-9, two bytes short", os9, {"os9file"}, "os9file", MEMBER_FILE, {}, 0},
      {"OS-9, read-only", os9_read_only, {"os9ro"}, "os9ro", MEMBER_FILE, {}, 0x01},
      {"OS-9, the right size", os9_sized, {"os9right"}, "os9right", MEMBER_FILE, {}, 0},
      {"UTF-16 name", windows, {japan}, japan, MEMBER_FILE, {}},
      {"UTF-16 directory", windows_dir, {"d", "\xE5\xAD\x90", "x", japan}, "d\\\xE5\xAD\x90\\x\\" + japan,
       MEMBER_FILE, {}},
      {"UTF-16 units that are no character", odd_units, {"\xF0\x9F\x98\x80\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
       "\xF0\x9F\x98\x80\xEF\xBF\xBD" "a\xEF\xBF\xBD", MEMBER_FILE, {}},
      {"UTF-16 name in a Shift-JIS directory", windows_sjis_dir, {HYO_UTF8, japan}, HYO_UTF8 "\\" + japan,
       MEMBER_FILE, {}},
      {"a bar in a DOS name", bar0, {"a|b.txt"}, "a|b.txt", MEMBER_FILE, {}, 0x20},
      {"a bar in a regular Unix file", bar_regular, {"x|y"}, "x|y", MEMBER_FILE, {}},
      {"a bar in a Unix directory", bar_dir, {"real|dir"}, "real|dir\\", MEMBER_DIRECTORY, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LzhMember m = c.member;
    if (m.method != "-lhd-") m.data = std::string(c.what) + " data";
    RecordingWriter writer;
    expand(lzh_archive({m}), writer);
    EXPECT_TRUE(writer.problems.empty()) << writer.problems[0].text;
    ASSERT_EQ(writer.members.size(), 1u);
    const testing::RecordedMember& r = writer.members[0];
    EXPECT_EQ(components(r.info), c.path);
    EXPECT_EQ(r.info.stored_name, c.stored);
    EXPECT_TRUE(r.info.stored_name_utf8);
    for (const NameComponent& part : r.info.path) EXPECT_TRUE(part.utf8);
    EXPECT_EQ(r.info.kind, c.kind);
    EXPECT_EQ(r.info.attrib, c.attrib);
    EXPECT_EQ(writer.remarks, c.remarks);
    if (c.kind != MEMBER_FILE) continue;
    EXPECT_EQ(r.outcome, OUTCOME_OK) << r.why;
    EXPECT_EQ(r.data, m.data);
  }
}

// MacLHa: a member that holds a MacBinary file gives its data fork, and its
// resource fork as an AppleDouble file "._NAME" beside it; a member whose
// first bytes fail any check of a MacBinary header is written whole.
TEST(LzhReaderTest, MacBinaryMembersOfMacLha) {
  testing::EnvGuard env;
  env.set("TZ", "UTC");
  tzset();
  const std::uint32_t stamp = 978350400u + 2082844800u;  // the members' 2001-01-01 12:00, in Macintosh seconds
  const std::string data = "the data fork\r";
  const std::string resource(300, 'r');
  auto mac = [](const std::string& name, const std::string& bytes, int level = 1) {
    LzhMember m;
    m.level = level;
    m.os = 'm';
    m.name = name;
    m.data = bytes;
    return m;
  };
  std::string appledouble("\x00\x05\x16\x07\x00\x02\x00\x00", 8);
  appledouble += std::string(16, '\0') + std::string("\x00\x02", 2);
  appledouble += std::string("\x00\x00\x00\x09\x00\x00\x00\x32\x00\x00\x00\x20", 12);  // Finder information at 50
  appledouble += std::string("\x00\x00\x00\x02\x00\x00\x00\x52\x00\x00\x01\x2C", 12);  // 300 bytes of fork at 82
  appledouble += "TEXTttxt" + std::string("\x01", 1) + std::string(23, '\0');

  std::string whole = testing::macbinary_file("Read Me", data, resource, stamp);
  std::string other_name = testing::macbinary_file("Other", data, "", stamp);
  std::string far_stamp = testing::macbinary_file("Late", data, "", stamp + 20 * 3600);
  std::string dirty = testing::macbinary_file("Dirty", data, "", stamp);
  dirty[110] = 'x';  // MacBinary I leaves bytes 99-127 zero, and no CRC says otherwise
  std::string unpadded = testing::macbinary_file("Short", data, "", stamp);
  unpadded.resize(128 + data.size());  // the last fork without its padding
  struct Case {
    const char* what;
    LzhMember member;
    std::vector<std::pair<std::string, std::string>> written;  // name, data
  } cases[] = {
      {"both forks", mac("Read Me", whole), {{"Read Me", data}, {"._Read Me", appledouble + resource}}},
      {"in a directory, level 2", mac("Read Me", whole, 2), {{"Read Me", data}, {"._Read Me", appledouble + resource}}},
      {"the data fork alone, unpadded", mac("Short", unpadded), {{"Short", data}}},
      {"another name inside", mac("Mine", other_name), {{"Mine", other_name}}},
      {"a stamp 20 hours apart", mac("Late", far_stamp), {{"Late", far_stamp}}},
      {"bytes where MacBinary I has zeros", mac("Dirty", dirty), {{"Dirty", dirty}}},
      {"shorter than a MacBinary header", mac("Tiny", "tiny"), {{"Tiny", "tiny"}}},
      {"not written by MacLHa", [&] {
         LzhMember m = mac("Read Me", whole);
         m.os = 'M';
         return m;
       }(), {{"Read Me", whole}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LzhMember m = c.member;
    if (m.level == 2) m.directory = "Folder\xFF";
    RecordingWriter writer;
    expand(lzh_archive({m}), writer);
    EXPECT_TRUE(writer.problems.empty());
    ASSERT_EQ(writer.members.size(), c.written.size());
    for (std::size_t i = 0; i < c.written.size(); ++i) {
      const testing::RecordedMember& r = writer.members[i];
      EXPECT_EQ(r.info.path.back().bytes, c.written[i].first);
      EXPECT_EQ(r.info.path.size(), m.level == 2 ? 2u : 1u);
      EXPECT_EQ(r.outcome, OUTCOME_OK) << r.why;
      EXPECT_TRUE(r.data == c.written[i].second);
      EXPECT_EQ(r.info.size, c.written[i].second.size());
    }
  }
  // A damaged member writes neither fork.
  LzhMember bad = mac("Read Me", whole);
  bad.crc = 0x1234;
  RecordingWriter writer;
  expand(lzh_archive({bad}), writer);
  ASSERT_EQ(writer.members.size(), 1u);
  EXPECT_EQ(writer.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(writer.members[0].info.path.back().bytes, "Read Me");
}

TEST(LzhReaderTest, ExtendedHeadersGiveTimeAttributesAndSizes) {
  testing::EnvGuard env;
  env.set("TZ", "UTC");
  tzset();
  LzhMember l1;
  l1.level = 1;
  l1.name = "L1.TXT";
  l1.data = "level one";
  l1.dos_time = 0;
  l1.dos_date = 0x0021;
  std::string when;
  testing::lzh_put32(when, 1000000000);  // 2001-09-09 01:46:40 UTC
  l1.extended.emplace_back(0x54, when);
  l1.extended.emplace_back(0x40, std::string("\x21\x00", 2));
  LzhMember unix_ro;
  unix_ro.level = 2;
  unix_ro.name = "ro";
  unix_ro.data = "read only";
  unix_ro.extended.emplace_back(0x50, std::string("\x24\x81", 2));  // 0100444
  LzhMember big;
  big.level = 2;
  big.name = "sizes";
  big.data = "sixty-four";
  big.original_size = 0xFFFFFFFF;
  std::string sizes;
  testing::lzh_put32(sizes, 10);
  testing::lzh_put32(sizes, 0);
  testing::lzh_put32(sizes, 10);
  testing::lzh_put32(sizes, 0);
  big.extended.emplace_back(0x42, sizes);
  RecordingWriter writer;
  expand(lzh_archive({l1, unix_ro, big}), writer);
  ASSERT_EQ(writer.members.size(), 3u);
  EXPECT_TRUE(writer.problems.empty());
  EXPECT_EQ(writer.members[0].info.dos_date, (21 << 9) | (9 << 5) | 9);
  EXPECT_EQ(writer.members[0].info.dos_time, (1 << 11) | (46 << 5) | 20);
  EXPECT_EQ(writer.members[0].info.attrib, 0x21);
  EXPECT_EQ(writer.members[0].data, "level one");
  EXPECT_EQ(writer.members[1].info.attrib, 0x01);
  EXPECT_EQ(writer.members[2].info.size, 10u);
  EXPECT_EQ(writer.members[2].outcome, OUTCOME_OK) << writer.members[2].why;
  EXPECT_EQ(writer.members[2].data, "sixty-four");
}

TEST(LzhReaderTest, MalformedHeaders) {
  LzhMember good;
  good.name = "GOOD.TXT";
  good.data = "good";
  std::string first = lzh_member(good);
  std::uint64_t at = first.size();

  LzhMember level5 = good;
  std::string l5 = lzh_member(level5);
  l5[20] = 5;
  l5[1] = static_cast<char>(testing::lzh_header_sum(l5.substr(0, static_cast<unsigned char>(l5[0]) + 2)));

  std::string name_long = lzh_member(good);
  name_long[21] = 60;  // the name would run past the header
  name_long[1] = static_cast<char>(testing::lzh_header_sum(name_long.substr(0, static_cast<unsigned char>(name_long[0]) + 2)));

  LzhMember l1 = good;
  l1.level = 1;
  l1.extended.emplace_back(0x3F, std::string(20, 'c'));
  l1.packed = "";  // the packed size counts only the extended headers then
  l1.data = "";
  std::string ext_longer = lzh_member(l1);
  ext_longer[7] = 5;  // less than the extended headers' 25 bytes
  ext_longer[1] = static_cast<char>(testing::lzh_header_sum(ext_longer.substr(0, static_cast<unsigned char>(ext_longer[0]) + 2)));

  LzhMember l2 = good;
  l2.level = 2;
  l2.header_crc = false;
  std::string ext_past = lzh_member(l2);
  ext_past[24] = 100;  // the first extended header would run past the header
  std::string ext_short = lzh_member(l2);
  ext_short[24] = 2;

  LzhMember l2small = l2;
  std::string small = lzh_member(l2small);
  small[0] = 20;
  small[1] = 0;

  LzhMember l3 = good;
  l3.level = 3;
  std::string l3_word = lzh_member(l3);
  l3_word[0] = 2;
  std::string l3_huge = lzh_member(l3);
  l3_huge[27] = 1;  // 16 MiB

  // Headers declared two bytes short are read only as OS-9/68k LHa writes
  // them: with its OS byte, the chain ending exactly two bytes further.
  LzhMember short_dos = l2;
  short_dos.os9_short = true;
  LzhMember os9 = short_dos;
  os9.os = 'K';
  std::string one_short = lzh_member(os9);
  one_short[0] = static_cast<char>(one_short[0] + 1);  // one byte short
  os9.header_crc = true;
  std::string os9_crc_bad = lzh_member(os9);
  os9_crc_bad[32] = 'X';  // the name's first byte, which the header CRC covers
  std::string zeroed = os9_crc_bad.substr(0, os9_crc_bad.size() - 4);  // the header without the data "good"
  std::uint16_t stored_crc = static_cast<std::uint16_t>(static_cast<unsigned char>(zeroed[27]) |
                                                        static_cast<unsigned char>(zeroed[28]) << 8);
  zeroed[27] = zeroed[28] = '\0';

  struct Case {
    const char* what;
    std::string member;
    std::uint64_t offset;
    std::string text;
  } cases[] = {
      {"level 2 two bytes short", lzh_member(short_dos), at + 26, "an extended header runs past the end of the header"},
      {"OS-9 one byte short", one_short, at + 26, "an extended header runs past the end of the header"},
      {"OS-9 two bytes short, its header CRC wrong", os9_crc_bad, at + 27,
       "header CRC is " + hex(testing::lzh_crc_of(zeroed), 4) + ", header says " + hex(stored_crc, 4)},
      {"level 5", l5, at + 20, "header level 5 is not known"},
      {"name past the header", name_long, at + 21, "the name runs past the end of the header"},
      {"extended headers longer than the packed size", ext_longer, at + 7,
       "the extended headers (23 bytes) are longer than the packed size (5 bytes)"},
      {"extended header past the header", ext_past, at + 26, "an extended header runs past the end of the header"},
      {"extended header too short", ext_short, at + 26, "an extended header of 2 bytes is too short"},
      {"level 2 header too small", small, at, "header size 20 is too small"},
      {"level 3 size fields", l3_word, at, "a level 3 header with size fields of 2 bytes"},
      {"level 3 header too long", l3_huge, at, "the header is longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWriter writer;
    expand(first + c.member + std::string(1, '\0'), writer);
    ASSERT_EQ(writer.members.size(), 1u);
    ASSERT_EQ(writer.problems.size(), 1u);
    EXPECT_EQ(writer.problems[0].level, PROBLEM_DAMAGED);
    EXPECT_EQ(writer.problems[0].member, 2u);
    EXPECT_EQ(writer.problems[0].offset, c.offset);
    EXPECT_EQ(writer.problems[0].text, c.text);
  }
}

TEST(LzhReaderTest, ALevelTwoHeaderOf256BytesIsNoEndByte) {
  LzhMember m;
  m.level = 2;
  m.data = "data";
  m.name = std::string(256 - 26 - 5 - 3, 'n');  // the CRC and name headers take 5 and 3 bytes more
  std::string bytes = lzh_member(m);
  ASSERT_EQ(bytes.size(), 256u + 4u);
  ASSERT_EQ(bytes[0], '\0');
  RecordingWriter writer;
  expand(lzh_archive({m, m}), writer);
  ASSERT_EQ(writer.members.size(), 2u);
  EXPECT_EQ(writer.members[1].outcome, OUTCOME_OK);
  EXPECT_EQ(writer.members[1].data, "data");
  EXPECT_TRUE(writer.problems.empty());
}

TEST(LzhReaderTest, LevelOneHeaderCrcCoversTheExtendedHeaders) {
  LzhMember m;
  m.level = 1;
  m.name = "L1.TXT";
  m.data = "level one";
  m.level1_header_crc = true;
  m.directory = "DIR\xFF";
  std::string good = lzh_member(m);
  RecordingWriter writer;
  expand(good + std::string(1, '\0'), writer);
  ASSERT_EQ(writer.members.size(), 1u);
  EXPECT_EQ(writer.members[0].outcome, OUTCOME_OK);
  EXPECT_EQ(writer.members[0].info.stored_name, "DIR\\L1.TXT");

  std::string bad = good;
  std::size_t dir = bad.find("DIR");
  bad[dir] = 'X';  // in an extended header: the base header's sum still holds
  std::size_t base = static_cast<unsigned char>(bad[0]) + 2u;
  std::string header = bad.substr(0, base + 5 + 7);  // the CRC and directory headers
  std::uint16_t stored = static_cast<std::uint16_t>(static_cast<unsigned char>(header[base + 1]) |
                                                    static_cast<unsigned char>(header[base + 2]) << 8);
  header[base + 1] = header[base + 2] = '\0';
  RecordingWriter damaged;
  expand(good + bad + std::string(1, '\0'), damaged);
  ASSERT_EQ(damaged.members.size(), 1u);
  ASSERT_EQ(damaged.problems.size(), 1u);
  EXPECT_EQ(damaged.problems[0].member, 2u);
  EXPECT_EQ(damaged.problems[0].offset, good.size() + base + 1);
  EXPECT_EQ(damaged.problems[0].text,
            "header CRC is " + hex(testing::lzh_crc_of(header), 4) + ", header says " + hex(stored, 4));
}

TEST(LzhReaderTest, APackedStampThatIsNoDateGivesNoStamp) {
  struct Case {
    std::uint16_t time, date;
    bool stamp;
  } cases[] = {
      {0, 0, false},           // LArc and PMarc leave it 0
      {0, 0x0021, true},       // 1980-01-01 00:00:00
      {0, 0x01A1, false},      // month 13
      {0, 0x0020, false},      // day 0
      {0xC000, 0x0021, false}, // 24:00
      {0x077D, 0x0021, true},  // 00:59:58
      {0x077F, 0x0021, false}, // 00:59:62
      {0xBF7D, 0xFF9F, true},  // 2107-12-31 23:59:58
  };
  for (const Case& c : cases) {
    LzhMember m;
    m.name = "S.TXT";
    m.dos_time = c.time;
    m.dos_date = c.date;
    RecordingWriter writer;
    expand(lzh_archive({m}), writer);
    ASSERT_EQ(writer.members.size(), 1u);
    EXPECT_EQ(writer.members[0].info.has_dos_stamp, c.stamp) << std::hex << c.time << " " << c.date;
  }
}

TEST(LzhReaderTest, LevelTwoWithoutHeaderCrcIsRead) {
  LzhMember m;
  m.level = 2;
  m.name = "NOCRC";
  m.data = "data";
  m.header_crc = false;
  RecordingWriter writer;
  expand(lzh_archive({m}), writer);
  ASSERT_EQ(writer.members.size(), 1u);
  EXPECT_EQ(writer.members[0].outcome, OUTCOME_OK);
}

TEST(LzhReaderTest, SelfExtractorsStartWhereTheProbeFindsTheArchive) {
  std::vector<LzhMember> members = three(0);
  std::string archive = lzh_archive(members);
  // An MZ stub of 3 pages whose image ends at 1100, a byte of gap.
  std::string stub("MZ\x4C\x00\x03\x00", 6);
  stub.resize(1101, '\x90');
  std::string com_stub(700, '\x90');
  com_stub[0] = '\xEB';
  // Programs for Windows and OS/2 with the archive after their image (a PE
  // image past the first 64 KiB, an NE one behind a block of its own).
  exe_test::PeSpec large;
  large.sections = {{0x200, 0x12000}};
  const std::string pe = exe_test::pe_file(large);
  const std::string ne = exe_test::ne_file({}) + "DECLHA3" + std::string(505, '\0');
  const std::string lx = exe_test::lx_file({});
  struct Case {
    std::string file;
    std::string path;
    std::uint64_t start;
  } cases[] = {
      {stub + archive, "C:\\SFX.EXE", stub.size()},
      {pe + archive + "SIGNATURE", "C:\\WIN32.EXE", pe.size()},
      {ne + archive, "C:\\WIN16.EXE", ne.size()},
      {lx + archive, "C:\\OS2.EXE", lx.size()},
      {com_stub + archive, "C:\\DIR\\SFX.com", com_stub.size()},
      {archive, "C:\\PLAIN.COM", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingWriter writer;
    expand(c.file, writer, c.path);
    EXPECT_TRUE(writer.problems.empty());
    ASSERT_EQ(writer.members.size(), 3u);
    EXPECT_EQ(writer.members[0].info.header_offset, c.start);
    EXPECT_EQ(writer.members[2].outcome, OUTCOME_OK);
  }
  // The same stub before an archive that is no self-extractor: the archive
  // must begin at offset 0.
  RecordingWriter plain;
  expand(com_stub + archive, plain, "C:\\A.LZH");
  EXPECT_TRUE(plain.members.empty());
  ASSERT_EQ(plain.problems.size(), 1u);
  EXPECT_EQ(plain.problems[0].text, "not an LZH archive: neither a member header nor the end of the archive");
  RecordingWriter none;
  expand(stub, none, "C:\\PROG.EXE");
  ASSERT_EQ(none.problems.size(), 1u);
  EXPECT_EQ(none.problems[0].level, PROBLEM_FATAL);
  EXPECT_EQ(none.problems[0].text, "no LZH archive found in this self-extractor");
}

TEST(LzhReaderTest, StopsAtAMemberBoundaryWhenAsked) {
  RecordingWriter writer;
  writer.stop = true;
  expand(lzh_archive(three(0)), writer);
  EXPECT_TRUE(writer.members.empty());
  EXPECT_TRUE(writer.problems.empty());
}

TEST(LzhReaderTest, AFullSinkStopsTheMember) {
  LzhMember m;
  m.name = "BIG.DAT";
  m.data = std::string(100000, 'b');
  RecordingWriter writer(1000);
  expand(lzh_archive({m, m}), writer);
  ASSERT_EQ(writer.members.size(), 2u);
  for (const testing::RecordedMember& r : writer.members) {
    EXPECT_EQ(r.outcome, OUTCOME_STOPPED);
    EXPECT_EQ(r.why, "output stopped");
  }
}

TEST(LzhHeaderTest, HeaderParserGivesDataPlaceAndSizes) {
  LzhMember m;
  m.level = 1;
  m.name = "X.TXT";
  m.data = "hello";
  m.extended.emplace_back(0x3F, "comment");
  std::string bytes = lzh_member(m);
  MemoryArchiveInput input(bytes);
  LzhHeader header;
  std::string problem;
  std::uint64_t at = 0;
  ASSERT_EQ(read_lzh_header(input, 0, 7, &header, &problem, &at), LZH_HEADER_OK);
  EXPECT_EQ(header.level, 1);
  EXPECT_EQ(header.packed_size, 5u);
  EXPECT_EQ(header.original_size, 5u);
  EXPECT_EQ(header.data_offset, bytes.size() - 5);
  EXPECT_EQ(header.crc, testing::lzh_crc_of("hello"));
  EXPECT_EQ(header.info.number, 7u);
  EXPECT_EQ(read_lzh_header(input, bytes.size(), 8, &header, &problem, &at), LZH_HEADER_END);
}

}  // namespace
}  // namespace koldar
