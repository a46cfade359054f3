#include "expand/lzh/header.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/little_endian.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

// The first bytes read of every header: enough for any level 0/1 base
// header (at most 2 + 255 bytes) and most level 2 headers in one read.
constexpr std::size_t FIRST_READ = 512;

constexpr std::uint16_t UNIX_TYPE_MASK = 0170000;
constexpr std::uint16_t UNIX_REGULAR = 0100000;
constexpr std::uint16_t UNIX_DIRECTORY = 0040000;
constexpr std::uint16_t UNIX_LINK = 0120000;
constexpr std::uint16_t UNIX_OWNER_WRITE = 0200;
constexpr std::uint8_t DOS_READ_ONLY = 0x01;

using little_endian::get16;
using little_endian::get32;
using little_endian::get64;

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// What the extended headers said, as far as a member needs it.
struct Extended {
  std::optional<std::string> name;
  std::optional<std::string> directory;
  std::optional<std::string> name_utf16, directory_utf16;  // UTF-16LE, as Windows archivers write them
  std::optional<std::uint8_t> attrib;
  std::optional<std::uint16_t> unix_mode;
  std::optional<std::uint32_t> unix_mtime;
  std::optional<std::uint64_t> packed_size, original_size;
  std::optional<std::size_t> crc_position;  // of the header CRC within the header bytes
};

// An extended header (levels 1 to 3): a type byte, its data, and the size
// of the next one (0 when none follows). A size, given in the field before
// the header it sizes, counts all three parts; size fields are 2 bytes at
// levels 1 and 2, 4 at level 3.
//
//      0      1                         size - 2 (level 3: size - 4)
//     +------+-------------------------+------------------+
//     | type | data                    | size of the next |
//     +------+-------------------------+------------------+
//
// The types read here:
//   00  header CRC: CRC-16 of the whole header with these 2 bytes as 0
//   01  file name               02  directory, components ended by FF
//   40  MS-DOS attribute (its first byte)
//   42  64-bit sizes: packed (8), original (8)
//   50  Unix mode (2)           54  Unix modification time (4)
void take_extended(Extended& ext, std::uint8_t type, const std::uint8_t* data, std::size_t length,
                   std::size_t data_position) {
  switch (type) {
    case 0x00:
      if (length >= 2) ext.crc_position = data_position;
      break;
    case 0x01: ext.name.emplace(reinterpret_cast<const char*>(data), length); break;
    case 0x02: ext.directory.emplace(reinterpret_cast<const char*>(data), length); break;
    case 0x44: ext.name_utf16.emplace(reinterpret_cast<const char*>(data), length); break;
    case 0x45: ext.directory_utf16.emplace(reinterpret_cast<const char*>(data), length); break;
    case 0x40:
      if (length >= 1) ext.attrib = data[0];
      break;
    case 0x42:
      if (length >= 16) {
        ext.packed_size = get64(data);
        ext.original_size = get64(data + 8);
      }
      break;
    case 0x50:
      if (length >= 2) ext.unix_mode = get16(data);
      break;
    case 0x54:
      if (length >= 4) ext.unix_mtime = get32(data);
      break;
    default: break;
  }
}

// The length of the character at i: a Shift-JIS double-byte character is
// stepped over whole; in UTF-8 no byte of a multi-byte character is ASCII
// or 0xFF, so bytes are taken one by one.
std::size_t char_length(std::string_view text, std::size_t i, bool utf8) {
  return utf8 ? 1 : sjis_char_length(text, i);
}

// A directory of an extended header as a DOS user reads it, ending in
// "\\": 0xFF is its separator; a backslash (not a double-byte character's
// second byte) or a slash, which some tools write instead, separates as
// well. Neither 0xFF nor a slash is ever a byte of a character, so a
// directory that ends with one ends with a separator whatever its
// character set (a UTF-8 name made on Unix whose last byte would lead a
// Shift-JIS pair too).
std::string directory_for_display(std::string_view dir, bool utf8) {
  std::string shown;
  for (std::size_t i = 0; i < dir.size(); ++i) {
    if (char_length(dir, i, utf8) == 2) {
      shown += dir.substr(i, 2);
      ++i;
    } else {
      shown += static_cast<unsigned char>(dir[i]) == 0xFF || dir[i] == '/' ? '\\' : dir[i];
    }
  }
  if (shown.empty()) return shown;
  const bool ends_with_separator = static_cast<unsigned char>(dir.back()) == 0xFF || dir.back() == '/' ||
                                   (utf8 ? shown.back() == '\\' : sjis_ends_with_any(shown, "\\"));
  if (!ends_with_separator) shown += '\\';
  return shown;
}

// The position of a "|" that separates a link's name from its target, or
// npos.
std::size_t link_bar(std::string_view name, bool utf8) {
  for (std::size_t i = 0; i < name.size(); i += char_length(name, i, utf8))
    if (name[i] == '|') return i;
  return std::string_view::npos;
}

// A UTF-16LE name of extended header 0x44 or 0x45 in UTF-8; in a directory
// (directory true) the separators 0xFFFF, "\" and "/" become 0xFF, which
// no UTF-8 text holds. A unit that is no character (a lone surrogate, an
// odd last byte) becomes U+FFFD, so the name stays valid UTF-8.
std::string utf16_to_utf8(std::string_view units, bool directory) {
  std::string out;
  auto put = [&out](std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  const auto* p = reinterpret_cast<const std::uint8_t*>(units.data());
  std::size_t count = units.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t unit = get16(p + 2 * i);
    if (directory && (unit == 0xFFFF || unit == '\\' || unit == '/')) {
      out += '\xFF';
    } else if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count && get16(p + 2 * i + 2) >= 0xDC00 &&
               get16(p + 2 * i + 2) < 0xE000) {
      put(0x10000 + ((unit - 0xD800) << 10) + (get16(p + 2 * i + 2) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      put(0xFFFD);
    } else {
      put(unit);
    }
  }
  if (units.size() % 2 != 0) put(0xFFFD);
  return out;
}

// OS-9 attributes (extended header 0x50 of OS-9/68k LHa) as a Unix mode:
// owner read, write, execute in bits 0-2, public ones in bits 3-5, a
// directory in bit 7.
std::uint16_t os9_to_unix_mode(std::uint16_t attributes) {
  std::uint16_t mode = (attributes & 0x80) ? UNIX_DIRECTORY : 0;
  if (attributes & 0x01) mode |= 0400;
  if (attributes & 0x02) mode |= 0200;
  if (attributes & 0x04) mode |= 0100;
  for (int shift : {3, 0}) {
    if (attributes & 0x08) mode = static_cast<std::uint16_t>(mode | (04 << shift));
    if (attributes & 0x10) mode = static_cast<std::uint16_t>(mode | (02 << shift));
    if (attributes & 0x20) mode = static_cast<std::uint16_t>(mode | (01 << shift));
  }
  return mode;
}

class HeaderReader {
 public:
  HeaderReader(ArchiveInput& input, std::uint64_t offset, LzhHeader* header, std::string* problem,
               std::uint64_t* problem_offset, ArchiveNames names)
      : input_(input),
        offset_(offset),
        header_(header),
        problem_(problem),
        problem_offset_(problem_offset),
        names_(names) {}

  LzhHeaderStatus read();

 private:
  // The header's first n bytes in bytes_; false (with the problem set) when
  // the file ends first or cannot be read.
  bool fetch(std::size_t n);
  LzhHeaderStatus damaged(std::uint64_t at, std::string text) {
    *problem_ = std::move(text);
    *problem_offset_ = at;
    return LZH_HEADER_DAMAGED;
  }
  LzhHeaderStatus level01();
  LzhHeaderStatus level23();
  // Walks the extended headers held in bytes_ from position, whose first
  // size is first_size; size fields are width bytes. They must end by end;
  // *walked_to is where they do.
  // Checks the header CRC of extended header 0x00, when there is one, over
  // the header's first total bytes with the CRC itself taken as 0.
  LzhHeaderStatus check_header_crc(std::size_t total);
  LzhHeaderStatus walk_extended(std::size_t position, std::uint64_t first_size, int width, std::size_t end,
                                std::size_t* walked_to);
  void finish();

  ArchiveInput& input_;
  std::uint64_t offset_;
  LzhHeader* header_;
  std::string* problem_;
  std::uint64_t* problem_offset_;
  ArchiveNames names_;
  std::vector<std::uint8_t> bytes_;
  std::size_t filled_ = 0;
  bool read_error_ = false;
  std::string base_name_;
  std::uint16_t dos_time_ = 0, dos_date_ = 0;
  bool dos_stamp_ = false;
  std::uint32_t unix_time_ = 0;
  std::uint8_t base_attrib_ = 0;
  Extended ext_;
};

bool HeaderReader::fetch(std::size_t n) {
  if (n <= filled_) return true;
  if (bytes_.size() < n) bytes_.resize(n);
  while (filled_ < n) {
    std::ptrdiff_t got = input_.read_at(offset_ + filled_, bytes_.data() + filled_, n - filled_);
    if (got < 0) {
      read_error_ = true;
      return false;
    }
    if (got == 0) return false;
    filled_ += static_cast<std::size_t>(got);
  }
  return true;
}

LzhHeaderStatus HeaderReader::read() {
  header_->info.header_offset = offset_;
  std::uint64_t available = input_.size() > offset_ ? input_.size() - offset_ : 0;
  if (available == 0) return LZH_HEADER_END;
  std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(available, FIRST_READ));
  if (!fetch(first) && read_error_) return damaged(offset_, "the archive cannot be read here");
  first = filled_;
  const std::uint8_t* p = bytes_.data();
  if (first == 0) return damaged(offset_, "the archive cannot be read here");
  // A 00 byte is the end, unless a level 2 header of 256, 512, ... bytes
  // begins here (the low byte of its size is 0): its method and level
  // stand where a level 2 header has them.
  bool level2_here = first >= 21 && p[2] == '-' && p[6] == '-' && p[20] == 2 && p[1] != 0;
  if (p[0] == 0 && !level2_here) return LZH_HEADER_END;
  // A header has its method between two dashes; anything else here is
  // neither a header nor the end.
  bool dashes = (first <= 2 || p[2] == '-') && (first <= 6 || p[6] == '-');
  if (!dashes) {
    damaged(offset_, "neither a member header nor the end of the archive");
    return LZH_HEADER_NONE;
  }
  if (first < 22) return damaged(offset_, "the archive ends inside the header");
  header_->method.assign(reinterpret_cast<const char*>(p + 2), 5);
  header_->info.method = header_->method;
  header_->level = p[20];
  switch (header_->level) {
    case 0:
    case 1: return level01();
    case 2:
    case 3: return level23();
    default: return damaged(offset_ + 20, "header level " + std::to_string(header_->level) + " is not known");
  }
}

// Levels 0 and 1 (little-endian; offsets from the header's start, n the
// name's length):
//
//      0      1     2        7        11       15     17     19     20      21     22      22+n   24+n
//     +------+-----+--------+--------+--------+------+------+------+-------+------+-------+------+- - -
//     | size | sum | method | packed | orig.  | DOS  | DOS  | attr | level | name | name  | CRC  | level 0: extension
//     |      |     | -lh5-  | size   | size   | time | date |      | 0, 1  | len  | bytes | -16  | level 1: see below
//     +------+-----+--------+--------+--------+------+------+------+-------+------+-------+------+- - -
//
// size counts the bytes after the first two, sum is their sum (mod 256),
// and the CRC-16 is that of the unpacked data. Level 0 may end in an
// extension after the CRC: an OS byte, and for 'U' a minor version (1),
// the Unix time (4), mode (2), user (2) and group (2). Level 1 has an OS
// byte at 24+n and, in the header's last 2 bytes (at size), the size of
// the first extended header; the extended headers follow the base header
// and count in its packed size.
LzhHeaderStatus HeaderReader::level01() {
  std::size_t size = bytes_[0];  // bytes after the first two
  std::size_t total = size + 2;
  if (!fetch(total)) {
    if (read_error_) return damaged(offset_, "the archive cannot be read here");
    return damaged(offset_, "the archive ends inside the header");
  }
  const std::uint8_t* p = bytes_.data();
  std::size_t name_length = p[21];
  if (22 + name_length <= total) base_name_.assign(reinterpret_cast<const char*>(p + 22), name_length);
  // Amiga LhA: "NAME" NUL "COMMENT"; the comment is the member's remark.
  std::size_t nul = base_name_.find('\0');
  if (nul != std::string::npos) {
    std::string& comment = header_->comment;
    comment = base_name_.substr(nul + 1);
    while (!comment.empty() && comment.back() == '\0') comment.pop_back();
    base_name_.resize(nul);
  }
  header_->info.stored_name = base_name_;
  unsigned sum = 0;
  for (std::size_t i = 2; i < total; ++i) sum += p[i];
  if ((sum & 0xFF) != p[1])
    return damaged(offset_ + 1, "header checksum is " + hex(sum & 0xFF, 2) + ", header says " + hex(p[1], 2));
  std::size_t minimum = header_->level == 0 ? 22 : 25;
  if (size < minimum + name_length) return damaged(offset_ + 21, "the name runs past the end of the header");

  header_->packed_size = get32(p + 7);
  header_->original_size = get32(p + 11);
  dos_time_ = get16(p + 15);
  dos_date_ = get16(p + 17);
  dos_stamp_ = true;
  base_attrib_ = p[19];
  header_->crc = get16(p + 22 + name_length);
  std::size_t after_crc = 24 + name_length;

  if (header_->level == 0) {
    // An extension after the CRC: an OS byte, and for 'U' a minor version,
    // the Unix time, mode, user and group.
    if (total >= after_crc + 12 && p[after_crc] == 'U') {
      header_->os = 'U';
      ext_.unix_mode = get16(p + after_crc + 6);
    }
    header_->data_offset = offset_ + total;
    finish();
    return LZH_HEADER_OK;
  }

  // Level 1: the OS byte after the CRC; extended headers follow the base
  // header and count in the packed size.
  header_->os = static_cast<char>(p[after_crc]);
  std::uint64_t next = get16(p + total - 2);
  std::uint64_t position = offset_ + total;
  std::uint64_t extended_total = 0;
  while (next != 0) {
    if (next < 3) return damaged(position, "an extended header of " + std::to_string(next) + " bytes is too short");
    if (total + extended_total + next > LZH_HEADER_LIMIT)
      return damaged(position, "the header is longer than " + std::to_string(LZH_HEADER_LIMIT) + " bytes");
    std::size_t at = total + static_cast<std::size_t>(extended_total);
    if (!fetch(at + static_cast<std::size_t>(next))) {
      if (read_error_) return damaged(position, "the archive cannot be read here");
      return damaged(position, "the archive ends inside the header");
    }
    const std::uint8_t* e = bytes_.data() + at;
    std::size_t data_length = static_cast<std::size_t>(next) - 3;
    take_extended(ext_, e[0], e + 1, data_length, at + 1);
    extended_total += next;
    position += next;
    next = get16(e + next - 2);
  }
  if (extended_total > header_->packed_size)
    return damaged(offset_ + 7, "the extended headers (" + std::to_string(extended_total) +
                                    " bytes) are longer than the packed size (" +
                                    std::to_string(header_->packed_size) + " bytes)");
  // The header CRC of level 1 covers the base and the extended headers.
  LzhHeaderStatus checked = check_header_crc(total + static_cast<std::size_t>(extended_total));
  if (checked != LZH_HEADER_OK) return checked;
  header_->packed_size -= extended_total;
  header_->data_offset = position;
  finish();
  return LZH_HEADER_OK;
}

LzhHeaderStatus HeaderReader::check_header_crc(std::size_t total) {
  if (!ext_.crc_position) return LZH_HEADER_OK;
  std::size_t at = *ext_.crc_position;
  std::uint16_t stored = get16(bytes_.data() + at);
  bytes_[at] = bytes_[at + 1] = 0;
  std::uint16_t crc = crc16_arc(0, bytes_.data(), total);
  bytes_[at] = static_cast<std::uint8_t>(stored & 0xFF);
  bytes_[at + 1] = static_cast<std::uint8_t>(stored >> 8);
  if (crc != stored) return damaged(offset_ + at, "header CRC is " + hex(crc, 4) + ", header says " + hex(stored, 4));
  return LZH_HEADER_OK;
}

LzhHeaderStatus HeaderReader::walk_extended(std::size_t position, std::uint64_t first_size, int width,
                                            std::size_t end, std::size_t* walked_to) {
  std::uint64_t next = first_size;
  std::size_t minimum = 1 + static_cast<std::size_t>(width);
  while (next != 0) {
    if (next < minimum)
      return damaged(offset_ + position,
                     "an extended header of " + std::to_string(next) + " bytes is too short");
    if (position > end || next > end - position)
      return damaged(offset_ + position, "an extended header runs past the end of the header");
    const std::uint8_t* e = bytes_.data() + position;
    std::size_t length = static_cast<std::size_t>(next);
    take_extended(ext_, e[0], e + 1, length - minimum, position + 1);
    next = width == 2 ? get16(e + length - 2) : get32(e + length - 4);
    position += length;
  }
  *walked_to = position;
  return LZH_HEADER_OK;
}

// Level 2 (little-endian; offsets from the header's start):
//
//      0        2        7        11       15     19     20      21    23   24           26
//     +--------+--------+--------+--------+------+------+-------+-----+----+------------+- - - - - -
//     | header | method | packed | orig.  | Unix | res. | level | CRC | OS | first ext. | extended
//     | size   | -lh5-  | size   | size   | time | (20) | 2     | -16 |    | size       | headers
//     +--------+--------+--------+--------+------+------+-------+-----+----+------------+- - - - - -
//
// Level 3 is the same up to 24 with size fields of 4 bytes: its first
// field is their width (4), and the header size and the first extended
// header's size follow the OS byte:
//
//      0        2               24            28           32
//     +--------+- - - - - - - -+-------------+------------+- - - - - -
//     | 4      | as at level 2 | header size | first ext. | extended
//     |        |               |             | size       | headers
//     +--------+- - - - - - - -+-------------+------------+- - - - - -
//
// The header size counts the whole header, extended headers included; the
// packed size counts the data alone; the CRC-16 is that of the unpacked
// data.
LzhHeaderStatus HeaderReader::level23() {
  const std::uint8_t* p = bytes_.data();
  int width = header_->level == 2 ? 2 : 4;
  std::size_t base = header_->level == 2 ? 26 : 32;
  if (filled_ < base) return damaged(offset_, "the archive ends inside the header");
  std::uint64_t total = header_->level == 2 ? get16(p) : get32(p + 24);
  header_->os = static_cast<char>(p[23]);
  // OS-9/68k LHa leaves the final size field (two zero bytes) out of a
  // level 2 header's size: such a chain ends exactly two bytes past it.
  bool os9 = header_->level == 2 && header_->os == 'K';
  if (header_->level == 3 && get16(p) != 4)
    return damaged(offset_, "a level 3 header with size fields of " + std::to_string(get16(p)) + " bytes");
  if (total < base && !(os9 && total + 2 == base))
    return damaged(offset_, "header size " + std::to_string(total) + " is too small");
  if (total > LZH_HEADER_LIMIT)
    return damaged(offset_, "the header is longer than " + std::to_string(LZH_HEADER_LIMIT) + " bytes");
  if (!fetch(static_cast<std::size_t>(total))) {
    if (read_error_) return damaged(offset_, "the archive cannot be read here");
    return damaged(offset_, "the archive ends inside the header");
  }
  p = bytes_.data();
  header_->packed_size = get32(p + 7);
  header_->original_size = get32(p + 11);
  unix_time_ = get32(p + 15);
  header_->crc = get16(p + 21);
  std::uint64_t first = width == 2 ? get16(p + 24) : get32(p + 28);
  std::size_t walked_to = 0;
  LzhHeaderStatus walked = walk_extended(base, first, width, static_cast<std::size_t>(total), &walked_to);
  if (os9 && (walked != LZH_HEADER_OK || walked_to > total) && fetch(static_cast<std::size_t>(total) + 2)) {
    std::string problem = *problem_;
    std::uint64_t problem_offset = *problem_offset_;
    Extended declared = ext_;
    ext_ = Extended{};
    std::size_t os9_end = 0;
    if (walk_extended(base, first, width, static_cast<std::size_t>(total) + 2, &os9_end) == LZH_HEADER_OK &&
        os9_end == total + 2) {
      total += 2;
      walked_to = os9_end;
      walked = LZH_HEADER_OK;
      problem_->clear();
      *problem_offset_ = offset_;
    } else {
      *problem_ = problem;
      *problem_offset_ = problem_offset;
      ext_ = declared;
    }
  }
  if (walked != LZH_HEADER_OK) return walked;
  if (walked_to > total) return damaged(offset_, "header size " + std::to_string(total) + " is too small");
  if (ext_.name) header_->info.stored_name = directory_for_display(ext_.directory.value_or(""), false) + *ext_.name;
  LzhHeaderStatus checked = check_header_crc(static_cast<std::size_t>(total));
  if (checked != LZH_HEADER_OK) return checked;
  header_->data_offset = offset_ + total;
  finish();
  return LZH_HEADER_OK;
}

void HeaderReader::finish() {
  LzhHeader& h = *header_;
  MemberInfo& info = h.info;
  if (ext_.packed_size) h.packed_size = *ext_.packed_size;
  if (ext_.original_size) h.original_size = *ext_.original_size;
  if (ext_.unix_mode) {
    h.has_unix_mode = true;
    h.unix_mode = h.os == 'K' ? os9_to_unix_mode(*ext_.unix_mode) : *ext_.unix_mode;
  }

  // The UTF-16 names of Windows archivers come first: the Shift-JIS fields
  // beside them may hold "_" for every character they cannot show. Names
  // are read by the rule of every archive's names (archive_names.h).
  NameMark unmarked = h.os == 'U' ? NAME_MADE_ON_UNIX : NAME_UNMARKED;
  std::string file = ext_.name.value_or(base_name_);
  std::string directory = ext_.directory.value_or("");
  NameMark file_mark = unmarked, directory_mark = unmarked;
  // The stored name's last part, for a MacBinary header's name.
  std::size_t last = 0;
  for (std::size_t i = 0; i < file.size(); i += sjis_char_length(file, i))
    if (file[i] == '\\' || file[i] == '/') last = i + 1;
  h.file_name = file.substr(last);
  if (ext_.name_utf16) {
    file = utf16_to_utf8(*ext_.name_utf16, false);
    file_mark = NAME_MARKED_UTF8;
    h.file_name_utf16 = true;
  }
  if (ext_.directory_utf16) {
    directory = utf16_to_utf8(*ext_.directory_utf16, true);
    directory_mark = NAME_MARKED_UTF8;
  }
  // The bytes are scanned as the rule reads them: a name read as UTF-8 (a
  // UTF-16 one, or one made on Unix) has no Shift-JIS pairs. A directory
  // and a name of one mark are read as one name; 0xFF separators are no
  // part of the question.
  auto reads_utf8 = [this](std::string text, NameMark mark) {
    for (char& c : text)
      if (static_cast<unsigned char>(c) == 0xFF) c = '/';
    return archive_name_is_utf8(text, mark, names_);
  };
  bool file_utf8 = reads_utf8(file, file_mark), directory_utf8 = reads_utf8(directory, directory_mark);
  if (directory_mark == file_mark) file_utf8 = directory_utf8 = reads_utf8(directory + file, file_mark);
  auto read = [this](std::string_view raw, NameMark mark) { return archive_name_utf8(raw, mark, names_); };
  // A directory and a name are one name when they carry the same mark.
  auto read_path = [&](std::string_view dir, std::string_view name) {
    std::string shown_dir = directory_for_display(dir, directory_utf8);
    if (directory_mark == file_mark) return read(shown_dir + std::string(name), file_mark);
    return read(shown_dir, directory_mark) + read(name, file_mark);
  };
  info.stored_name = read_path(directory, file);
  info.stored_name_utf8 = true;

  bool is_directory = h.method == "-lhd-";
  info.kind = is_directory ? MEMBER_DIRECTORY : MEMBER_FILE;
  bool link_mode = false;
  if (h.has_unix_mode) {
    std::uint16_t type = h.unix_mode & UNIX_TYPE_MASK;
    link_mode = type == UNIX_LINK;
    if (link_mode)
      info.kind = MEMBER_LINK;
    else if (type != 0 && type != UNIX_REGULAR && type != UNIX_DIRECTORY)
      info.kind = MEMBER_OTHER;
  }

  // A link is stored as "NAME|TARGET" (with a Unix mode of a link, or as
  // -lhd- with the "|" and no mode that says otherwise), and tools that
  // split the path from the file name put the "|" into the directory when
  // the target has one. In any other member "|" is a character of the name.
  bool may_link = link_mode || (is_directory && !h.has_unix_mode);
  std::size_t dir_bar = may_link ? link_bar(directory, directory_utf8) : std::string::npos;
  std::size_t file_bar = may_link && dir_bar == std::string::npos ? link_bar(file, file_utf8) : std::string::npos;
  // The target's 0xFF separators are "/", as the link's system has them.
  auto slashed = [](std::string text) {
    for (char& c : text)
      if (static_cast<unsigned char>(c) == 0xFF) c = '/';
    return text;
  };
  std::string name;
  if (dir_bar != std::string::npos) {
    info.kind = MEMBER_LINK;
    std::string target = slashed(directory.substr(dir_bar + 1));
    info.link_target = directory_mark == file_mark ? read(target + file, file_mark)
                                                   : read(target, directory_mark) + read(file, file_mark);
    name = read(directory_for_display(std::string_view(directory).substr(0, dir_bar), directory_utf8), directory_mark);
    if (!name.empty()) name.pop_back();  // the separator directory_for_display ends it with
  } else if (file_bar != std::string::npos) {
    info.kind = MEMBER_LINK;
    info.link_target = read(slashed(file.substr(file_bar + 1)), file_mark);
    name = read_path(directory, std::string_view(file).substr(0, file_bar));
  } else {
    name = info.stored_name;
  }
  info.path = split_member_name(name, true);
  // A directory member names its directory alone: "DIR\" and an empty file
  // name of a level 2 directory member add no component.
  if (is_directory && info.path.size() > 1 && info.path.back().bytes.empty()) info.path.pop_back();
  // Any other member whose name ends in a separator is a directory too:
  // Amiga LhA stores its directories so, as empty -lh0- members. Data such
  // a member holds have no file to go to; the writer names them.
  if (info.kind == MEMBER_FILE && info.path.size() > 1 && info.path.back().bytes.empty()) {
    info.path.pop_back();
    info.kind = MEMBER_DIRECTORY;
    info.directory_data = h.original_size;
  }

  info.size = h.original_size;
  info.method = h.method;
  info.has_dos_stamp = true;
  if (ext_.unix_mtime || !dos_stamp_) {
    host_time_to_dos(static_cast<std::int64_t>(ext_.unix_mtime.value_or(unix_time_)), &info.dos_time, &info.dos_date);
  } else {
    info.dos_time = dos_time_;
    info.dos_date = dos_date_;
    // A packed stamp that is no date (some tools leave it 0) gives no stamp.
    if (!dos_stamp_is_date(dos_time_, dos_date_)) info.has_dos_stamp = false;
  }
  info.attrib = h.level <= 1 ? base_attrib_ : 0;
  if (ext_.attrib) {
    info.attrib = *ext_.attrib;
  } else if (h.has_unix_mode) {
    if (h.unix_mode & UNIX_OWNER_WRITE)
      info.attrib = static_cast<std::uint8_t>(info.attrib & ~DOS_READ_ONLY);
    else
      info.attrib = static_cast<std::uint8_t>(info.attrib | DOS_READ_ONLY);
  }
}

}  // namespace

LzhHeaderStatus read_lzh_header(ArchiveInput& input, std::uint64_t offset, std::uint32_t number, LzhHeader* header,
                                std::string* problem, std::uint64_t* problem_offset, ArchiveNames names) {
  *header = LzhHeader{};
  header->info.number = number;
  problem->clear();
  *problem_offset = offset;
  HeaderReader reader(input, offset, header, problem, problem_offset, names);
  return reader.read();
}

}  // namespace koldar
