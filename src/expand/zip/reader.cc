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
#include <string>
#include <vector>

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
// The flag bits that change how the data are read: both headers must agree on them.
constexpr std::uint16_t FLAG_DECODING = 0x000F;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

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
// saturated follows in order. False when the field is missing or short.
bool read_zip64_extra(const std::uint8_t* extra, std::size_t length, bool want_size, bool want_packed,
                      bool want_offset, std::uint64_t* size, std::uint64_t* packed, std::uint64_t* offset) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    std::uint16_t id = le16(extra + at);
    std::uint16_t field = le16(extra + at + 2);
    if (field > length - at - 4) return false;
    if (id == 0x0001) {
      const std::uint8_t* p = extra + at + 4;
      std::size_t left = field;
      auto next = [&](std::uint64_t* value) {
        if (left < 8) return false;
        *value = le64(p);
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
std::string unicode_path(const std::uint8_t* extra, std::size_t length, const std::string& stored) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    std::uint16_t id = le16(extra + at);
    std::uint16_t field = le16(extra + at + 2);
    if (field > length - at - 4) break;
    if (id == 0x7075 && field > 5 && extra[at + 4] == 1 &&
        le32(extra + at + 5) == crc32_zip(0, reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size())) {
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

class ZipReader {
 public:
  ZipReader(ArchiveInput& input, MemberWriter& writer) : input_(input), writer_(writer) {}

  void run() {
    if (!find_end()) return;
    if (!read_central()) return;
    for (Entry& entry : entries_) check_local(entry);
    find_overlaps();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (writer_.stop_requested()) return;
      extract(static_cast<std::uint32_t>(i + 1), entries_[i]);
    }
  }

 private:
  bool read(std::uint64_t offset, void* buffer, std::size_t count) { return input_.read_exact(offset, buffer, count); }

  void fatal(std::uint64_t offset, const std::string& text) { writer_.problem(PROBLEM_FATAL, nullptr, offset, text); }
  void damaged(std::uint64_t offset, const std::string& text) { writer_.problem(PROBLEM_DAMAGED, nullptr, offset, text); }

  // The end record: the last one whose comment ends exactly at the end of
  // the file, else the last one whose comment fits (bytes after it are
  // reported).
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
    std::size_t found = SIZE_MAX, fitting = SIZE_MAX;
    for (std::size_t at = tail_size - END_SIZE + 1; at-- > 0;) {
      if (le32(tail.data() + at) != SIG_END) continue;
      std::size_t comment = le16(tail.data() + at + 20);
      if (at + END_SIZE + comment == tail_size) {
        found = at;
        break;
      }
      if (at + END_SIZE + comment < tail_size && fitting == SIZE_MAX) fitting = at;
    }
    if (found == SIZE_MAX) found = fitting;
    if (found == SIZE_MAX) {
      fatal(size, "not a ZIP archive, or truncated: no end of central directory record");
      return false;
    }
    const std::uint8_t* end = tail.data() + found;
    end_offset_ = tail_start + found;
    std::size_t comment_length = le16(end + 20);
    std::uint64_t after = size - (end_offset_ + END_SIZE + comment_length);
    if (after > 0)
      damaged(end_offset_ + END_SIZE + comment_length,
              format("%" PRIu64 " bytes of unknown data after the end of the archive", after));

    std::uint32_t disk = le16(end + 4);
    std::uint32_t central_disk = le16(end + 6);
    std::uint64_t disk_entries = le16(end + 8);
    entry_count_ = le16(end + 10);
    central_size_ = le32(end + 12);
    central_offset_ = le32(end + 16);
    std::uint64_t central_end = end_offset_;
    bool count_exact = false;

    // A ZIP64 locator right before the end record leads to the ZIP64 end
    // record, whose values replace the 16- and 32-bit ones.
    std::uint8_t locator[LOCATOR64_SIZE];
    if (end_offset_ >= LOCATOR64_SIZE && read(end_offset_ - LOCATOR64_SIZE, locator, LOCATOR64_SIZE) &&
        le32(locator) == SIG_LOCATOR64) {
      std::uint64_t locator_offset = end_offset_ - LOCATOR64_SIZE;
      std::uint64_t stored = le64(locator + 8);
      std::uint8_t record[END64_SIZE];
      std::uint64_t record_offset = UINT64_MAX;
      if (stored < locator_offset && read(stored, record, END64_SIZE) && le32(record) == SIG_END64)
        record_offset = stored;
      else if (locator_offset >= END64_SIZE && read(locator_offset - END64_SIZE, record, END64_SIZE) &&
               le32(record) == SIG_END64)
        record_offset = locator_offset - END64_SIZE;  // offsets counted from a stub's end
      if (record_offset == UINT64_MAX) {
        fatal(locator_offset, "the ZIP64 end of central directory record is missing");
        return false;
      }
      disk = le32(record + 16);
      central_disk = le32(record + 20);
      disk_entries = le64(record + 24);
      entry_count_ = le64(record + 32);
      central_size_ = le64(record + 40);
      central_offset_ = le64(record + 48);
      central_end = record_offset;
      count_exact = true;
      if (le32(locator + 16) > 1) disk = 1;
    }
    count_exact_ = count_exact;
    if (disk != 0 || central_disk != 0 || disk_entries != entry_count_) {
      fatal(end_offset_, "a ZIP archive spanning several disks is not supported");
      return false;
    }
    if (central_size_ > central_end) {
      fatal(end_offset_, "the central directory would begin before the start of the file");
      return false;
    }
    if (comment_length > 0) {
      std::string comment(reinterpret_cast<const char*>(end + END_SIZE), comment_length);
      writer_.remark(comment);
    }

    // Where the central directory really is: at its stored offset (offsets
    // count from the start of the file), or right before the end record
    // (offsets count from the start of an archive behind a stub).
    std::uint64_t actual = central_end - central_size_;
    auto has_central = [&](std::uint64_t at) {
      std::uint8_t sig[4];
      return at <= central_end && central_end - at >= 4 && read(at, sig, 4) && le32(sig) == SIG_CENTRAL;
    };
    if (central_size_ == 0 && entry_count_ == 0) {
      central_start_ = actual;
      shift_ = 0;
      return true;
    }
    if (central_offset_ <= central_end && has_central(central_offset_)) {
      central_start_ = central_offset_;
      shift_ = 0;
      if (central_offset_ + central_size_ > central_end) {
        fatal(central_offset_, "the central directory runs into its end record");
        return false;
      }
      if (central_offset_ + central_size_ < central_end)
        damaged(central_offset_ + central_size_,
                format("%" PRIu64 " bytes of unknown data between the central directory and its end record",
                       central_end - central_offset_ - central_size_));
    } else if (actual > central_offset_ && has_central(actual)) {
      central_start_ = actual;
      shift_ = actual - central_offset_;
    } else {
      fatal(central_offset_, format("the central directory is not where the end record says (offset %" PRIu64 ")",
                                    central_offset_));
      return false;
    }
    return true;
  }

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
      if (data.size() - at < CENTRAL_SIZE || le32(data.data() + at) != SIG_CENTRAL) {
        damaged(offset, format("the central directory is damaged at its entry %zu", number));
        break;
      }
      const std::uint8_t* p = data.data() + at;
      std::size_t name_length = le16(p + 28), extra_length = le16(p + 30), comment_length = le16(p + 32);
      if (data.size() - at - CENTRAL_SIZE < name_length + extra_length + comment_length) {
        damaged(offset, format("the central directory entry %zu runs past the end of the directory", number));
        break;
      }
      Entry entry;
      entry.central_offset = offset;
      entry.made_by = le16(p + 4);
      entry.flags = le16(p + 8);
      entry.method = le16(p + 10);
      entry.time = le16(p + 12);
      entry.date = le16(p + 14);
      entry.crc = le32(p + 16);
      entry.packed = le32(p + 20);
      entry.size = le32(p + 24);
      std::uint32_t disk = le16(p + 34);
      entry.external = le32(p + 38);
      entry.local_offset = le32(p + 42);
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
  void check_local(Entry& entry) {
    if (!entry.fault.empty()) return;
    if (entry.local_offset > central_start_ || central_start_ - entry.local_offset < shift_) {
      entry.fault = format("its local header offset %" PRIu64 " lies past the central directory", entry.local_offset);
      return;
    }
    entry.local_position = entry.local_offset + shift_;
    std::uint8_t header[LOCAL_SIZE];
    if (central_start_ - entry.local_position < LOCAL_SIZE || !read(entry.local_position, header, LOCAL_SIZE) ||
        le32(header) != SIG_LOCAL) {
      entry.fault = format("no local header at offset %" PRIu64, entry.local_position);
      return;
    }
    std::uint16_t flags = le16(header + 6);
    std::uint16_t method = le16(header + 8);
    std::uint32_t crc = le32(header + 14);
    std::uint64_t packed = le32(header + 18);
    std::uint64_t size = le32(header + 22);
    std::size_t name_length = le16(header + 26), extra_length = le16(header + 28);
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
    // field, say) still name the same file when both read the same.
    std::string local_name(variable.begin(), variable.begin() + static_cast<std::ptrdiff_t>(name_length));
    if (local_name != entry.name) {
      const std::string local_utf8 = header_name(local_name, variable.data() + name_length, extra_length, flags,
                                                 entry.made_by, writer_.archive_names());
      if (local_utf8 != entry.utf8_name) {
        entry.fault = format("its local header names another file (\"%s\")", shown_name(local_utf8, true).c_str());
        return;
      }
    }
    if (method != entry.method) {
      entry.fault = format("its local header says %s, the central directory %s", method_name(method).c_str(),
                           method_name(entry.method).c_str());
      return;
    }
    if ((flags & FLAG_DECODING) != (entry.flags & FLAG_DECODING)) {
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
    bool descriptor = (entry.flags & FLAG_DESCRIPTOR) != 0;
    // With a data descriptor the local header may leave the values at 0.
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
    if (descriptor) check_descriptor(entry, local_zip64 || entry.zip64);
  }

  // The data descriptor after the data: an optional signature, the CRC and
  // both sizes (of 8 bytes each in a ZIP64 member); it must repeat the
  // central entry's values.
  void check_descriptor(Entry& entry, bool zip64) {
    std::uint8_t d[24] = {};
    std::uint64_t room = central_start_ - entry.end;
    std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof d));
    if (!read(entry.end, d, have)) {
      entry.fault = "its data descriptor cannot be read";
      return;
    }
    for (int signed_form = 1; signed_form >= 0; --signed_form) {
      if (signed_form && (have < 4 || le32(d) != SIG_DESCRIPTOR)) continue;
      std::size_t at = signed_form ? 4 : 0;
      for (int wide = zip64 ? 1 : 0; wide >= 0 && wide <= 1; wide += zip64 ? -1 : 1) {
        std::size_t length = at + 4 + (wide ? 16 : 8);
        if (length > have) continue;
        std::uint32_t crc = le32(d + at);
        std::uint64_t packed = wide ? le64(d + at + 4) : le32(d + at + 4);
        std::uint64_t size = wide ? le64(d + at + 12) : le32(d + at + 8);
        if (crc == entry.crc && packed == entry.packed && size == entry.size) {
          entry.end += length;
          return;
        }
      }
    }
    entry.fault = "its data descriptor is missing or disagrees with the central directory";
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

  MemberInfo describe(std::uint32_t number, const Entry& entry) {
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
    if (unix_mode) {
      // Links and directories; anything else holds the data that were read
      // from it (zip reading a pipe records the pipe's mode): a file.
      if ((mode & 0170000) == 0120000) info.kind = MEMBER_LINK;
      if ((mode & 0170000) == 0040000) info.kind = MEMBER_DIRECTORY;
      if ((mode & 0200) == 0) info.attrib |= 0x01;
    }
    bool slash_end = !info.path.empty() && info.path.size() > 1 && info.path.back().bytes.empty();
    if (info.kind == MEMBER_FILE && (slash_end || (entry.external & 0x10) != 0)) info.kind = MEMBER_DIRECTORY;
    if (info.kind == MEMBER_DIRECTORY) {
      if (slash_end) info.path.pop_back();
      info.attrib |= 0x10;
    } else {
      info.attrib &= static_cast<std::uint8_t>(~0x10);
    }
    return info;
  }

  void extract(std::uint32_t number, const Entry& entry) {
    MemberInfo info = describe(number, entry);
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
