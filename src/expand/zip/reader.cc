// The ZIP reader. The central directory is the truth: it is found from the
// end of the file (the end record after its comment, the ZIP64 end record
// when there is one), and every member's local header must agree with its
// central entry before the member is decoded. A self-extractor (a stub in
// front of the archive) opens as it stands, whether its offsets count from
// the start of the file or from the start of the archive.
#include "expand/zip/reader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "expand/writer/dos_member_writer.h"
#include "expand/zip/decoders.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

constexpr std::uint32_t SIG_LOCAL = 0x04034b50;
constexpr std::uint32_t SIG_CENTRAL = 0x02014b50;
constexpr std::uint32_t SIG_END = 0x06054b50;
constexpr std::uint32_t SIG_END64 = 0x06064b50;
constexpr std::uint32_t SIG_LOCATOR64 = 0x07064b50;
constexpr std::uint32_t SIG_DESCRIPTOR = 0x08074b50;
constexpr std::uint32_t SIG_SPLIT_ONE_PART = 0x30304b50;  // "PK00"

constexpr std::size_t END_SIZE = 22;
constexpr std::size_t LOCATOR64_SIZE = 20;
constexpr std::size_t END64_SIZE = 56;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;
constexpr std::size_t MAX_COMMENT = 65535;
// The largest central directory read into memory (64 MiB: above a million
// members, far beyond any archive of the DOS world): a larger one is
// refused rather than allocated, which also bounds the member table.
constexpr std::uint64_t MAX_CENTRAL_SIZE = std::uint64_t{64} << 20;
// A link's target is read for the message only up to this length.
constexpr std::size_t MAX_LINK_TARGET = 1024;

constexpr std::uint16_t FLAG_ENCRYPTED = 1u << 0;
constexpr std::uint16_t FLAG_DESCRIPTOR = 1u << 3;
constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 1u << 6;
constexpr std::uint16_t FLAG_UTF8 = 1u << 11;

// The general-purpose flag bits (APPNOTE 4.4.4) that both headers of a
// member must agree on, by method: the ones the data cannot be proven
// intact without. The others only inform, and old writers set them
// differently in the two headers.
//
//   bit     says                               methods          compared
//   0       encrypted                          every one        yes
//   1, 2    8K window, 3 Shannon-Fano trees    6 (implode)      yes: the decoder needs them
//   1, 2    compression level                  8, 9 (deflate)   no
//   3       sizes in a data descriptor         every one        no: the central sizes are used, and a
//                                                                   descriptor is required only when
//                                                                   both headers announce it
//   6       strong encryption                  every one        yes
//   11      UTF-8 name                         every one        through the names it marks
//   others  unused or informational            every one        no
constexpr std::uint16_t FLAGS_ALWAYS_COMPARED = FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION;
struct FlagRule {
  std::uint16_t method;
  std::uint16_t compared;
};
constexpr FlagRule FLAG_RULES[] = {
    {6, FLAGS_ALWAYS_COMPARED | 0x0006},
};

std::uint16_t compared_flags(std::uint16_t method) {
  for (const FlagRule& rule : FLAG_RULES)
    if (rule.method == method) return rule.compared;
  return FLAGS_ALWAYS_COMPARED;
}

using little_endian::get16;
using little_endian::get32;
using little_endian::get64;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

struct Entry {
  std::uint64_t central_offset = 0;  // of its central header in the file
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;  // as stored
  std::uint32_t external = 0;
  bool zip64 = false;  // sizes given by a ZIP64 extra field
  std::string name;       // as stored
  std::string utf8_name;  // as read (archive_names.h)
  // Filled from the local header.
  std::uint64_t local_position = 0;  // in the file
  std::uint64_t data_start = 0;
  std::uint64_t end = 0;  // past the data and any data descriptor
  std::string fault;       // why the member cannot be read, empty when it can
};

std::string method_name(std::uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 1: return "shrunk";
    case 2: case 3: case 4: case 5: return format("reduced (factor %d)", method - 1);
    case 6: return "imploded";
    case 7: return "tokenized";
    case 8: return "deflated";
    case 9: return "deflate64";
    case 10: return "DCL imploded";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "xz";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES encrypted";
  }
  return format("method %u", method);
}

bool method_supported(std::uint16_t method) { return method <= 6 || method == 8 || method == 9; }

DecodeResult decode(const Entry& entry, ByteSource& source, ByteSink& sink) {
  switch (entry.method) {
    case 0: return zip_unstore(source, entry.size, sink);
    case 1: return zip_unshrink(source, entry.size, sink);
    case 2: case 3: case 4: case 5: return zip_unreduce(source, entry.size, entry.method - 1, sink);
    case 6: return zip_explode(source, entry.size, (entry.flags & 2) != 0, (entry.flags & 4) != 0, sink);
    case 8: return zip_inflate(source, entry.size, sink);
    case 9: return zip_inflate64(source, entry.size, sink);
  }
  return DECODE_UNSUPPORTED;
}

// Reads the ZIP64 extra field (id 1) of a header: each value whose field is
// saturated (FFFFFFFF) follows in this order. False when the field is
// missing or short.
//
//      0      2      4               12              20              28
//     +------+------+---------------+---------------+---------------+- - - - -
//     | 0001 | size | original size | packed size   | local header  | disk
//     |      |      | (8)           | (8)           | offset (8)    | (4)
//     +------+------+---------------+---------------+---------------+- - - - -
//
// (the offsets as when all are there). An extra field is a list of such
// blocks: an id (2), the size of its data (2), the data.
bool read_zip64_extra(const std::uint8_t* extra, std::size_t length, bool want_size, bool want_packed,
                      bool want_offset, std::uint64_t* size, std::uint64_t* packed, std::uint64_t* offset) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    std::uint16_t id = get16(extra + at);
    std::uint16_t field = get16(extra + at + 2);
    if (field > length - at - 4) return false;
    if (id == 0x0001) {
      const std::uint8_t* p = extra + at + 4;
      std::size_t left = field;
      auto next = [&](std::uint64_t* value) {
        if (left < 8) return false;
        *value = get64(p);
        p += 8;
        left -= 8;
        return true;
      };
      if (want_size && !next(size)) return false;
      if (want_packed && !next(packed)) return false;
      if (want_offset && !next(offset)) return false;
      return true;
    }
    at += 4 + field;
  }
  return !want_size && !want_packed && !want_offset;
}

// The Info-ZIP Unicode Path field (id 0x7075): version 1, the CRC-32 of
// the stored name it stands for, the name in UTF-8. Empty when there is no
// such field, when it belongs to another name (the name was changed by a
// tool that did not know the field) or holds no valid UTF-8.
//
//      0      2      4         5                9
//     +------+------+---------+----------------+----------------------+
//     | 7075 | size | version | CRC-32 of the  | name in UTF-8        |
//     |      |      | 1       | stored name    | (size - 5 bytes)     |
//     +------+------+---------+----------------+----------------------+
std::string unicode_path(const std::uint8_t* extra, std::size_t length, const std::string& stored) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    std::uint16_t id = get16(extra + at);
    std::uint16_t field = get16(extra + at + 2);
    if (field > length - at - 4) break;
    if (id == 0x7075 && field > 5 && extra[at + 4] == 1 &&
        get32(extra + at + 5) == crc32_zip(0, reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size())) {
      std::string name(reinterpret_cast<const char*>(extra + at + 9), field - 5);
      return is_valid_utf8(name) ? name : std::string();
    }
    at += 4 + field;
  }
  return {};
}

// What the headers say of a stored name's character set: flag bit 11, a
// Unicode Path field, or a writer on Unix (3) or macOS (19), whose names
// are UTF-8 without the flag.
NameMark name_mark(std::uint16_t flags, std::uint16_t made_by) {
  if ((flags & FLAG_UTF8) != 0) return NAME_MARKED_UTF8;
  const unsigned host = made_by >> 8;
  return host == 3 || host == 19 ? NAME_MADE_ON_UNIX : NAME_UNMARKED;
}

// A header's name as UTF-8, from its Unicode Path field when it has one.
std::string header_name(const std::string& stored, const std::uint8_t* extra, std::size_t extra_length,
                        std::uint16_t flags, std::uint16_t made_by, ArchiveNames names) {
  if ((flags & FLAG_UTF8) == 0) {
    std::string unicode = unicode_path(extra, extra_length, stored);
    if (!unicode.empty()) return unicode;
  }
  return archive_name_utf8(stored, name_mark(flags, made_by), names);
}

// A name read as UTF-8 with its separators all "/": what its path is made of.
std::string slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

class ZipReader {
 public:
  ZipReader(ArchiveInput& input, MemberWriter& writer) : input_(input), writer_(writer) {}

  void run() {
    if (!find_end()) return;
    if (!read_central()) return;
    for (Entry& entry : entries_) check_local(entry);
    find_overlaps();
    note_bytes_before_start();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (writer_.stop_requested()) return;
      extract(static_cast<std::uint32_t>(i + 1), entries_[i]);
    }
  }

 private:
  bool read(std::uint64_t offset, void* buffer, std::size_t count) { return input_.read_exact(offset, buffer, count); }

  void fatal(std::uint64_t offset, const std::string& text) { writer_.problem(PROBLEM_FATAL, nullptr, offset, text); }
  void damaged(std::uint64_t offset, const std::string& text) { writer_.problem(PROBLEM_DAMAGED, nullptr, offset, text); }

  // The end of central directory record, as a candidate for the end of the
  // archive: where it leads, or why it leads nowhere.
  struct EndRecord {
    std::uint64_t offset = 0;          // of its signature in the file
    std::size_t comment_length = 0;    // as it says
    std::uint64_t entries = 0;
    bool count_exact = false;          // the count of a ZIP64 end record, not 16 bits of it
    std::uint64_t central_size = 0;
    std::uint64_t central_offset = 0;  // as stored
    std::uint64_t central_end = 0;     // where the directory must end: this record, or the ZIP64 end record
    std::uint64_t central_start = 0;   // where it is in the file
    std::uint64_t shift = 0;           // added to every stored offset
    std::uint64_t unknown_before_end = 0;  // bytes between the directory and central_end
    std::uint64_t fault_offset = 0;
    std::string fault;                 // empty when the record leads to a central directory
  };

  // The end of the archive: the last end record from which a central
  // directory is reached, as careful readers take it (a comment may hold
  // the signature, a transfer may add bytes after the record, and several
  // archives may lie one after the other). A record that lies inside the
  // comment of an earlier one whose comment ends with the file is part of
  // that comment. Bytes after the record, and a comment the file cuts
  // short, lost nothing: one line at most.
  bool find_end() {
    std::uint64_t size = input_.size();
    if (size < END_SIZE) {
      fatal(0, "not a ZIP archive: no end of central directory record (the file is too short)");
      return false;
    }
    std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, END_SIZE + MAX_COMMENT));
    std::uint64_t tail_start = size - tail_size;
    std::vector<std::uint8_t> tail(tail_size);
    if (!read(tail_start, tail.data(), tail_size)) {
      fatal(tail_start, "the archive cannot be read");
      return false;
    }
    EndRecord end;
    std::size_t end_at = 0;
    if (!choose_end(tail, tail_start, &end, &end_at)) return false;
    end_offset_ = end.offset;
    entry_count_ = end.entries;
    count_exact_ = end.count_exact;
    central_size_ = end.central_size;
    central_offset_ = end.central_offset;
    central_start_ = end.central_start;
    shift_ = end.shift;
    if (end.unknown_before_end > 0)
      damaged(end.central_start + end.central_size,
              format("%" PRIu64 " bytes of unknown data between the central directory and its end record",
                     end.unknown_before_end));
    report_comment(end, tail, end_at + END_SIZE);
    return true;
  }

  // The end record taken from the last bytes of the file (tail, from file
  // offset tail_start) into *end, and where it is in tail; false (reported)
  // when none leads to a central directory.
  bool choose_end(const std::vector<std::uint8_t>& tail, std::uint64_t tail_start, EndRecord* end,
                  std::size_t* end_at) {
    const std::size_t tail_size = tail.size();
    std::optional<EndRecord> chosen, last_tried;
    std::size_t chosen_at = 0;
    for (std::size_t at = tail_size - END_SIZE + 1; at-- > 0;) {
      if (get32(tail.data() + at) != SIG_END) continue;
      const std::size_t comment = get16(tail.data() + at + 20);
      // Once one is chosen, only an earlier one whose comment holds it and
      // ends with the file can take its place.
      if (chosen && (at + END_SIZE + comment != tail_size || at + END_SIZE > chosen_at)) continue;
      EndRecord record = read_end_record(tail.data() + at, tail_start + at);
      if (!record.fault.empty()) {
        if (!last_tried) last_tried = record;
        continue;
      }
      const bool first = !chosen;
      chosen = record;
      chosen_at = at;
      if (!first) break;
    }
    if (!chosen) {
      if (last_tried)
        fatal(last_tried->fault_offset, last_tried->fault);
      else
        fatal(tail_start + tail_size, "not a ZIP archive, or truncated: no end of central directory record");
      return false;
    }
    *end = *chosen;
    *end_at = chosen_at;
    return true;
  }

  // The archive comment, from comment_start in tail (the file's last
  // bytes), as a remark; a comment the file cuts short and bytes after it
  // are said first.
  void report_comment(const EndRecord& end, const std::vector<std::uint8_t>& tail, std::size_t comment_start) {
    const std::size_t tail_size = tail.size();
    const std::size_t comment_present = std::min(end.comment_length, tail_size - comment_start);
    if (comment_present < end.comment_length)
      writer_.problem(PROBLEM_NOTE, nullptr, end.offset,
                      format("the archive comment is cut short by the end of the file (%zu of %zu bytes)",
                             comment_present, end.comment_length));
    note_bytes_after_end(writer_, tail.data() + comment_start + comment_present,
                         tail_size - comment_start - comment_present, input_.size());
    if (comment_present > 0)
      writer_.remark(std::string(reinterpret_cast<const char*>(tail.data() + comment_start), comment_present));
  }

  // Reads one end record (22 bytes at *p, file offset `offset`; the
  // comment need not be there) and follows it to its central directory.
  //
  //   end of central directory record        ZIP64 end of central directory locator
  //   (the ZIP64 locator, 20 bytes, lies     (20 bytes)
  //   right before it)                          0  4  50 4B 06 07
  //      0  4  50 4B 05 06                      4  4  disk of the ZIP64 end record
  //      4  2  number of this disk              8  8  offset of the ZIP64 end record
  //      6  2  disk of the central directory   16  4  number of disks
  //      8  2  entries on this disk          ZIP64 end of central directory record
  //     10  2  entries in all                   0  4  50 4B 06 06
  //     12  4  size of the central directory    4  8  size of the rest  12  2+2 versions
  //     16  4  its offset                      16  4  this disk         20  4  directory's disk
  //     20  2  comment length                  24  8  entries here      32  8  entries in all
  //     22  n  comment                         40  8  directory size    48  8  its offset
  EndRecord read_end_record(const std::uint8_t* p, std::uint64_t offset) {
    EndRecord end;
    end.offset = offset;
    end.fault_offset = offset;
    end.comment_length = get16(p + 20);
    std::uint32_t disk = get16(p + 4);
    std::uint32_t central_disk = get16(p + 6);
    std::uint64_t disk_entries = get16(p + 8);
    end.entries = get16(p + 10);
    end.central_size = get32(p + 12);
    end.central_offset = get32(p + 16);
    end.central_end = offset;
    // A value at its limit stands for one of the ZIP64 end record.
    const bool saturated = disk == 0xFFFF || central_disk == 0xFFFF || disk_entries == 0xFFFF ||
                           end.entries == 0xFFFF || end.central_size == 0xFFFFFFFF ||
                           end.central_offset == 0xFFFFFFFF;

    // The locator signature counts only when it leads to a ZIP64 end
    // record, or when this record needs one: a file name may end in those
    // bytes.
    std::uint8_t locator[LOCATOR64_SIZE];
    if (offset >= LOCATOR64_SIZE && read(offset - LOCATOR64_SIZE, locator, LOCATOR64_SIZE) &&
        get32(locator) == SIG_LOCATOR64) {
      std::uint64_t locator_offset = offset - LOCATOR64_SIZE;
      std::uint64_t stored = get64(locator + 8);
      std::uint8_t record[END64_SIZE];
      std::uint64_t record_offset = UINT64_MAX;
      if (stored < locator_offset && locator_offset - stored >= END64_SIZE && read(stored, record, END64_SIZE) &&
          get32(record) == SIG_END64)
        record_offset = stored;
      else if (locator_offset >= END64_SIZE && read(locator_offset - END64_SIZE, record, END64_SIZE) &&
               get32(record) == SIG_END64)
        record_offset = locator_offset - END64_SIZE;  // offsets counted from a stub's end
      if (record_offset != UINT64_MAX) {
        disk = get32(record + 16);
        central_disk = get32(record + 20);
        disk_entries = get64(record + 24);
        end.entries = get64(record + 32);
        end.central_size = get64(record + 40);
        end.central_offset = get64(record + 48);
        end.central_end = record_offset;
        end.count_exact = true;
        if (get32(locator + 16) > 1) disk = 1;
      } else if (saturated) {
        end.fault_offset = locator_offset;
        end.fault = "the ZIP64 end of central directory record is missing";
        return end;
      }
    }
    if (disk != 0 || central_disk != 0 || disk_entries != end.entries) {
      end.fault = "a ZIP archive spanning several disks is not supported";
      return end;
    }
    if (end.central_size > end.central_end) {
      end.fault = "the central directory would begin before the start of the file";
      return end;
    }
    locate_central(end);
    return end;
  }

  // Where the central directory really is: right before the end record
  // (where careful readers look first; offsets then count from the start
  // of the file, or from the start of an archive behind a stub, by as
  // much as it lies further on), else at its stored offset with unknown
  // bytes before the end record.
  void locate_central(EndRecord& end) {
    const std::uint64_t actual = end.central_end - end.central_size;
    auto has_central = [&](std::uint64_t at) {
      std::uint8_t sig[4];
      return at <= end.central_end && end.central_end - at >= 4 && read(at, sig, 4) && get32(sig) == SIG_CENTRAL;
    };
    if (end.central_size == 0 && end.entries == 0) {
      end.central_start = actual;
      return;
    }
    if (actual >= end.central_offset && has_central(actual)) {
      end.central_start = actual;
      end.shift = actual - end.central_offset;
      return;
    }
    if (end.central_offset <= end.central_end && has_central(end.central_offset)) {
      if (end.central_offset + end.central_size > end.central_end) {
        end.fault_offset = end.central_offset;
        end.fault = "the central directory runs into its end record";
        return;
      }
      end.central_start = end.central_offset;
      end.unknown_before_end = end.central_end - end.central_offset - end.central_size;
      return;
    }
    end.fault_offset = end.central_offset;
    end.fault = format("the central directory is not where the end record says (offset %" PRIu64 ")",
                       end.central_offset);
  }

  // The central directory: one header for each member, in order.
  //
  //      0          4         6         8       10       12     14     16       20       24       28       30
  //     +----------+---------+---------+-------+--------+------+------+--------+--------+--------+--------+- -
  //     | PK 01 02 | version | version | flags | method | DOS  | DOS  | CRC-32 | packed | orig.  | name   |
  //     |          | made by | needed  |       |        | time | date |        | size   | size   | length |
  //     +----------+---------+---------+-------+--------+------+------+--------+--------+--------+--------+- -
  //
  //      30       32        34      36          38             42             46
  //     +--------+---------+-------+-----------+--------------+--------------+- - - - - - - - - - - - - - +
  //     | extra  | comment | disk  | internal  | external     | local header | name, extra field, comment |
  //     | length | length  | start | attribute | attributes   | offset       |                            |
  //     +--------+---------+-------+-----------+--------------+--------------+- - - - - - - - - - - - - - +
  //
  // "made by" holds the host system in its high byte (0 MS-DOS, 3 Unix, 19
  // OS X); the external attributes hold the DOS attributes in their low
  // byte and, from Unix and OS X, the mode in their high 16 bits.
  bool read_central() {
    if (central_size_ > MAX_CENTRAL_SIZE) {
      fatal(central_start_, format("the central directory is too large (%" PRIu64 " bytes)", central_size_));
      return false;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(central_size_));
    if (!read(central_start_, data.data(), data.size())) {
      fatal(central_start_, "the central directory cannot be read");
      return false;
    }
    std::size_t at = 0;
    while (at < data.size()) {
      std::uint64_t offset = central_start_ + at;
      std::size_t number = entries_.size() + 1;
      if (data.size() - at < CENTRAL_SIZE || get32(data.data() + at) != SIG_CENTRAL) {
        damaged(offset, format("the central directory is damaged at its entry %zu", number));
        break;
      }
      const std::uint8_t* p = data.data() + at;
      std::size_t name_length = get16(p + 28), extra_length = get16(p + 30), comment_length = get16(p + 32);
      if (data.size() - at - CENTRAL_SIZE < name_length + extra_length + comment_length) {
        damaged(offset, format("the central directory entry %zu runs past the end of the directory", number));
        break;
      }
      Entry entry;
      entry.central_offset = offset;
      entry.made_by = get16(p + 4);
      entry.flags = get16(p + 8);
      entry.method = get16(p + 10);
      entry.time = get16(p + 12);
      entry.date = get16(p + 14);
      entry.crc = get32(p + 16);
      entry.packed = get32(p + 20);
      entry.size = get32(p + 24);
      std::uint32_t disk = get16(p + 34);
      entry.external = get32(p + 38);
      entry.local_offset = get32(p + 42);
      entry.name.assign(reinterpret_cast<const char*>(p + CENTRAL_SIZE), name_length);
      entry.utf8_name = header_name(entry.name, p + CENTRAL_SIZE + name_length, extra_length, entry.flags,
                                    entry.made_by, writer_.archive_names());
      bool want_size = entry.size == 0xFFFFFFFF, want_packed = entry.packed == 0xFFFFFFFF;
      bool want_offset = entry.local_offset == 0xFFFFFFFF;
      if (want_size || want_packed || want_offset) {
        entry.zip64 = true;
        if (!read_zip64_extra(p + CENTRAL_SIZE + name_length, extra_length, want_size, want_packed, want_offset,
                              &entry.size, &entry.packed, &entry.local_offset))
          entry.fault = "its ZIP64 sizes are missing from the central directory";
      }
      if (disk != 0 && disk != 0xFFFF) entry.fault = "it lies on another disk";
      entries_.push_back(std::move(entry));
      at += CENTRAL_SIZE + name_length + extra_length + comment_length;
    }
    std::uint64_t parsed = entries_.size();
    bool count_right = count_exact_ ? parsed == entry_count_ : (parsed & 0xFFFF) == entry_count_;
    if (!count_right && at >= data.size())
      damaged(end_offset_, format("the end record counts %" PRIu64 " members, the central directory holds %" PRIu64,
                                  entry_count_, parsed));
    return true;
  }

  // Reads the member's local header, which must agree with the central
  // entry, and finds where its data (and data descriptor) end.
  //
  //      0          4        6      8        10     12     14     18       22       26      28      30
  //     +----------+--------+------+--------+------+------+------+--------+--------+-------+-------+- - - - - - - -
  //     | PK 03 04 | version| flags| method | DOS  | DOS  | CRC  | packed | orig.  | name  | extra | name, extra
  //     |          | needed |      |        | time | date | -32  | size   | size   | len.  | len.  | field; data
  //     +----------+--------+------+--------+------+------+------+--------+--------+-------+-------+- - - - - - - -
  void check_local(Entry& entry) {
    if (!entry.fault.empty()) return;
    if (entry.local_offset > central_start_ || central_start_ - entry.local_offset < shift_) {
      entry.fault = format("its local header offset %" PRIu64 " lies past the central directory", entry.local_offset);
      return;
    }
    entry.local_position = entry.local_offset + shift_;
    std::uint8_t header[LOCAL_SIZE];
    if (central_start_ - entry.local_position < LOCAL_SIZE || !read(entry.local_position, header, LOCAL_SIZE) ||
        get32(header) != SIG_LOCAL) {
      entry.fault = format("no local header at offset %" PRIu64, entry.local_position);
      return;
    }
    std::uint16_t flags = get16(header + 6);
    std::uint16_t method = get16(header + 8);
    std::uint32_t crc = get32(header + 14);
    std::uint64_t packed = get32(header + 18);
    std::uint64_t size = get32(header + 22);
    std::size_t name_length = get16(header + 26), extra_length = get16(header + 28);
    std::uint64_t variable_end = entry.local_position + LOCAL_SIZE + name_length + extra_length;
    if (variable_end > central_start_) {
      entry.fault = "its local header runs into the central directory";
      return;
    }
    std::vector<std::uint8_t> variable(name_length + extra_length);
    if (!read(entry.local_position + LOCAL_SIZE, variable.data(), variable.size())) {
      entry.fault = "its local header cannot be read";
      return;
    }
    // Two headers that store a name differently (one in a Unicode Path
    // field, say, or with the other separator) still name the same file
    // when both read the same: a name is split at both separators.
    std::string local_name(variable.begin(), variable.begin() + static_cast<std::ptrdiff_t>(name_length));
    if (local_name != entry.name) {
      const std::string local_utf8 = header_name(local_name, variable.data() + name_length, extra_length, flags,
                                                 entry.made_by, writer_.archive_names());
      if (slashed(local_utf8) != slashed(entry.utf8_name)) {
        entry.fault = format("its local header names another file (\"%s\")", shown_name(local_utf8, true).c_str());
        return;
      }
    }
    if (method != entry.method) {
      entry.fault = format("its local header says %s, the central directory %s", method_name(method).c_str(),
                           method_name(entry.method).c_str());
      return;
    }
    const std::uint16_t compared = compared_flags(entry.method);
    if ((flags & compared) != (entry.flags & compared)) {
      entry.fault = format("its local header flags %04X disagree with the central directory's %04X", flags,
                           entry.flags);
      return;
    }
    bool local_zip64 = false;
    if (packed == 0xFFFFFFFF || size == 0xFFFFFFFF) {
      local_zip64 = true;
      std::uint64_t ignored = 0;
      if (!read_zip64_extra(variable.data() + name_length, extra_length, size == 0xFFFFFFFF, packed == 0xFFFFFFFF,
                            false, &size, &packed, &ignored)) {
        entry.fault = "its ZIP64 sizes are missing from the local header";
        return;
      }
    }
    // A data descriptor announced by either header lets the local header
    // leave the values at 0; one announced by both must be there.
    const bool local_descriptor = (flags & FLAG_DESCRIPTOR) != 0;
    const bool central_descriptor = (entry.flags & FLAG_DESCRIPTOR) != 0;
    const bool descriptor = local_descriptor || central_descriptor;
    auto agrees = [&](std::uint64_t local, std::uint64_t central) {
      return local == central || (descriptor && local == 0);
    };
    if (!agrees(crc, entry.crc) || !agrees(packed, entry.packed) || !agrees(size, entry.size)) {
      entry.fault = format("its local header (CRC %08X, %" PRIu64 " bytes packed, %" PRIu64
                           " unpacked) disagrees with the central directory (CRC %08X, %" PRIu64 ", %" PRIu64 ")",
                           crc, packed, size, entry.crc, entry.packed, entry.size);
      return;
    }
    entry.data_start = variable_end;
    if (entry.packed > central_start_ - entry.data_start) {
      entry.fault = format("its %" PRIu64 " bytes of packed data run into the central directory", entry.packed);
      return;
    }
    entry.end = entry.data_start + entry.packed;
    if (descriptor) check_descriptor(entry, local_zip64 || entry.zip64, local_descriptor && central_descriptor);
  }

  // The data descriptor after the data: an optional signature, the CRC and
  // both sizes (of 8 bytes each in a ZIP64 member); it must repeat the
  // central entry's values. One that is not required (only one header
  // announced it) may be missing: the data then end where the central
  // sizes say.
  //
  //     +- - - - - - - -+--------+------------------+------------------+
  //     | (PK 07 08)    | CRC-32 | packed size      | original size    |
  //     |               | (4)    | (4; ZIP64: 8)    | (4; ZIP64: 8)    |
  //     +- - - - - - - -+--------+------------------+------------------+
  void check_descriptor(Entry& entry, bool zip64, bool required) {
    std::uint8_t d[24] = {};
    std::uint64_t room = central_start_ - entry.end;
    std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof d));
    if (!read(entry.end, d, have)) {
      entry.fault = "its data descriptor cannot be read";
      return;
    }
    for (int signed_form = 1; signed_form >= 0; --signed_form) {
      if (signed_form && (have < 4 || get32(d) != SIG_DESCRIPTOR)) continue;
      std::size_t at = signed_form ? 4 : 0;
      for (int wide = zip64 ? 1 : 0; wide >= 0 && wide <= 1; wide += zip64 ? -1 : 1) {
        std::size_t length = at + 4 + (wide ? 16 : 8);
        if (length > have) continue;
        std::uint32_t crc = get32(d + at);
        std::uint64_t packed = wide ? get64(d + at + 4) : get32(d + at + 4);
        std::uint64_t size = wide ? get64(d + at + 12) : get32(d + at + 8);
        if (crc == entry.crc && packed == entry.packed && size == entry.size) {
          entry.end += length;
          return;
        }
      }
    }
    if (required) entry.fault = "its data descriptor is missing or disagrees with the central directory";
  }

  // Members whose headers and data share bytes: each of them fails.
  void find_overlaps() {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].fault.empty()) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return entries_[a].local_position < entries_[b].local_position ||
             (entries_[a].local_position == entries_[b].local_position && a < b);
    });
    std::size_t reach = SIZE_MAX;  // the entry that reaches furthest so far
    std::vector<std::string> faults(entries_.size());
    for (std::size_t i : order) {
      if (reach != SIZE_MAX && entries_[i].local_position < entries_[reach].end) {
        faults[i] = format("its data overlap those of member %zu", reach + 1);
        if (faults[reach].empty()) faults[reach] = format("its data overlap those of member %zu", i + 1);
      }
      if (reach == SIZE_MAX || entries_[i].end > entries_[reach].end) reach = i;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (!faults[i].empty()) entries_[i].fault = faults[i];
  }

  // Bytes before the first member (or the central directory) that are no
  // self-extractor's program (MZ) and no marker of a one-part split
  // archive (PK 07 08 or "PK00" alone): another archive, say, whose
  // members are none of this one's. Nothing of this archive is lost by
  // them: one line.
  void note_bytes_before_start() {
    std::uint64_t start = central_start_;
    for (const Entry& entry : entries_)
      if (entry.local_offset < central_start_ - shift_) start = std::min(start, entry.local_offset + shift_);
    if (start == 0) return;
    std::uint8_t head[4] = {};
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(start, sizeof head));
    if (!read(0, head, have)) return;
    if (have >= 2 && head[0] == 'M' && head[1] == 'Z') return;
    if (start == 4 && (get32(head) == SIG_DESCRIPTOR || get32(head) == SIG_SPLIT_ONE_PART)) return;
    writer_.problem(PROBLEM_NOTE, nullptr, 0,
                    format("%" PRIu64 " bytes before the start of the archive are no part of it", start));
  }

  // What a member's marks say against its data.
  enum Disagreement : int {
    AGREE = 0,
    DIRECTORY_WITH_DATA = 1,  // attributes of a directory, data of a file: a file
    SLASH_WITH_DATA = 2,      // a name ending in a separator, with data: a directory, its data left out
  };

  MemberInfo describe(std::uint32_t number, const Entry& entry, Disagreement* disagreement) {
    MemberInfo info;
    info.number = number;
    info.header_offset = entry.fault.empty() ? entry.local_position : entry.central_offset;
    info.stored_name = entry.utf8_name;
    info.stored_name_utf8 = true;
    info.path = split_member_name(info.stored_name, true);
    info.size = entry.size;
    info.method = method_name(entry.method);
    info.has_dos_stamp = true;
    info.dos_time = entry.time;
    info.dos_date = entry.date;
    info.attrib = static_cast<std::uint8_t>(entry.external & 0x37);

    unsigned host = entry.made_by >> 8;
    std::uint32_t mode = entry.external >> 16;
    bool unix_mode = (host == 3 || host == 19) && mode != 0;
    // Links and directories; anything else holds the data that were read
    // from it (zip reading a pipe records the pipe's mode): a file.
    bool directory_mark = (entry.external & 0x10) != 0;
    if (unix_mode) {
      if ((mode & 0170000) == 0120000) info.kind = MEMBER_LINK;
      if ((mode & 0170000) == 0040000) directory_mark = true;
      if ((mode & 0200) == 0) info.attrib |= 0x01;
    }
    bool slash_end = !info.path.empty() && info.path.size() > 1 && info.path.back().bytes.empty();
    *disagreement = AGREE;
    if (info.kind == MEMBER_FILE && (slash_end || directory_mark)) {
      // The data decide, as for unzip: a member with data is a file, unless
      // its name cannot be one.
      info.kind = MEMBER_DIRECTORY;
      if (entry.size > 0) {
        *disagreement = slash_end ? SLASH_WITH_DATA : DIRECTORY_WITH_DATA;
        if (!slash_end) info.kind = MEMBER_FILE;
      }
    }
    if (info.kind == MEMBER_DIRECTORY) {
      if (slash_end) info.path.pop_back();
      if (*disagreement == SLASH_WITH_DATA) info.directory_data = entry.size;
      info.attrib |= 0x10;
    } else {
      info.attrib &= static_cast<std::uint8_t>(~0x10);
    }
    return info;
  }

  void extract(std::uint32_t number, const Entry& entry) {
    Disagreement disagreement = AGREE;
    MemberInfo info = describe(number, entry, &disagreement);
    if (!entry.fault.empty()) {
      writer_.problem(PROBLEM_DAMAGED, &info, info.header_offset, entry.fault);
      return;
    }
    bool readable = (entry.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) == 0 && method_supported(entry.method);
    if (info.kind == MEMBER_LINK && readable && entry.size <= MAX_LINK_TARGET) {
      MemorySink target(MAX_LINK_TARGET);
      RangeSource source(&input_, entry.data_start, entry.packed);
      if (decode(entry, source, target) == DECODE_OK)
        info.link_target = archive_name_utf8(target.data(), name_mark(entry.flags, entry.made_by), writer_.archive_names());
    }
    ByteSink* sink = nullptr;
    if (!writer_.begin_member(info, &sink)) return;
    if (disagreement == DIRECTORY_WITH_DATA)
      writer_.problem(PROBLEM_NOTE, &info, 0,
                      format("its attributes mark a directory, yet it holds %" PRIu64 " bytes: written as a file",
                             entry.size));
    if (info.kind != MEMBER_FILE || sink == nullptr) {
      writer_.end_member(OUTCOME_OK, {});
      return;
    }
    if ((entry.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0) {
      writer_.end_member(OUTCOME_UNSUPPORTED, format("it is encrypted (%s)", info.method.c_str()));
      return;
    }
    if (!method_supported(entry.method)) {
      writer_.end_member(OUTCOME_UNSUPPORTED, format("its method %u (%s) is not supported", entry.method,
                                                     method_name(entry.method).c_str()));
      return;
    }
    // A stored member is its data: packed bytes beyond its size are bytes
    // no header accounts for (the sizes contradict each other).
    if (entry.method == 0 && entry.packed > entry.size) {
      writer_.end_member(OUTCOME_BAD_DATA, format("it is stored, yet %" PRIu64 " bytes packed and %" PRIu64
                                                  " unpacked", entry.packed, entry.size));
      return;
    }
    RangeSource source(&input_, entry.data_start, entry.packed);
    CheckingSink check(sink, CHECK_CRC32_ZIP);
    DecodeResult result = decode(entry, source, check);
    switch (result) {
      case DECODE_OK:
        if (check.count() != entry.size)
          writer_.end_member(OUTCOME_BAD_DATA, format("%" PRIu64 " bytes unpacked, the archive says %" PRIu64,
                                                      check.count(), entry.size));
        else if (check.check() != entry.crc)
          writer_.end_member(OUTCOME_BAD_DATA, format("CRC is %08X, the archive says %08X", check.check(), entry.crc));
        else
          writer_.end_member(OUTCOME_OK, {});
        return;
      case DECODE_STOPPED: writer_.end_member(OUTCOME_STOPPED, decode_result_text(result)); return;
      case DECODE_UNSUPPORTED: writer_.end_member(OUTCOME_UNSUPPORTED, decode_result_text(result)); return;
      default:
        writer_.end_member(OUTCOME_BAD_DATA, format("%s (%s)", decode_result_text(result), info.method.c_str()));
        return;
    }
  }

  ArchiveInput& input_;
  MemberWriter& writer_;
  std::uint64_t end_offset_ = 0;
  std::uint64_t entry_count_ = 0;
  bool count_exact_ = false;
  std::uint64_t central_size_ = 0;
  std::uint64_t central_offset_ = 0;  // as stored
  std::uint64_t central_start_ = 0;   // in the file
  std::uint64_t shift_ = 0;           // added to every stored offset
  std::vector<Entry> entries_;
};

}  // namespace

void read_zip(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer) {
  (void)archive_path;
  ZipReader(input, writer).run();
}

}  // namespace koldar
