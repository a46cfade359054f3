// What a format reader tells about each member of an archive, and the one
// interface through which it hands members over to be written. The reader
// knows the format (headers, methods, checks); the writer knows everything
// else the expanders share: turning member names into DOS and host names,
// removing unsafe parts, refusing links, the existing-file rule and its
// question, temporary names, stamps, attributes, console lines and the exit
// code.
//
// A reader goes through the archive in order and for each member:
//   writer.begin_member(info, &sink)   -> false: not decoded (already reported)
//   decode into *sink, check the format's CRC and length
//   writer.end_member(outcome, why)    -> the file takes its name, or is removed
// and reports damage of the archive itself with writer.problem(). It stops
// early when writer.stop_requested() (Ctrl-C, or Q answered to a question).
// Names are read by the one rule of archive_names.h, with the setting
// writer.archive_names(); set_member_name() does it for a whole name.
#ifndef KOLDAR_EXPAND_WRITER_MEMBER_WRITER_H_
#define KOLDAR_EXPAND_WRITER_MEMBER_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expand/codec/codec.h"
#include "expand/writer/archive_names.h"

namespace koldar {

class PreparedFile;

// One component of a member's path: Shift-JIS bytes (the DOS code page),
// or UTF-8 (every name read by archive_name_utf8()). Empty, ".", ".." and drive components ("C:") are kept
// here as they stand; the writer removes them.
struct NameComponent {
  std::string bytes;
  bool utf8 = false;
};

enum MemberKind : int {
  MEMBER_FILE = 0,
  MEMBER_DIRECTORY = 1,
  MEMBER_LINK = 2,   // a symbolic link: reported, never created
  MEMBER_OTHER = 3,  // a device or anything else no DOS file can be: reported
};

struct MemberInfo {
  std::uint32_t number = 0;          // 1 for the first member of the archive
  std::uint64_t header_offset = 0;   // of its header in the archive file
  // The name as stored, for messages: the archive's bytes, or the name
  // read as UTF-8 (stored_name_utf8).
  std::string stored_name;
  bool stored_name_utf8 = false;
  // The path split by the format's own separator rules, in order. A
  // leading empty component means the stored name was absolute.
  std::vector<NameComponent> path;
  MemberKind kind = MEMBER_FILE;
  std::string link_target;           // MEMBER_LINK, for the message
  // MEMBER_DIRECTORY whose name ends in a separator yet holds data: their
  // size. No directory holds them; the writer names them where it makes
  // (or tests) the directory.
  std::uint64_t directory_data = 0;
  std::optional<std::uint64_t> size; // unpacked size when the header gives it
  std::string method;                // "-lh5-", "deflated", ..., for lines
  bool has_dos_stamp = false;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint8_t attrib = 0;           // DOS attribute bits; read-only is kept
};

enum MemberOutcome : int {
  OUTCOME_OK = 0,          // decoded, CRC and length right: keep it
  OUTCOME_BAD_DATA = 1,    // damaged packed data, CRC or length wrong
  OUTCOME_UNSUPPORTED = 2, // a method (or encryption) this expander cannot decode
  OUTCOME_STOPPED = 3,     // the sink refused (disk full, Ctrl-C) or the reader stopped
};

// How bad a problem is; the exit code is the worst seen.
enum ProblemLevel : int {
  PROBLEM_NOTE = 0,     // a deviation of form that lost nothing: one line, the exit code unchanged
  PROBLEM_KEPT = 1,     // something kept or skipped (an existing file, an unsafe name part, a link)
  PROBLEM_DAMAGED = 2,  // damaged data or archive structure, an unsupported method
  PROBLEM_FATAL = 3,    // cannot open, not an archive, bad usage
};

class MemberWriter {
 public:
  virtual ~MemberWriter() = default;

  // Starts a member. True with *sink set: decode the member into it (for
  // a test or a list run the sink discards). False: do not decode (a
  // directory was made, the member was not selected, an existing file was
  // kept, a link refused); any line has been written.
  virtual bool begin_member(const MemberInfo& member, ByteSink** sink) = 0;
  // Ends the member begun last with true. why: a short English text for a
  // line when the outcome is not OUTCOME_OK ("CRC is 1234, header says
  // ABCD").
  virtual void end_member(MemberOutcome outcome, std::string_view why) = 0;

  // Damage of the archive itself: a header that fails its check, a size
  // running past the end, junk between members. member may be null when
  // no member is concerned; offset is the file offset of the fault.
  virtual void problem(ProblemLevel level, const MemberInfo* member, std::uint64_t offset, std::string_view text) = 0;
  // A remark or comment of the archive (Shift-JIS text): shown on a
  // terminal, never written into the destination.
  virtual void remark(std::string_view text) = 0;

  // True once the reader should stop at the next member boundary (Ctrl-C,
  // or the answer Q to a question).
  virtual bool stop_requested() = 0;

  // How the names of this archive that carry no mark of their character
  // set are read (VENTIS_ARCHIVE_NAMES).
  virtual ArchiveNames archive_names() const { return ARCHIVE_NAMES_AUTO; }

  // The member the reader begins next was decoded ahead into a prepared
  // file (platform/prepared_file.h) that holds its bytes whole, and its
  // stamp. A writer may take that file for the member in place of one of
  // its own, and then takes the member's bytes by written_ahead instead of
  // through its sink; a writer that does not, or a file it does not take,
  // is handed the bytes as ever. Offered (and taken back with null) around
  // a begin_member by replay_pass alone.
  virtual void offer_prepared(PreparedFile* file) { (void)file; }
  // Whether the member begun last took the file offered for it.
  virtual bool took_prepared() const { return false; }
  // The next count bytes of the member, which the file it took holds;
  // answered as its sink answers a write of them.
  virtual bool written_ahead(std::size_t count) {
    (void)count;
    return false;
  }
};

class ArchiveInput;

// Says what follows an archive's own end (its end record, end marker or
// end byte) in the file: count bytes, the last of a file of size bytes.
// None, or ^Z alone as DOS and its transfers leave it (the end-of-file
// mark COPY appends, XMODEM's padding of the last block to a multiple of
// 128 bytes), say nothing; any other bytes (junk, a trailer) are no part
// of the archive, said in one PROBLEM_NOTE line at their offset.
void note_bytes_after_end(MemberWriter& writer, const std::uint8_t* bytes, std::size_t count, std::uint64_t size);
// The same for the bytes of input from end on, read only as far as a
// padding could reach.
void note_bytes_after_end(MemberWriter& writer, ArchiveInput& input, std::uint64_t end);

// Splits a stored name into components at "/" and at "\" where "\" is not
// the second byte of a Shift-JIS double-byte character (utf8 = false), or
// at "/" and "\" alone (utf8 = true). Empty components stay, so that "\A"
// gives {"", "A"} and "A\\B" gives {"A", "", "B"}.
std::vector<NameComponent> split_member_name(std::string_view stored, bool utf8);

// Gives a member its name from the name as the archive stores it: read as
// UTF-8 by archive_name_utf8(), which member->stored_name then holds, and
// split at "/" and "\" into member->path.
void set_member_name(MemberInfo* member, std::string_view stored, NameMark mark, ArchiveNames names);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_WRITER_MEMBER_WRITER_H_
