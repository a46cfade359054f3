#include "expand/lzh/header.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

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

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t get64(const std::uint8_t* p) { return std::uint64_t(get32(p)) | (std::uint64_t(get32(p + 4)) << 32); }

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// What the extended headers said, as far as a member needs it.
struct Extended {
  std::optional<std::string> name;
  std::optional<std::string> directory;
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

// Splits a directory of an extended header: 0xFF is its separator; a
// backslash (not a double-byte character's second byte) or a slash, which
// some tools write instead, separates as well. A final separator ends the
// directory and makes no empty component.
std::vector<NameComponent> split_directory(std::string_view dir) {
  std::vector<NameComponent> parts;
  if (dir.empty()) return parts;
  NameComponent current;
  for (std::size_t i = 0; i < dir.size(); ++i) {
    if (sjis_char_length(dir, i) == 2) {
      current.bytes += dir.substr(i, 2);
      ++i;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(dir[i]);
    if (c == 0xFF || c == '\\' || c == '/') {
      parts.push_back(current);
      current.bytes.clear();
      continue;
    }
    current.bytes += static_cast<char>(c);
  }
  if (!current.bytes.empty()) parts.push_back(current);
  return parts;
}

// The directory as a DOS user reads it, for messages.
std::string directory_for_display(std::string_view dir) {
  std::string shown;
  for (std::size_t i = 0; i < dir.size(); ++i) {
    if (sjis_char_length(dir, i) == 2) {
      shown += dir.substr(i, 2);
      ++i;
    } else {
      shown += static_cast<unsigned char>(dir[i]) == 0xFF || dir[i] == '/' ? '\\' : dir[i];
    }
  }
  if (!shown.empty() && !sjis_ends_with_any(shown, "\\")) shown += '\\';
  return shown;
}

// The position of a "|" that separates a link's name from its target, or
// npos.
std::size_t link_bar(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); i += sjis_char_length(name, i))
    if (name[i] == '|') return i;
  return std::string_view::npos;
}

class HeaderReader {
 public:
  HeaderReader(ArchiveInput& input, std::uint64_t offset, LzhHeader* header, std::string* problem,
               std::uint64_t* problem_offset)
      : input_(input), offset_(offset), header_(header), problem_(problem), problem_offset_(problem_offset) {}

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
  // size is first_size; size fields are width bytes. They must end by end.
  // Checks the header CRC of extended header 0x00, when there is one, over
  // the header's first total bytes with the CRC itself taken as 0.
  LzhHeaderStatus check_header_crc(std::size_t total);
  LzhHeaderStatus walk_extended(std::size_t position, std::uint64_t first_size, int width, std::size_t end);
  void finish();

  ArchiveInput& input_;
  std::uint64_t offset_;
  LzhHeader* header_;
  std::string* problem_;
  std::uint64_t* problem_offset_;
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
    if (total >= after_crc + 12 && p[after_crc] == 'U') ext_.unix_mode = get16(p + after_crc + 6);
    header_->data_offset = offset_ + total;
    finish();
    return LZH_HEADER_OK;
  }

  // Level 1: extended headers follow the base header and count in the
  // packed size.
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
                                            std::size_t end) {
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
  if (header_->level == 3 && get16(p) != 4)
    return damaged(offset_, "a level 3 header with size fields of " + std::to_string(get16(p)) + " bytes");
  if (total < base) return damaged(offset_, "header size " + std::to_string(total) + " is too small");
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
  LzhHeaderStatus walked = walk_extended(base, first, width, static_cast<std::size_t>(total));
  if (walked != LZH_HEADER_OK) return walked;
  if (ext_.name) header_->info.stored_name = directory_for_display(ext_.directory.value_or("")) + *ext_.name;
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
    h.unix_mode = *ext_.unix_mode;
  }

  std::string file = ext_.name.value_or(base_name_);
  std::string directory = ext_.directory.value_or("");
  info.stored_name = directory_for_display(directory) + file;

  bool is_directory = h.method == "-lhd-";
  info.kind = is_directory ? MEMBER_DIRECTORY : MEMBER_FILE;
  if (h.has_unix_mode) {
    std::uint16_t type = h.unix_mode & UNIX_TYPE_MASK;
    if (type == UNIX_LINK)
      info.kind = MEMBER_LINK;
    else if (type != 0 && type != UNIX_REGULAR && type != UNIX_DIRECTORY)
      info.kind = MEMBER_OTHER;
  }

  // A link is stored as "NAME|TARGET", and tools that split the path from
  // the file name put the "|" into the directory when the target has one.
  std::size_t dir_bar = link_bar(directory);
  std::size_t file_bar = dir_bar == std::string::npos ? link_bar(file) : std::string::npos;
  if (dir_bar != std::string::npos || file_bar != std::string::npos) {
    info.kind = MEMBER_LINK;
    if (dir_bar != std::string::npos) {
      info.link_target = directory.substr(dir_bar + 1) + file;
      info.path = split_directory(std::string_view(directory).substr(0, dir_bar));
    } else {
      info.link_target = file.substr(file_bar + 1);
      info.path = split_directory(directory);
      std::vector<NameComponent> tail = split_member_name(std::string_view(file).substr(0, file_bar), false);
      info.path.insert(info.path.end(), tail.begin(), tail.end());
    }
    for (char& c : info.link_target)
      if (static_cast<unsigned char>(c) == 0xFF) c = '/';
  } else {
    info.path = split_directory(directory);
    std::vector<NameComponent> tail = split_member_name(file, false);
    // A directory member names its directory alone: "DIR\" and an empty
    // file name of a level 2 directory member add no component.
    if (is_directory && !tail.empty() && tail.back().bytes.empty() && (tail.size() > 1 || !info.path.empty()))
      tail.pop_back();
    info.path.insert(info.path.end(), tail.begin(), tail.end());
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
                                std::string* problem, std::uint64_t* problem_offset) {
  *header = LzhHeader{};
  header->info.number = number;
  problem->clear();
  *problem_offset = offset;
  HeaderReader reader(input, offset, header, problem, problem_offset);
  return reader.read();
}

}  // namespace koldar
