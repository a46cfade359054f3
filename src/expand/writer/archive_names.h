// Names inside archives, read by one rule for every format, so that a
// member's name comes out the same whichever reader meets it and no host
// name made from it is ever invalid UTF-8.
//
// archive_name_utf8() turns a name as an archive stores it into UTF-8:
//   1. A name the archive marks as UTF-8 (ZIP flag bit 11, a ZIP Unicode
//      Path field 0x7075 whose CRC matches the stored name, an LZH name
//      given in UTF-16 and converted by its reader) is UTF-8 when it is
//      valid UTF-8; a mark on bytes that are not is taken as no mark.
//   2. Any other name is read by the setting (VENTIS_ARCHIVE_NAMES):
//        auto   UTF-8 when made on Unix or macOS and valid UTF-8, else
//               Shift-JIS when valid, else CP437
//        sjis   Shift-JIS when valid, else CP437
//        utf8   UTF-8 when valid, else CP437
//        cp437, cp866  that code page
//      "Valid Shift-JIS" is every byte or pair a character of CP932
//      outside its user-defined area (lead bytes F0-F9), which no DOS
//      writer's name holds but many CP437 names would pass for.
// CP437 and CP866 give every byte a character, so the result is valid
// UTF-8 whatever the bytes. Bytes below 0x80 are ASCII in every case
// (control characters stay what they are; the writer shows them as "?"),
// so "/" and "\" in the result are the name's own separators.
#ifndef KOLDAR_EXPAND_WRITER_ARCHIVE_NAMES_H_
#define KOLDAR_EXPAND_WRITER_ARCHIVE_NAMES_H_

#include <string>
#include <string_view>

namespace koldar {

// How names without a mark are read (VENTIS_ARCHIVE_NAMES).
enum ArchiveNames : int {
  ARCHIVE_NAMES_AUTO = 0,
  ARCHIVE_NAMES_SJIS = 1,
  ARCHIVE_NAMES_CP437 = 2,
  ARCHIVE_NAMES_CP866 = 3,
  ARCHIVE_NAMES_UTF8 = 4,
};

// What the archive says about one stored name.
enum NameMark : int {
  NAME_UNMARKED = 0,      // made on MS-DOS, Windows, OS/2 or a system not known
  NAME_MADE_ON_UNIX = 1,  // made on Unix or macOS (ZIP version made by 3 or 19)
  NAME_MARKED_UTF8 = 2,   // the archive says it is UTF-8
};

// The setting from its text ("auto", "sjis", "cp437", "cp866", "utf8", in
// any case); false for anything else. An empty text is auto.
bool parse_archive_names(std::string_view text, ArchiveNames* names);
// The texts parse_archive_names() takes, for a line that lists them.
inline constexpr char ARCHIVE_NAMES_CHOICES[] = "auto, sjis, cp437, cp866 or utf8";

// The stored name as UTF-8, by the rule above.
std::string archive_name_utf8(std::string_view stored, NameMark mark, ArchiveNames names);
// Whether the rule reads the stored name as UTF-8, so that a reader scans
// its bytes one by one (no byte of a UTF-8 character is ASCII), not by
// Shift-JIS pairs.
bool archive_name_is_utf8(std::string_view stored, NameMark mark, ArchiveNames names);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_WRITER_ARCHIVE_NAMES_H_
