// ARC and PAK archives: a chain of member headers, each starting with 1A,
// ended by 1A 00, and in PAK archives followed by records (FE type file#
// length data, ended by FE 00) that carry remarks and the directories of
// the members. Since those come after all the members, the chain and the
// records are read first (headers only), then the members are expanded.
#include "expand/arc/reader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "expand/arc/decoders.h"
#include "platform/dos.h"
#include "platform/sjis.h"
#include "unsfx/unsfx_probe.h"

namespace koldar {

namespace {

constexpr std::size_t HEADER_SIZE = 29;
constexpr std::size_t OLD_HEADER_SIZE = 25;  // method 1: no unpacked size
constexpr std::size_t NAME_FIELD = 13;
constexpr std::uint32_t REMARK_LIMIT = 65536;  // longer remarks are not shown
constexpr std::uint32_t PATH_LIMIT = 255;

enum ArcMethod : int {
  METHOD_END = 0,
  METHOD_OLD_STORED = 1,
  METHOD_CRUSHED_OR_TRIMMED = 10,
  METHOD_DISTILLED = 11,
  METHOD_ARC6_FIRST = 20,
  METHOD_ARC6_SUBDIR = 30,
  METHOD_ARC6_SUBDIR_END = 31,
  METHOD_SPARK_FIRST = 0x80,
};

using little_endian::get16;
using little_endian::get32;

const char* method_name(int method) {
  switch (method) {
    case 1:
    case 2: return "stored";
    case 3: return "packed";
    case 4: return "squeezed";
    case 5:
    case 6:
    case 7:
    case 8: return "crunched";
    case 9: return "squashed";
    case 10: return "crushed";
    case 11: return "distilled";
  }
  return "ARC 6 item";
}

std::string format(const char* pattern, unsigned long long a, unsigned long long b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// Text up to its first NUL byte.
std::string until_nul(const std::string& bytes) {
  std::size_t end = bytes.find('\0');
  return end == std::string::npos ? bytes : bytes.substr(0, end);
}

bool ends_with_com(std::string_view path) {
  if (path.size() < 4) return false;
  std::string_view tail = path.substr(path.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'c' && (tail[2] | 0x20) == 'o' && (tail[3] | 0x20) == 'm';
}

struct Header {
  std::uint64_t offset = 0;
  int method = 0;
  std::string name;
  std::uint32_t packed = 0;
  std::uint16_t date = 0, time = 0, crc = 0;
  std::uint32_t size = 0;
  std::uint64_t data_offset = 0;
  std::string remark;
  bool has_remark = false;
  std::string path;
  bool has_path = false;
};

struct Problem {
  ProblemLevel level;
  std::size_t member;  // index into the headers, or SIZE_MAX for none
  MemberInfo partial;  // a member whose header itself is at fault
  bool use_partial = false;
  std::uint64_t offset;
  std::string text;
};

class ArcReader {
 public:
  ArcReader(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer)
      : input_(input), archive_path_(archive_path), writer_(writer) {}

  void run() {
    std::uint64_t start = 0;
    if (!find_start(&start)) return;
    bool chain_complete = read_chain(start);
    if (chain_complete) read_records();
    expand_members();
    for (const Problem& p : problems_) {
      const MemberInfo* member = nullptr;
      MemberInfo info;
      if (p.use_partial) {
        member = &p.partial;
      } else if (p.member != SIZE_MAX) {
        info = member_info(p.member);
        member = &info;
      }
      writer_.problem(p.level, member, p.offset, p.text);
    }
    if (after_end_ != NO_TAIL) note_bytes_after_end(writer_, input_, after_end_);
  }

 private:
  // Where the chain begins: at 0 in a plain archive; in a self-extractor
  // (an MZ program, or a .COM) where the self-extractor probe finds it.
  bool find_start(std::uint64_t* start) {
    std::uint64_t size = input_.size();
    if (size == 0) {
      writer_.problem(PROBLEM_FATAL, nullptr, 0, "the file is empty, not an ARC or PAK archive");
      return false;
    }
    unsigned char head[6] = {};
    std::size_t got = static_cast<std::size_t>(size < sizeof head ? size : sizeof head);
    if (!input_.read_exact(0, head, got)) {
      writer_.problem(PROBLEM_FATAL, nullptr, 0, "the archive cannot be read");
      return false;
    }
    if (head[0] == 0x1A) return true;
    bool mz = got >= 2 && head[0] == 'M' && head[1] == 'Z';
    if (!mz && !ends_with_com(archive_path_)) {
      writer_.problem(PROBLEM_FATAL, nullptr, 0, "not an ARC or PAK archive (it does not begin with 1A)");
      return false;
    }
    sfx_ = true;
    std::uint32_t image_end = got == sizeof head ? mz_image_end(head) : 0;
    if (image_end == 0 || image_end >= size) {
      writer_.problem(PROBLEM_FATAL, nullptr, 0, "no ARC or PAK archive found in the self-extractor");
      return false;
    }
    unsigned char window[UNSFX_ARC_WINDOW];
    std::ptrdiff_t n = input_.read_at(image_end, window, sizeof window);
    if (n < 0) {
      writer_.problem(PROBLEM_FATAL, nullptr, image_end, "the archive cannot be read");
      return false;
    }
    std::size_t count = static_cast<std::size_t>(n);
    if (unsfx_zip_start(window, count < UNSFX_ZIP_WINDOW ? count : UNSFX_ZIP_WINDOW) >= 0) {
      writer_.problem(PROBLEM_FATAL, nullptr, image_end, "the self-extractor holds a ZIP archive, not ARC or PAK");
      return false;
    }
    std::ptrdiff_t skip = unsfx_arc_start(window, count);
    if (skip < 0) {
      writer_.problem(PROBLEM_FATAL, nullptr, image_end, "no ARC or PAK archive found in the self-extractor");
      return false;
    }
    *start = image_end + static_cast<std::uint64_t>(skip);
    return true;
  }

  void damage(std::uint64_t offset, std::string text, const MemberInfo* partial = nullptr) {
    Problem p{PROBLEM_DAMAGED, SIZE_MAX, {}, false, offset, std::move(text)};
    if (partial != nullptr) {
      p.partial = *partial;
      p.use_partial = true;
    }
    problems_.push_back(std::move(p));
  }

  // A remark of a PAK self-extractor in front of a header: FE, a length
  // byte, the text. False on damage (already noted).
  bool inline_remark(std::uint64_t* pos, std::string* text, bool* found) {
    unsigned char two[2];
    *found = false;
    if (*pos + 2 > input_.size() || !input_.read_exact(*pos, two, 2) || two[0] != 0xFE) return true;
    std::uint64_t at = *pos;
    text->assign(two[1], '\0');
    if (!input_.read_exact(at + 2, text->data(), two[1])) {
      damage(at, "a remark of the self-extractor runs past the end of the file");
      return false;
    }
    *pos = at + 2 + two[1];
    *text = until_nul(*text);
    *found = true;
    inline_remarks_ = true;
    return true;
  }

  // The member headers from start to the end marker. False when the chain
  // is damaged (noted; the members before the fault are kept).
  //
  // A member header (little-endian), its packed data right after it:
  //
  //      0    1        2                         15       19     21     23     25         29
  //     +----+--------+-------------------------+--------+------+------+------+----------+
  //     | 1A | method | name: 8.3, ended by 00, | packed | DOS  | DOS  | CRC  | unpacked |
  //     |    |        | in a field of 13 bytes  | size   | date | time | -16  | size     |
  //     +----+--------+-------------------------+--------+------+------+------+----------+
  //
  // Method 0 is the end marker (1A 00, two bytes); a method 1 header stops
  // at 25, its unpacked size being the packed one; ARC 6's end of a
  // subdirectory (method 31) is 1A 1F alone. In a PAK self-extractor a
  // remark may stand before a header: FE, its length n (1 byte), n bytes.
  bool read_chain(std::uint64_t start) {
    const std::uint64_t size = input_.size();
    std::uint64_t pos = start;
    if (sfx_) {
      bool found = false;
      if (!inline_remark(&pos, &archive_remark_, &found)) return false;
      has_archive_remark_ = found;
    }
    for (;;) {
      std::string remark;
      bool has_remark = false;
      if (sfx_ && !inline_remark(&pos, &remark, &has_remark)) return false;
      MemberInfo partial;
      partial.number = static_cast<std::uint32_t>(headers_.size() + 1);
      partial.header_offset = pos;
      unsigned char h[HEADER_SIZE] = {};
      std::size_t avail = static_cast<std::size_t>(size - pos < HEADER_SIZE ? size - pos : HEADER_SIZE);
      if (avail > 0 && !input_.read_exact(pos, h, avail)) {
        damage(pos, "the archive cannot be read");
        return false;
      }
      if (avail < 2) {
        damage(pos, "the archive ends without its end marker (1A 00)");
        return false;
      }
      if (h[0] != 0x1A) {
        if (headers_.empty() && sfx_)
          damage(pos, "no ARC or PAK archive found in the self-extractor");
        else
          damage(pos, format("no member header here (byte %02llX where a header begins with 1A)", h[0]));
        return false;
      }
      int method = h[1];
      if (avail > 2) {
        // The name as far as it is there, for the lines about this header.
        std::size_t n = avail - 2 < NAME_FIELD ? avail - 2 : NAME_FIELD;
        const char* field = reinterpret_cast<const char*>(h + 2);
        partial.stored_name.assign(field, strnlen(field, n));
      }
      if (method == METHOD_END) {
        // In a self-extractor an empty chain is no archive: the probe
        // takes it for a program that happens to be followed by 1A 00.
        if (sfx_ && headers_.empty()) {
          problems_.push_back(Problem{PROBLEM_FATAL, SIZE_MAX, {}, false, pos, "no ARC or PAK archive found in the self-extractor"});
          return false;
        }
        end_ = pos + 2;
        return true;
      }
      if (method >= METHOD_SPARK_FIRST) {
        std::string text = format("an Acorn Spark header (method %02llX), which is not an ARC or PAK member", static_cast<unsigned>(method));
        if (headers_.empty())
          problems_.push_back(Problem{PROBLEM_FATAL, SIZE_MAX, {}, false, pos, text});
        else
          damage(pos, text);
        return false;
      }
      if (method == METHOD_ARC6_SUBDIR_END) {
        // ARC 6's end of a subdirectory is two bytes; at the top level it
        // closes nothing.
        if (!subdir_end_reported_)
          problems_.push_back(Problem{PROBLEM_KEPT, SIZE_MAX, {}, false, pos, "an ARC 6 end of subdirectory (method 31) is skipped"});
        subdir_end_reported_ = true;
        arc6_items_ = true;
        pos += 2;
        continue;
      }
      bool known = (method >= 1 && method <= METHOD_DISTILLED) || (method >= METHOD_ARC6_FIRST && method <= METHOD_ARC6_SUBDIR);
      if (!known) {
        damage(pos, format("unknown method %llu in a member header", static_cast<unsigned>(method)), &partial);
        return false;
      }
      std::size_t header_size = method == METHOD_OLD_STORED ? OLD_HEADER_SIZE : HEADER_SIZE;
      if (avail < header_size) {
        damage(pos, "the member header is cut off by the end of the file", &partial);
        return false;
      }
      Header header;
      header.offset = pos;
      header.method = method;
      const unsigned char* name_end = static_cast<const unsigned char*>(std::memchr(h + 2, 0, NAME_FIELD));
      if (name_end == nullptr) {
        damage(pos, "the member name has no end (no 00 within its 13 bytes)", &partial);
        return false;
      }
      header.name.assign(reinterpret_cast<const char*>(h + 2), static_cast<std::size_t>(name_end - (h + 2)));
      if (header.name.empty()) {
        damage(pos, "the member name is empty", &partial);
        return false;
      }
      header.packed = get32(h + 15);
      header.date = get16(h + 19);
      header.time = get16(h + 21);
      header.crc = get16(h + 23);
      header.size = method == METHOD_OLD_STORED ? header.packed : get32(h + 25);
      header.data_offset = pos + header_size;
      if (header.packed > size - header.data_offset) {
        damage(pos, format("the packed data (%llu bytes) run past the end of the file (%llu bytes left)", header.packed,
                           size - header.data_offset),
               &partial);
        return false;
      }
      if (method >= METHOD_ARC6_FIRST) arc6_items_ = true;
      header.remark = std::move(remark);
      header.has_remark = has_remark;
      headers_.push_back(std::move(header));
      pos = headers_.back().data_offset + headers_.back().packed;
    }
  }

  // PAK's records after the end marker: nothing at all, or records ended
  // by FE 00. Whatever follows the end marker or the records' end (a
  // transfer's padding, junk) is no part of the archive.
  //
  //      0    1      2           4             8
  //     +----+------+-----------+-------------+- - - - - - - - +
  //     | FE | type | member    | data length | data           |
  //     |    |      | number    | (4)         |                |
  //     +----+------+-----------+-------------+- - - - - - - - +
  //
  // Type 1 is a remark (member 0: the archive's), 2 the member's DOS
  // directory, 3 a security envelope; FE 00 (type 0) ends the records.
  void read_records() {
    const std::uint64_t size = input_.size();
    std::uint64_t pos = end_;
    if (pos == size) return;
    unsigned char first = 0;
    if (!input_.read_exact(pos, &first, 1) || first != 0xFE) {
      after_end_ = pos;
      return;
    }
    pak_records_ = true;
    for (;;) {
      unsigned char r[8];
      if (size - pos < 2) {
        damage(pos, "the PAK records end without their end (FE 00)");
        return;
      }
      if (!input_.read_exact(pos, r, 2)) {
        damage(pos, "the archive cannot be read");
        return;
      }
      if (r[0] != 0xFE) {
        damage(pos, format("a PAK record begins with %02llX, not FE", r[0]));
        return;
      }
      if (r[1] == 0) {
        pos += 2;
        if (pos != size) after_end_ = pos;
        return;
      }
      if (size - pos < 8 || !input_.read_exact(pos, r, 8)) {
        damage(pos, "a PAK record is cut off by the end of the file");
        return;
      }
      unsigned type = r[1];
      unsigned file = get16(r + 2);
      std::uint32_t length = get32(r + 4);
      if (length > size - pos - 8) {
        damage(pos, format("a PAK record's data (%llu bytes) run past the end of the file", length));
        return;
      }
      std::uint64_t data = pos + 8;
      if (type == 1 || type == 2) {
        if (!record(pos, type, file, data, length)) return;
      } else if (type != 3 && !unknown_record_reported_) {  // 3: a security envelope, kept unread
        problems_.push_back(Problem{PROBLEM_KEPT, SIZE_MAX, {}, false, pos, format("a PAK record of unknown type %llu is skipped", type)});
        unknown_record_reported_ = true;
      }
      pos = data + length;
    }
  }

  // One remark or path record; false on damage (noted), which ends the
  // records.
  bool record(std::uint64_t pos, unsigned type, unsigned file, std::uint64_t data, std::uint32_t length) {
    if (type == 1 && file == 0) {
      if (length > REMARK_LIMIT) {
        problems_.push_back(Problem{PROBLEM_KEPT, SIZE_MAX, {}, false, pos, format("the archive remark (%llu bytes) is too long to show", length)});
        return true;
      }
      std::string text(length, '\0');
      if (!input_.read_exact(data, text.data(), length)) {
        damage(pos, "the archive cannot be read");
        return false;
      }
      archive_remark_ = until_nul(text);
      has_archive_remark_ = true;
      return true;
    }
    if (file == 0 || file > headers_.size()) {
      damage(pos, format(type == 1 ? "a remark record for member %llu, which the archive does not hold"
                                   : "a path record for member %llu, which the archive does not hold",
                         file));
      return false;
    }
    Header& h = headers_[file - 1];
    std::uint32_t limit = type == 1 ? REMARK_LIMIT : PATH_LIMIT;
    if (length > limit) {
      if (type == 2) {
        damage(pos, format("the member's path record is longer than %llu bytes", PATH_LIMIT));
        return false;
      }
      problems_.push_back(Problem{PROBLEM_KEPT, file - 1, {}, false, pos, format("the member's remark (%llu bytes) is too long to show", length)});
      return true;
    }
    if (type == 2 && h.has_path) {
      damage(pos, format("a second path record for member %llu", file));
      return false;
    }
    std::string text(length, '\0');
    if (!input_.read_exact(data, text.data(), length)) {
      damage(pos, "the archive cannot be read");
      return false;
    }
    if (type == 1) {
      h.remark = until_nul(text);
      h.has_remark = true;
    } else {
      h.path = until_nul(text);
      h.has_path = true;
    }
    return true;
  }

  MemberInfo member_info(std::size_t index) const {
    const Header& h = headers_[index];
    MemberInfo info;
    info.number = static_cast<std::uint32_t>(index + 1);
    info.header_offset = h.offset;
    std::string_view dir = h.path;
    // A PAK path is written as the member's directory, "\TEMP\": below
    // the destination, whatever its leading backslash says.
    if (!dir.empty() && dir.front() == '\\') dir.remove_prefix(1);
    if (sjis_ends_with_any(dir, "\\")) dir.remove_suffix(1);
    // The path and the name are fields of their own, each read by the
    // one rule for names (archive_names.h): DOS wrote them, unmarked.
    const ArchiveNames names = writer_.archive_names();
    if (!dir.empty()) info.path = split_member_name(archive_name_utf8(dir, NAME_UNMARKED, names), true);
    for (NameComponent& c : split_member_name(archive_name_utf8(h.name, NAME_UNMARKED, names), true))
      info.path.push_back(std::move(c));
    info.stored_name = archive_name_utf8(h.path, NAME_UNMARKED, names) + archive_name_utf8(h.name, NAME_UNMARKED, names);
    info.stored_name_utf8 = true;
    info.size = h.size;
    info.method = method_name(h.method);
    // A stamp that is no date (some tools leave it 0) gives no stamp.
    info.has_dos_stamp = dos_stamp_is_date(h.time, h.date);
    info.dos_date = h.date;
    info.dos_time = h.time;
    return info;
  }

  DecodeResult decode(int method, ByteSource& in, ByteSink& out, std::uint64_t size) {
    switch (method) {
      case 1:
      case 2: return arc_decode_stored(in, out, size);
      case 3: return arc_decode_packed(in, out, size);
      case 4: return arc_decode_squeezed(in, out, size);
      case 5:
      case 6:
      case 7: return arc_decode_crunched_hashed(method, in, out, size);
      case 8: return arc_decode_crunched(in, out, size);
      case 9: return arc_decode_squashed(in, out, size);
      case 10: return pak_decode_crushed(in, out, size);
      case 11: return pak_decode_distilled(in, out, size);
    }
    return DECODE_UNSUPPORTED;
  }

  void expand_members() {
    if (has_archive_remark_) writer_.remark(archive_remark_);
    // Method 10 is PAK's crushed, or ARC 7's trimmed; the archive's kind
    // tells which.
    bool pak = pak_records_ || inline_remarks_;
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      if (writer_.stop_requested()) return;
      const Header& h = headers_[i];
      MemberInfo info = member_info(i);
      if (h.method >= METHOD_ARC6_FIRST) {
        if (h.method == METHOD_ARC6_SUBDIR)
          writer_.problem(PROBLEM_DAMAGED, &info, h.offset,
                          "an ARC 6 subdirectory, whose members this expander does not read, is skipped");
        else
          writer_.problem(PROBLEM_KEPT, &info, h.offset,
                          format("an ARC 6 information item (method %llu) is skipped", static_cast<unsigned>(h.method)));
        continue;
      }
      if (h.method == METHOD_CRUSHED_OR_TRIMMED && !(pak && !arc6_items_)) {
        if (arc6_items_ && !pak)
          writer_.problem(PROBLEM_DAMAGED, &info, h.offset,
                          "method 10 of an ARC 7 archive (trimmed), which this expander does not decode");
        else
          writer_.problem(PROBLEM_DAMAGED, &info, h.offset,
                          "method 10 is crushed in PAK and trimmed in ARC 7, and this archive does not show "
                          "which it is: not expanded");
        continue;
      }
      ByteSink* sink = nullptr;
      if (writer_.begin_member(info, &sink)) {
        CheckingSink check(sink, CHECK_CRC16_ARC);
        RangeSource source(&input_, h.data_offset, h.packed);
        DecodeResult r = decode(h.method, source, check, h.size);
        if (r == DECODE_OK && check.check() != h.crc) {
          writer_.end_member(OUTCOME_BAD_DATA, format("CRC is %04llX, header says %04llX", check.check(), h.crc));
        } else if (r == DECODE_OK) {
          writer_.end_member(OUTCOME_OK, "");
        } else {
          MemberOutcome outcome = r == DECODE_STOPPED ? OUTCOME_STOPPED
                                  : r == DECODE_UNSUPPORTED ? OUTCOME_UNSUPPORTED
                                                            : OUTCOME_BAD_DATA;
          writer_.end_member(outcome, decode_result_text(r));
        }
      }
      if (h.has_remark) writer_.remark(h.remark);
    }
  }

  ArchiveInput& input_;
  std::string_view archive_path_;
  MemberWriter& writer_;
  bool sfx_ = false;
  bool inline_remarks_ = false;
  bool pak_records_ = false;
  bool arc6_items_ = false;
  bool subdir_end_reported_ = false;
  bool unknown_record_reported_ = false;
  std::uint64_t end_ = 0;  // just after the end marker
  static constexpr std::uint64_t NO_TAIL = UINT64_MAX;
  std::uint64_t after_end_ = NO_TAIL;  // where bytes after the archive begin
  std::vector<Header> headers_;
  std::string archive_remark_;
  bool has_archive_remark_ = false;
  std::vector<Problem> problems_;
};

}  // namespace

void read_arc(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer) {
  ArcReader reader(input, archive_path, writer);
  reader.run();
}

}  // namespace koldar
