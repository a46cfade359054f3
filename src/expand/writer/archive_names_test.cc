#include "expand/writer/archive_names.h"

#include <gtest/gtest.h>

#include <string>

#include "expand/writer/member_writer.h"
#include "platform/sjis.h"

namespace koldar {
namespace {

// The literals below are UTF-8 whatever the execution character set.
std::string utf8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

TEST(ArchiveNames, OneRuleForEveryName) {
  struct Case {
    const char* what;
    std::string stored;
    NameMark mark;
    ArchiveNames names;
    std::string expected;
  };
  const Case cases[] = {
      {"ASCII is itself", "SUB\\README.TXT", NAME_UNMARKED, ARCHIVE_NAMES_AUTO, "SUB\\README.TXT"},
      {"ASCII under any setting", "a/b.txt", NAME_UNMARKED, ARCHIVE_NAMES_CP866, "a/b.txt"},
      // 表 is 95 5C: its second byte is no backslash once it is read.
      {"Shift-JIS", "\x95\x5C\\\x8A\xBF\x8E\x9A.TXT", NAME_UNMARKED, ARCHIVE_NAMES_AUTO, utf8(u8"表\\漢字.TXT")},
      {"half-width katakana", "\xB1\xB2.DOC", NAME_UNMARKED, ARCHIVE_NAMES_AUTO, utf8(u8"ｱｲ.DOC")},
      {"UTF-8 marked", "\xE8\xA1\xA8.txt", NAME_MARKED_UTF8, ARCHIVE_NAMES_AUTO, utf8(u8"表.txt")},
      {"a mark wins over the setting", "\xE8\xA1\xA8.txt", NAME_MARKED_UTF8, ARCHIVE_NAMES_CP437, utf8(u8"表.txt")},
      {"UTF-8 made on Unix", "\xC3\xA9t\xC3\xA9.txt", NAME_MADE_ON_UNIX, ARCHIVE_NAMES_AUTO, utf8(u8"été.txt")},
      // The same bytes from DOS are Shift-JIS: C3 A9 are two half-width kana.
      {"UTF-8 bytes made on DOS", "\xC3\xA9t.txt", NAME_UNMARKED, ARCHIVE_NAMES_AUTO, utf8(u8"ﾃｩt.txt")},
      {"made on Unix, not UTF-8", "\x95\x5C.txt", NAME_MADE_ON_UNIX, ARCHIVE_NAMES_AUTO, utf8(u8"表.txt")},
      // 82 2E is no Shift-JIS pair.
      {"CP437 when no Shift-JIS", "CAF\x82.TXT", NAME_UNMARKED, ARCHIVE_NAMES_AUTO, utf8(u8"CAFé.TXT")},
      {"a lone lead byte at the end", "NAME\x81", NAME_UNMARKED, ARCHIVE_NAMES_AUTO, utf8(u8"NAMEü")},
      {"bytes CP932 leaves undefined", "\x80\xA0\xFD\xFE\xFF", NAME_UNMARKED, ARCHIVE_NAMES_AUTO,
       utf8(u8"Çá²■\u00A0")},
      {"the user-defined area is no Shift-JIS", "\xF8\x43.TXT", NAME_UNMARKED, ARCHIVE_NAMES_AUTO, utf8(u8"°C.TXT")},
      {"a mark on bytes that are no UTF-8", "\x95\x5C.txt", NAME_MARKED_UTF8, ARCHIVE_NAMES_AUTO, utf8(u8"表.txt")},
      {"cp437", "\x95\x5C.TXT", NAME_UNMARKED, ARCHIVE_NAMES_CP437, utf8(u8"ò\\.TXT")},
      {"cp866", "\xE2\xA5\xE1\xE2.txt", NAME_UNMARKED, ARCHIVE_NAMES_CP866, utf8(u8"тест.txt")},
      {"cp866 upper half", "\x80\xF0\xFC", NAME_MADE_ON_UNIX, ARCHIVE_NAMES_CP866, utf8(u8"АЁ№")},
      {"cp866 bytes under auto", "\xE2\xA5\xE1\xE2.txt", NAME_UNMARKED, ARCHIVE_NAMES_AUTO, utf8(u8"筵矮.txt")},
      {"sjis over a Unix name", "\xC3\xA9.txt", NAME_MADE_ON_UNIX, ARCHIVE_NAMES_SJIS, utf8(u8"ﾃｩ.txt")},
      {"sjis, else CP437", "CAF\x82.TXT", NAME_UNMARKED, ARCHIVE_NAMES_SJIS, utf8(u8"CAFé.TXT")},
      {"utf8 over a DOS name", "\xC3\xA9.txt", NAME_UNMARKED, ARCHIVE_NAMES_UTF8, utf8(u8"é.txt")},
      {"utf8, else CP437", "\x82.TXT", NAME_UNMARKED, ARCHIVE_NAMES_UTF8, utf8(u8"é.TXT")},
      {"control characters stay", std::string("A\x01\0B", 4), NAME_UNMARKED, ARCHIVE_NAMES_AUTO,
       std::string("A\x01\0B", 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(archive_name_utf8(c.stored, c.mark, c.names), c.expected) << c.what;
}

TEST(ArchiveNames, EveryByteGivesValidUtf8) {
  const ArchiveNames settings[] = {ARCHIVE_NAMES_AUTO, ARCHIVE_NAMES_SJIS, ARCHIVE_NAMES_CP437, ARCHIVE_NAMES_CP866,
                                   ARCHIVE_NAMES_UTF8};
  const NameMark marks[] = {NAME_UNMARKED, NAME_MADE_ON_UNIX, NAME_MARKED_UTF8};
  for (ArchiveNames names : settings) {
    for (NameMark mark : marks) {
      for (unsigned first = 0; first < 256; ++first) {
        // Each byte alone, and before every other byte, so every pair a
        // lead byte can start is tried.
        for (unsigned second = 0; second <= 256; ++second) {
          std::string stored(1, static_cast<char>(first));
          if (second < 256) stored += static_cast<char>(second);
          const std::string name = archive_name_utf8(stored, mark, names);
          ASSERT_TRUE(is_valid_utf8(name)) << names << " " << mark << " " << first << " " << second;
          ASSERT_FALSE(name.empty());
        }
      }
    }
  }
}

TEST(ArchiveNames, Settings) {
  struct Case {
    const char* text;
    bool valid;
    ArchiveNames names;
  };
  const Case cases[] = {
      {"", true, ARCHIVE_NAMES_AUTO},        {"auto", true, ARCHIVE_NAMES_AUTO},
      {"SJIS", true, ARCHIVE_NAMES_SJIS},    {"Cp437", true, ARCHIVE_NAMES_CP437},
      {"cp866", true, ARCHIVE_NAMES_CP866},  {"utf8", true, ARCHIVE_NAMES_UTF8},
      {"utf-8", false, ARCHIVE_NAMES_AUTO},  {"latin1", false, ARCHIVE_NAMES_AUTO},
      {"auto ", false, ARCHIVE_NAMES_AUTO},
  };
  for (const Case& c : cases) {
    ArchiveNames names = ARCHIVE_NAMES_CP866;
    ASSERT_EQ(parse_archive_names(c.text, &names), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(names, c.names) << c.text;
    }
  }
}

TEST(ArchiveNames, AMemberNamedFromItsStoredName) {
  MemberInfo member;
  set_member_name(&member, "\x95\x5C\\CAF\x82/X", NAME_UNMARKED, ARCHIVE_NAMES_AUTO);
  // Not valid Shift-JIS as a whole (82 2F is no pair): CP437 throughout,
  // where 5C is a backslash.
  const std::string name = utf8(u8"ò\\\\CAFé/X"), first = utf8(u8"ò"), third = utf8(u8"CAFé");
  EXPECT_EQ(member.stored_name, name);
  EXPECT_TRUE(member.stored_name_utf8);
  ASSERT_EQ(member.path.size(), 4u);
  EXPECT_EQ(member.path[0].bytes, first);
  EXPECT_EQ(member.path[1].bytes, "");
  EXPECT_EQ(member.path[2].bytes, third);
  EXPECT_EQ(member.path[3].bytes, "X");
  for (const NameComponent& component : member.path) EXPECT_TRUE(component.utf8);
}

}  // namespace
}  // namespace koldar
