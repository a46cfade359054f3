#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "expand/writer/recording_writer_test_util.h"
#include "expand/zip/reader.h"
#include "expand/zip/test_util.h"

namespace koldar {
namespace {

using zip_testing::build_zip;
using testing::RecordedMember;
using testing::RecordingWriter;
using zip_testing::stored_member;
using zip_testing::ZipLayout;
using zip_testing::ZipMember;

RecordingWriter read(const std::string& archive) {
  MemoryArchiveInput input(archive);
  RecordingWriter writer;
  read_zip(input, "A.ZIP", writer);
  return writer;
}

std::vector<std::string> component_bytes(const MemberInfo& info) {
  std::vector<std::string> out;
  for (const NameComponent& c : info.path) out.push_back(c.bytes);
  return out;
}

std::string problem_texts(const RecordingWriter& w) {
  std::string out;
  for (const auto& p : w.problems) out += std::to_string(p.level) + " " + std::to_string(p.member) + " " + p.text + "\n";
  return out;
}

TEST(ZipReader, StoredMembersWithStampsAndAttributes) {
  ZipMember a = stored_member("README.TXT", "hello\r\n");
  a.external = 0x21;  // read-only, archive
  a.time = 0x7D2F;
  a.date = 0x1A59;
  ZipMember b = stored_member("SUB/DATA.BIN", std::string("\0\1\2", 3));
  RecordingWriter w = read(build_zip({a, b}));
  EXPECT_EQ(problem_texts(w), "");
  ASSERT_EQ(w.members.size(), 2u);
  const RecordedMember& m = w.members[0];
  EXPECT_EQ(m.info.number, 1u);
  EXPECT_EQ(m.info.header_offset, 0u);
  EXPECT_EQ(m.info.stored_name, "README.TXT");
  EXPECT_EQ(component_bytes(m.info), std::vector<std::string>({"README.TXT"}));
  EXPECT_EQ(m.info.kind, MEMBER_FILE);
  EXPECT_EQ(m.info.size, 7u);
  EXPECT_EQ(m.info.method, "stored");
  EXPECT_TRUE(m.info.has_dos_stamp);
  EXPECT_EQ(m.info.dos_time, 0x7D2F);
  EXPECT_EQ(m.info.dos_date, 0x1A59);
  EXPECT_EQ(m.info.attrib & 0x01, 0x01);
  EXPECT_TRUE(m.ended);
  EXPECT_EQ(m.outcome, OUTCOME_OK) << m.why;
  EXPECT_EQ(m.data, "hello\r\n");
  EXPECT_EQ(component_bytes(w.members[1].info), std::vector<std::string>({"SUB", "DATA.BIN"}));
  EXPECT_EQ(w.members[1].info.attrib & 0x01, 0);
  EXPECT_EQ(w.members[1].data, std::string("\0\1\2", 3));
  EXPECT_EQ(w.worst(), 0);
}

// The literals below are UTF-8 whatever the execution character set.
std::string utf8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

TEST(ZipReader, NamesByTheOneRule) {
  struct Case {
    const char* what;
    std::string stored;
    std::uint16_t flags;
    std::uint16_t made_by;
    ArchiveNames names;
    std::vector<std::string> path;
  };
  const Case cases[] = {
      // 表 is 95 5C in Shift-JIS: its second byte is no separator; a
      // backslash elsewhere is one.
      {"Shift-JIS from DOS", "\x95\x5C\\\x95\x5C.TXT", 0, 0x0014, ARCHIVE_NAMES_AUTO, {utf8(u8"表"), utf8(u8"表.TXT")}},
      {"flagged UTF-8", "\xE8\xA1\xA8/a\\b.txt", 1u << 11, 0x0014, ARCHIVE_NAMES_AUTO, {utf8(u8"表"), "a", "b.txt"}},
      {"UTF-8 from Unix", "\xC3\xA9t\xC3\xA9.txt", 0, 0x031E, ARCHIVE_NAMES_AUTO, {utf8(u8"été.txt")}},
      {"UTF-8 from macOS", "\xE8\xA1\xA8.txt", 0, 0x1314, ARCHIVE_NAMES_AUTO, {utf8(u8"表.txt")}},
      {"the same bytes from Windows", "\xC3\xA9.txt", 0, 0x0B14, ARCHIVE_NAMES_AUTO, {utf8(u8"ﾃｩ.txt")}},
      {"CP437 where Shift-JIS fails", "CAF\x82.TXT", 0, 0x0014, ARCHIVE_NAMES_AUTO, {utf8(u8"CAFé.TXT")}},
      {"CP866 when the user says so", "\xE2\xA5\xE1\xE2.TXT", 0, 0x0014, ARCHIVE_NAMES_CP866, {utf8(u8"тест.TXT")}},
  };
  for (const Case& c : cases) {
    ZipMember m = stored_member(c.stored, "x");
    m.flags = c.flags;
    m.made_by = c.made_by;
    const std::string archive = build_zip({m});
    MemoryArchiveInput input(archive);
    RecordingWriter w;
    w.names = c.names;
    read_zip(input, "A.ZIP", w);
    EXPECT_EQ(problem_texts(w), "") << c.what;
    ASSERT_EQ(w.members.size(), 1u) << c.what;
    EXPECT_EQ(component_bytes(w.members[0].info), c.path) << c.what;
    EXPECT_TRUE(w.members[0].info.stored_name_utf8) << c.what;
    for (const NameComponent& component : w.members[0].info.path) EXPECT_TRUE(component.utf8) << c.what;
    EXPECT_EQ(w.members[0].outcome, OUTCOME_OK) << c.what;
  }
}

TEST(ZipReader, UnicodePathFieldGivesTheUtf8Name) {
  using zip_testing::unicode_path_field;
  // A Unicode Path field (0x7075) for the stored name: its UTF-8 name is
  // taken; one made for another stored name is not.
  ZipMember good = stored_member("\x95\x5C.TXT", "a");
  good.central_extra = unicode_path_field("\x95\x5C.TXT", "\xE8\xA1\xA8.TXT");
  ZipMember stale = stored_member("NEW.TXT", "b");
  stale.central_extra = unicode_path_field("OLD.TXT", "old.txt");
  // The local header keeps the DOS name in its own field, the central one
  // has the UTF-8 name flagged: both read the same, so they agree.
  ZipMember split = stored_member("\xE8\xA1\xA8\xE3\x81\xA0.TXT", "c");
  split.central_flags = 1u << 11;
  split.local_name = "\x95\x5C\x82\xBE.TXT";
  split.local_extra = unicode_path_field("\x95\x5C\x82\xBE.TXT", "\xE8\xA1\xA8\xE3\x81\xA0.TXT");
  // Two names that read differently still disagree.
  ZipMember other = stored_member("\xE8\xA1\xA8.TXT", "d");
  other.central_flags = 1u << 11;
  other.local_name = "\x8A\xBF.TXT";
  RecordingWriter w = read(build_zip({good, stale, split, other}));
  EXPECT_EQ(problem_texts(w), "2 4 its local header names another file (\"\x8A\xBF.TXT\")\n");
  ASSERT_EQ(w.members.size(), 3u);
  EXPECT_EQ(w.members[0].info.stored_name, "\xE8\xA1\xA8.TXT");
  EXPECT_EQ(w.members[0].data, "a");
  EXPECT_EQ(w.members[1].info.stored_name, "NEW.TXT");
  EXPECT_EQ(w.members[2].info.stored_name, "\xE8\xA1\xA8\xE3\x81\xA0.TXT");
  EXPECT_EQ(w.members[2].data, "c");
  EXPECT_EQ(w.members[2].outcome, OUTCOME_OK);
}

TEST(ZipReader, DirectoriesLinksAndPipes) {
  ZipMember dir = stored_member("DOCS/", "");
  ZipMember dos_dir = stored_member("BIN", "");
  dos_dir.external = 0x10;
  ZipMember link = stored_member("latest", "releases/v2");
  link.made_by = 0x031E;  // Unix
  link.external = 0120777u << 16;
  ZipMember fifo = stored_member("pipe", "");
  fifo.made_by = 0x031E;
  fifo.external = 0010644u << 16;
  ZipMember unix_file = stored_member("ro.txt", "r");
  unix_file.made_by = 0x031E;
  unix_file.external = 0100444u << 16;
  RecordingWriter w = read(build_zip({dir, dos_dir, link, fifo, unix_file}));
  EXPECT_EQ(problem_texts(w), "");
  ASSERT_EQ(w.members.size(), 5u);
  EXPECT_EQ(w.members[0].info.kind, MEMBER_DIRECTORY);
  EXPECT_EQ(component_bytes(w.members[0].info), std::vector<std::string>({"DOCS"}));
  EXPECT_EQ(w.members[1].info.kind, MEMBER_DIRECTORY);
  EXPECT_EQ(component_bytes(w.members[1].info), std::vector<std::string>({"BIN"}));
  EXPECT_EQ(w.members[2].info.kind, MEMBER_LINK);
  EXPECT_EQ(w.members[2].info.link_target, "releases/v2");
  EXPECT_EQ(w.members[3].info.kind, MEMBER_FILE);  // what zip read from a pipe
  EXPECT_EQ(w.members[4].info.kind, MEMBER_FILE);
  EXPECT_EQ(w.members[4].info.attrib & 0x01, 0x01);
  EXPECT_EQ(w.members[4].data, "r");
}

// The end of the archive as careful readers find it: what lies after the
// end record, a comment cut short, several end records, and signatures in
// names and comments. Every case but the last writes every member, with at
// most one line and the exit code 0.
TEST(ZipReader, EndOfArchiveDialects) {
  const ZipMember a = stored_member("A.TXT", "alpha"), b = stored_member("B.TXT", "bravo");
  auto with = [](std::vector<ZipMember> members, ZipLayout layout = {}) { return build_zip(members, layout); };
  auto commented = [](std::string comment) {
    ZipLayout layout;
    layout.comment = std::move(comment);
    return layout;
  };
  auto trailing = [](std::string bytes) {
    ZipLayout layout;
    layout.trailing = std::move(bytes);
    return layout;
  };
  auto cut = [](std::string archive, std::size_t bytes) { return archive.substr(0, archive.size() - bytes); };
  // XMODEM pads to a multiple of 128 bytes.
  const std::string plain = with({a, b});
  const std::string xmodem = plain + std::string((128 - plain.size() % 128) % 128, '\x1A');
  // An archive of B after a whole archive of A, its offsets from the start
  // of the file, its comment cut short.
  ZipLayout after_a = commented(std::string(30, 'c'));
  after_a.stub = with({a});
  const std::string two_ends = cut(with({b}, after_a), 29);
  ZipLayout relative_b;
  relative_b.stub = with({a});
  relative_b.offsets_from_file = false;
  const std::string before_b = std::to_string(relative_b.stub.size()) + " bytes before the start of the archive";
  auto prefixed = [](std::string bytes) {
    ZipLayout layout;
    layout.stub = std::move(bytes);
    layout.offsets_from_file = false;
    return layout;
  };
  // A name that ends in the ZIP64 locator's signature and zeros, right
  // before the end record.
  const ZipMember locator_name = stored_member(std::string("NAME_PK\x06\x07", 9) + std::string(16, '\0'), "n");
  std::string needs_zip64 = with({locator_name});
  for (int i = 0; i < 4; ++i) needs_zip64[needs_zip64.size() - 6 + i] = '\xFF';  // the directory's offset

  struct Case {
    const char* what;
    std::string archive;
    std::string problems;
    std::vector<std::string> members;  // names, each with its data right
    std::vector<std::string> remarks;
  };
  const Case cases[] = {
      {"a comment", with({a, b}, commented("Welcome to the BBS")), "", {"A.TXT", "B.TXT"}, {"Welcome to the BBS"}},
      {"XMODEM padding", xmodem, "", {"A.TXT", "B.TXT"}, {}},
      {"DOS's end-of-file mark", with({a, b}, trailing("\x1A")), "", {"A.TXT", "B.TXT"}, {}},
      {"3 bytes of junk", with({a, b}, trailing(std::string("\r\n\0", 3))), "0 0 3 bytes after the end of the archive are no part of it\n",
       {"A.TXT", "B.TXT"}, {}},
      {"a trailer", with({a, b}, trailing("Downloaded from the BBS\r\n")),
       "0 0 25 bytes after the end of the archive are no part of it\n", {"A.TXT", "B.TXT"}, {}},
      {"padding that is no XMODEM's", with({a, b}, trailing(std::string(200, '\x1A'))),
       "0 0 200 bytes after the end of the archive are no part of it\n", {"A.TXT", "B.TXT"}, {}},
      {"a comment cut short", cut(with({a, b}, commented("hello, world")), 7),
       "0 0 the archive comment is cut short by the end of the file (5 of 12 bytes)\n", {"A.TXT", "B.TXT"}, {"hello"}},
      {"the last of two end records", two_ends,
       "0 0 the archive comment is cut short by the end of the file (1 of 30 bytes)\n0 0 " + before_b +
           " are no part of it\n",
       {"B.TXT"}, {"c"}},
      {"two archives, the last counting from its start", with({b}, relative_b), "0 0 " + before_b + " are no part of it\n",
       {"B.TXT"}, {}},
      {"bytes before the archive", with({a}, prefixed("GIF89a")),
       "0 0 6 bytes before the start of the archive are no part of it\n", {"A.TXT"}, {}},
      {"the marker of a one-part split archive", with({a}, prefixed("PK\x07\x08")), "", {"A.TXT"}, {}},
      {"the other marker of a one-part split archive", with({a}, prefixed("PK00")), "", {"A.TXT"}, {}},
      {"an end record inside the comment", with({a}, commented(std::string("see PK\x05\x06", 8) + std::string(18, '\0'))),
       "", {"A.TXT"}, {std::string("see PK\x05\x06", 8) + std::string(18, '\0')}},
      {"a locator signature in a name", with({locator_name}), "", {locator_name.name}, {}},
      {"a ZIP64 end record needed and missing", needs_zip64,
       "3 0 the ZIP64 end of central directory record is missing\n", {}, {}},
  };
  for (const Case& c : cases) {
    RecordingWriter w = read(c.archive);
    EXPECT_EQ(problem_texts(w), c.problems) << c.what;
    std::vector<std::string> names;
    for (const RecordedMember& m : w.members) {
      names.push_back(m.info.stored_name);
      EXPECT_EQ(m.outcome, OUTCOME_OK) << c.what << " " << m.info.stored_name << ": " << m.why;
    }
    EXPECT_EQ(names, c.members) << c.what;
    EXPECT_EQ(w.remarks, c.remarks) << c.what;
    if (!c.members.empty()) {
      EXPECT_EQ(w.worst(), 0) << c.what;
    }
  }
}

// Member headers as old writers made them: what only informs may differ,
// and the data decide.
TEST(ZipReader, MemberDialects) {
  const std::string text(2000, 'z');
  const std::string deflated = zip_testing::raw_deflate(text, 9);
  struct Case {
    const char* what;
    void (*change)(ZipMember&);
    MemberKind kind;
    std::string problem;  // about the member, "" for none
  };
  const Case cases[] = {
      {"deflate level only in the central header", [](ZipMember& m) { m.local_flags = 0; m.central_flags = 2; },
       MEMBER_FILE, ""},
      {"deflate levels that differ", [](ZipMember& m) { m.local_flags = 4; m.central_flags = 6; }, MEMBER_FILE, ""},
      {"bit 3 in the central header only", [](ZipMember& m) { m.central_flags = 8; }, MEMBER_FILE, ""},
      {"bit 3 in the local header only, a descriptor",
       [](ZipMember& m) { m.descriptor = true; m.central_flags = 0; }, MEMBER_FILE, ""},
      {"bit 3 in the local header only, no descriptor",
       [](ZipMember& m) { m.descriptor = true; m.descriptor_written = false; m.central_flags = 0; }, MEMBER_FILE, ""},
      {"a DOS directory with data", [](ZipMember& m) { m.external = 0x10; }, MEMBER_FILE,
       "0 1 its attributes mark a directory, yet it holds 2000 bytes: written as a file\n"},
      {"a Unix directory with data", [](ZipMember& m) { m.made_by = 0x031E; m.external = 0040755u << 16; },
       MEMBER_FILE, "0 1 its attributes mark a directory, yet it holds 2000 bytes: written as a file\n"},
      // Named by the writer where it makes the directory.
      {"a name ending in a slash, with data", [](ZipMember& m) { m.name = "DIR/"; }, MEMBER_DIRECTORY, ""},
      {"a local name with the other separator",
       [](ZipMember& m) { m.name = "SUB/D.TXT"; m.local_name = "SUB\\D.TXT"; }, MEMBER_FILE, ""},
  };
  for (const Case& c : cases) {
    ZipMember m = stored_member("D.TXT", text);
    m.method = 8;
    m.packed = deflated;
    c.change(m);
    RecordingWriter w = read(build_zip({m, stored_member("GOOD.TXT", "fine")}));
    EXPECT_EQ(problem_texts(w), c.problem) << c.what;
    ASSERT_EQ(w.members.size(), 2u) << c.what;
    EXPECT_EQ(w.members[0].info.kind, c.kind) << c.what;
    if (c.kind == MEMBER_FILE) {
      EXPECT_EQ(w.members[0].outcome, OUTCOME_OK) << c.what << ": " << w.members[0].why;
      EXPECT_TRUE(w.members[0].data == text) << c.what;
      EXPECT_EQ(w.members[0].info.attrib & 0x10, 0) << c.what;
    }
    EXPECT_EQ(w.members[0].info.directory_data, c.kind == MEMBER_DIRECTORY ? text.size() : 0u) << c.what;
    EXPECT_EQ(w.members[1].outcome, OUTCOME_OK) << c.what;
    EXPECT_EQ(w.worst(), 0) << c.what;
  }
}

TEST(ZipReader, SelfExtractorWithEitherOffsets) {
  std::string stub = "MZ" + std::string(3000, '\x90');
  for (bool from_file : {true, false}) {
    ZipLayout layout;
    layout.stub = stub;
    layout.offsets_from_file = from_file;
    RecordingWriter w = read(build_zip({stored_member("ONE.TXT", "1"), stored_member("TWO.TXT", "22")}, layout));
    EXPECT_EQ(problem_texts(w), "") << from_file;
    ASSERT_EQ(w.members.size(), 2u);
    EXPECT_EQ(w.members[0].info.header_offset, stub.size());
    EXPECT_EQ(w.members[1].data, "22");
    EXPECT_EQ(w.members[1].outcome, OUTCOME_OK);
  }
}

TEST(ZipReader, HeadersThatDisagreeFailTheirMember) {
  struct Case {
    const char* what;
    void (*change)(ZipMember&);
    const char* problem;
  };
  const Case cases[] = {
      {"name", [](ZipMember& m) { m.local_name = "B.TXT"; }, "its local header names another file (\"B.TXT\")"},
      {"name with a separator elsewhere", [](ZipMember& m) { m.name = "A/B.TXT"; m.local_name = "A\\/B.TXT"; },
       "its local header names another file (\"A\\/B.TXT\")"},
      // No name at all (found by fuzzing: an empty name was compared
      // through a null pointer).
      {"empty name", [](ZipMember& m) { m.local_name = ""; }, "its local header names another file (\"\")"},
      {"method", [](ZipMember& m) { m.local_method = 8; }, "its local header says deflated, the central directory stored"},
      {"crc", [](ZipMember& m) { m.local_crc = 0x12345678; },
       "its local header (CRC 12345678, 5 bytes packed, 5 unpacked) disagrees with the central directory "
       "(CRC 3610A686, 5, 5)"},
      {"size", [](ZipMember& m) { m.local_size = 4; },
       "its local header (CRC 3610A686, 5 bytes packed, 4 unpacked) disagrees with the central directory "
       "(CRC 3610A686, 5, 5)"},
      // The flags the data cannot be proven intact without.
      {"encryption", [](ZipMember& m) { m.local_flags = 1; },
       "its local header flags 0001 disagree with the central directory's 0000"},
      {"strong encryption", [](ZipMember& m) { m.central_flags = 0x41; m.local_flags = 0x01; },
       "its local header flags 0001 disagree with the central directory's 0041"},
      {"implode window", [](ZipMember& m) { m.method = 6; m.local_flags = 2; m.central_flags = 0; },
       "its local header flags 0002 disagree with the central directory's 0000"},
      {"implode trees", [](ZipMember& m) { m.method = 6; m.local_flags = 6; m.central_flags = 2; },
       "its local header flags 0006 disagree with the central directory's 0002"},
  };
  for (const Case& c : cases) {
    ZipMember bad = stored_member("A.TXT", "hello");
    c.change(bad);
    RecordingWriter w = read(build_zip({bad, stored_member("GOOD.TXT", "fine")}));
    EXPECT_EQ(problem_texts(w), std::string("2 1 ") + c.problem + "\n") << c.what;
    ASSERT_EQ(w.members.size(), 1u) << c.what;
    EXPECT_EQ(w.members[0].info.stored_name, "GOOD.TXT");
    EXPECT_EQ(w.members[0].outcome, OUTCOME_OK);
    EXPECT_EQ(w.worst(), PROBLEM_DAMAGED);
  }
}

TEST(ZipReader, DataDescriptors) {
  ZipMember signed_form = stored_member("S.TXT", "signed");
  signed_form.descriptor = true;
  ZipMember bare = stored_member("B.TXT", "bare");
  bare.descriptor = true;
  bare.descriptor_signature = false;
  RecordingWriter w = read(build_zip({signed_form, bare}));
  EXPECT_EQ(problem_texts(w), "");
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[0].data, "signed");
  EXPECT_EQ(w.members[1].data, "bare");
  EXPECT_EQ(w.members[1].outcome, OUTCOME_OK);

  ZipMember wrong = stored_member("W.TXT", "wrong");
  wrong.descriptor = true;
  wrong.descriptor_crc = 1;
  w = read(build_zip({wrong}));
  EXPECT_EQ(problem_texts(w), "2 1 its data descriptor is missing or disagrees with the central directory\n");
  EXPECT_TRUE(w.members.empty());
}

TEST(ZipReader, TruncatedArchivesAreNeverASuccess) {
  std::string archive = build_zip({stored_member("A.TXT", std::string(300, 'a')), stored_member("B.TXT", "b")});
  for (std::size_t keep : {std::size_t{0}, std::size_t{10}, std::size_t{200}, archive.size() - 60, archive.size() - 1}) {
    RecordingWriter w = read(archive.substr(0, keep));
    ASSERT_FALSE(w.problems.empty()) << keep;
    EXPECT_EQ(w.worst(), PROBLEM_FATAL) << keep;
    EXPECT_TRUE(w.members.empty()) << keep;
  }
  RecordingWriter w = read(archive.substr(0, 10));
  EXPECT_EQ(problem_texts(w), "3 0 not a ZIP archive: no end of central directory record (the file is too short)\n");
  w = read(archive.substr(0, archive.size() - 1));
  EXPECT_EQ(problem_texts(w), "3 0 not a ZIP archive, or truncated: no end of central directory record\n");
}

TEST(ZipReader, DataRunningIntoTheCentralDirectory) {
  ZipMember a = stored_member("A.TXT", "aaaa");
  a.central_packed = 1000;
  a.descriptor = true;  // the local header leaves the sizes to the central one
  RecordingWriter w = read(build_zip({a, stored_member("B.TXT", "b")}));
  EXPECT_EQ(problem_texts(w), "2 1 its 1000 bytes of packed data run into the central directory\n");
  ASSERT_EQ(w.members.size(), 1u);
  EXPECT_EQ(w.members[0].data, "b");
}

TEST(ZipReader, OverlappingMembersFailEachOfThem) {
  // Three central entries, two of them on one local header: a "zip bomb"
  // layout whose bytes would be counted twice.
  ZipMember a = stored_member("A.TXT", "aaaa");
  ZipMember b = stored_member("A.TXT", "aaaa");
  b.same_local_as = 0;
  ZipMember c = stored_member("C.TXT", "c");
  RecordingWriter w = read(build_zip({a, b, c}));
  EXPECT_EQ(problem_texts(w),
            "2 1 its data overlap those of member 2\n"
            "2 2 its data overlap those of member 1\n");
  ASSERT_EQ(w.members.size(), 1u);
  EXPECT_EQ(w.members[0].info.stored_name, "C.TXT");
}

TEST(ZipReader, EncryptedAndUnknownMethodsFailThatMemberOnly) {
  ZipMember secret = stored_member("SECRET.TXT", "xxxxxxxxxxxxxxxx");
  secret.flags = 1;
  ZipMember bzip = stored_member("B.BZ", "BZh9");
  bzip.method = 12;
  ZipMember tokenized = stored_member("T.TXT", "t");
  tokenized.method = 7;
  RecordingWriter w = read(build_zip({secret, bzip, tokenized, stored_member("OK.TXT", "ok")}));
  EXPECT_EQ(problem_texts(w), "");
  ASSERT_EQ(w.members.size(), 4u);
  EXPECT_EQ(w.members[0].outcome, OUTCOME_UNSUPPORTED);
  EXPECT_EQ(w.members[0].why, "it is encrypted (stored)");
  EXPECT_EQ(w.members[0].data, "");
  EXPECT_EQ(w.members[1].outcome, OUTCOME_UNSUPPORTED);
  EXPECT_EQ(w.members[1].why, "its method 12 (bzip2) is not supported");
  EXPECT_EQ(w.members[2].why, "its method 7 (tokenized) is not supported");
  EXPECT_EQ(w.members[3].outcome, OUTCOME_OK);
  EXPECT_EQ(w.worst(), PROBLEM_DAMAGED);
}

TEST(ZipReader, CrcAndDamagedData) {
  ZipMember bad_crc = stored_member("A.TXT", "hello");
  bad_crc.crc = 0x01020304;
  ZipMember bad_deflate = stored_member("B.TXT", "\xff\xff\xff");
  bad_deflate.method = 8;
  bad_deflate.size = 10;
  // Stored bytes beyond the size, though the CRC of the first ones is
  // right: what the header leaves out is no part of any member.
  ZipMember stored_longer = stored_member("C.TXT", "abc");
  stored_longer.packed = "abcdef";
  RecordingWriter w = read(build_zip({bad_crc, bad_deflate, stored_longer}));
  ASSERT_EQ(w.members.size(), 3u);
  EXPECT_EQ(w.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(w.members[0].why, "CRC is 3610A686, the archive says 01020304");
  EXPECT_EQ(w.members[1].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(w.members[1].why, "packed data are damaged (deflated)");
  EXPECT_EQ(w.members[2].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(w.members[2].why, "it is stored, yet 6 bytes packed and 3 unpacked");
}

TEST(ZipReader, Zip64SizesFromTheExtraField) {
  // A deflated member that declares 5 GiB: the size comes from the ZIP64
  // field, and the stream's early end fails the member without 5 GiB of
  // data anywhere.
  const std::string packed = zip_testing::raw_deflate("short");
  ZipMember big;
  big.name = "BIG.DAT";
  big.packed = packed;
  big.method = 8;
  big.size = 5ull << 30;
  big.zip64_size = 5ull << 30;
  big.descriptor = true;  // the local header leaves the sizes to the descriptor
  big.crc = 0;
  RecordingWriter w = read(build_zip({big}));
  // The 32-bit descriptor cannot repeat a 5 GiB size.
  EXPECT_EQ(problem_texts(w), "2 1 its data descriptor is missing or disagrees with the central directory\n");

  big.descriptor = false;
  big.local_size = 0xFFFFFFFF;  // saturated without a local ZIP64 field
  w = read(build_zip({big}));
  EXPECT_EQ(problem_texts(w), "2 1 its ZIP64 sizes are missing from the local header\n");
}

TEST(ZipReader, EndRecordCountingOtherMembers) {
  std::string archive = build_zip({stored_member("A", "a"), stored_member("B", "b")});
  // The end record's two counts (at 8 and 10 from its start) say 3.
  std::size_t end = archive.size() - 22;
  archive[end + 8] = 3;
  archive[end + 10] = 3;
  RecordingWriter w = read(archive);
  EXPECT_EQ(problem_texts(w), "2 0 the end record counts 3 members, the central directory holds 2\n");
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[1].outcome, OUTCOME_OK);
}

TEST(ZipReader, NotAZipAndEmptyArchives) {
  RecordingWriter w = read(std::string(100, 'x'));
  EXPECT_EQ(problem_texts(w), "3 0 not a ZIP archive, or truncated: no end of central directory record\n");
  w = read(build_zip({}));
  EXPECT_EQ(problem_texts(w), "");
  EXPECT_TRUE(w.members.empty());
}

// A file of `size` bytes: head, zeros, tail, without the memory of it.
class SparseInput : public ArchiveInput {
 public:
  SparseInput(std::uint64_t size, std::string head, std::string tail)
      : size_(size), head_(std::move(head)), tail_(std::move(tail)) {}
  std::uint64_t size() const override { return size_; }
  std::ptrdiff_t read_at(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (offset >= size_) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    auto* out = static_cast<char*>(buffer);
    std::memset(out, 0, count);
    for (std::uint64_t at = offset; at < offset + count && at < head_.size(); ++at) out[at - offset] = head_[at];
    std::uint64_t tail_start = size_ - tail_.size();
    for (std::uint64_t at = std::max(offset, tail_start); at < offset + count; ++at)
      out[at - offset] = tail_[static_cast<std::size_t>(at - tail_start)];
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  std::uint64_t size_;
  std::string head_, tail_;
};

TEST(ZipReader, CentralDirectoryOfMoreThan64MiBIsRefused) {
  // A central header at the start of 64 MiB, and an end record that gives
  // the directory all of them; one byte more is refused unread.
  for (std::uint32_t central_size : {64u << 20, (64u << 20) + 1}) {
    std::string end;
    zip_testing::put32(end, 0x06054b50);
    zip_testing::put32(end, 0);
    zip_testing::put16(end, 1);
    zip_testing::put16(end, 1);
    zip_testing::put32(end, central_size);
    zip_testing::put32(end, 0);
    zip_testing::put16(end, 0);
    SparseInput input(std::uint64_t{central_size} + end.size(), "PK\x01\x02", end);
    RecordingWriter w;
    read_zip(input, "A.ZIP", w);
    if (central_size > (64u << 20)) {
      EXPECT_EQ(problem_texts(w), "3 0 the central directory is too large (67108865 bytes)\n");
    } else {
      EXPECT_EQ(problem_texts(w),
                "2 0 the central directory is damaged at its entry 2\n"
                "2 1 no local header at offset 0\n");
    }
  }
}

TEST(ZipReader, StopsBetweenMembersWhenAsked) {
  std::string archive = build_zip({stored_member("A", "a"), stored_member("B", "b")});
  MemoryArchiveInput input(archive);
  RecordingWriter w;
  w.stop = true;
  read_zip(input, "A.ZIP", w);
  EXPECT_TRUE(w.members.empty());
}

}  // namespace
}  // namespace koldar
