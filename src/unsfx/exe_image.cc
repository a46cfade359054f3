#include "unsfx/exe_image.h"

#include <algorithm>
#include <vector>

#include "base/little_endian.h"
#include "unsfx/unsfx_probe.h"

namespace koldar {

namespace {

using little_endian::get16;
using little_endian::get32;

// The file's bytes, read only where they lie inside it.
class Bytes {
 public:
  explicit Bytes(ExeBytes& file) : file_(file), size_(file.size()) {}
  std::uint64_t size() const { return size_; }
  bool inside(std::uint64_t at, std::uint64_t count) const { return at <= size_ && count <= size_ - at; }
  bool read(std::uint64_t at, void* out, std::size_t count) { return inside(at, count) && file_.read(at, out, count); }
  bool u16(std::uint64_t at, std::uint32_t* value) {
    unsigned char b[2];
    if (!read(at, b, 2)) return false;
    *value = get16(b);
    return true;
  }

 private:
  ExeBytes& file_;
  std::uint64_t size_;
};

// The image end grows to cover a piece of it; a piece that does not lie
// in the file spoils the image.
struct Extent {
  std::uint64_t end = 0;
  bool sound = true;
  void cover(const Bytes& bytes, std::uint64_t at, std::uint64_t count) {
    if (!bytes.inside(at, count)) {
      sound = false;
      return;
    }
    end = std::max(end, at + count);
  }
};

// The largest shift of a sector or page offset believed: 2^16-byte sectors.
constexpr std::uint32_t MAX_SHIFT = 16;

// PE, at e_lfanew:
//   +0   "PE\0\0"
//   +4   COFF header (20 bytes): +6 section count (2), +20 optional header size (2)
//   +24  optional header: +0 magic (2: 010B PE32, 020B PE32+), +60 SizeOfHeaders (4)
//   then the section table, 40 bytes a section:
//        +16 SizeOfRawData (4), +20 PointerToRawData (4)
// The image ends with the section whose raw data end last. An Authenticode
// signature, where there is one, lies after the overlay.
bool pe_extent(Bytes& bytes, std::uint64_t header, Extent* extent) {
  unsigned char coff[26];
  if (!bytes.read(header, coff, sizeof coff)) return false;
  std::uint32_t sections = get16(coff + 6);
  std::uint32_t optional = get16(coff + 20);
  std::uint32_t magic = get16(coff + 24);
  if (sections == 0 || optional < 64 || (magic != 0x010B && magic != 0x020B)) return false;
  unsigned char headers_size[4];
  if (!bytes.read(header + 24 + 60, headers_size, 4)) return false;
  std::uint64_t table = header + 24 + optional;
  extent->cover(bytes, table, std::uint64_t(40) * sections);
  extent->cover(bytes, 0, get32(headers_size));
  for (std::uint32_t i = 0; i < sections && extent->sound; ++i) {
    unsigned char section[40];
    if (!bytes.read(table + std::uint64_t(40) * i, section, sizeof section)) return false;
    std::uint32_t raw_size = get32(section + 16);
    if (raw_size != 0) extent->cover(bytes, get32(section + 20), raw_size);
  }
  return extent->sound;
}

// NE, at e_lfanew (offsets of tables from the NE header unless said):
//   +0x04 entry table (2), +0x06 its length (2)
//   +0x1C segment count (2), +0x20 non-resident name table length (2)
//   +0x22 segment table (2), +0x24 resource table (2), +0x26 resident name table (2)
//   +0x2C non-resident name table (4, from the start of the file)
//   +0x32 sector shift (2; 0 means 9), +0x36 target system (1: 1 OS/2, 2 Windows)
// segment table, 8 bytes a segment:
//   +0 sector (2; 0: no data), +2 length (2; 0: 65536), +4 flags (2; 0100: the
//   relocations follow the data: a count (2), 8 bytes each)
// resource table (Windows): shift (2), then types: id (2; 0 ends the table),
//   count (2), 4 reserved, and count resources of 12 bytes:
//   +0 offset (2, in units of 2^shift), +2 length (2, likewise)
// OS/2 keeps its resources in segments of the segment table.
bool ne_extent(Bytes& bytes, std::uint64_t header, Extent* extent) {
  unsigned char ne[64];
  if (!bytes.read(header, ne, sizeof ne)) return false;
  extent->cover(bytes, header, sizeof ne);
  extent->cover(bytes, header + get16(ne + 0x04), get16(ne + 0x06));
  std::uint32_t segments = get16(ne + 0x1C);
  std::uint64_t segment_table = header + get16(ne + 0x22);
  std::uint32_t shift = get16(ne + 0x32);
  if (shift == 0) shift = 9;
  if (shift > MAX_SHIFT) return false;
  extent->cover(bytes, segment_table, std::uint64_t(8) * segments);
  for (std::uint32_t i = 0; i < segments && extent->sound; ++i) {
    unsigned char segment[8];
    if (!bytes.read(segment_table + std::uint64_t(8) * i, segment, sizeof segment)) return false;
    std::uint32_t sector = get16(segment);
    if (sector == 0) continue;
    std::uint64_t start = std::uint64_t(sector) << shift;
    std::uint64_t length = get16(segment + 2) == 0 ? 0x10000 : get16(segment + 2);
    if (get16(segment + 4) & 0x0100) {
      std::uint32_t relocations = 0;
      if (!bytes.u16(start + length, &relocations)) return false;
      length += 2 + std::uint64_t(8) * relocations;
    }
    extent->cover(bytes, start, length);
  }
  std::uint32_t resources = get16(ne + 0x24);
  std::uint32_t resident_names = get16(ne + 0x26);
  if (ne[0x36] != 1 && resources < resident_names) {
    std::uint64_t at = header + resources;
    std::uint64_t limit = header + resident_names;
    std::uint32_t resource_shift = 0;
    if (!bytes.u16(at, &resource_shift) || resource_shift > MAX_SHIFT) return false;
    at += 2;
    for (;;) {
      std::uint32_t type = 0;
      if (at + 2 > limit || !bytes.u16(at, &type)) return false;
      if (type == 0) break;
      std::uint32_t count = 0;
      if (!bytes.u16(at + 2, &count)) return false;
      at += 8;
      if (at + std::uint64_t(12) * count > limit) return false;
      for (std::uint32_t i = 0; i < count && extent->sound; ++i, at += 12) {
        unsigned char resource[4];
        if (!bytes.read(at, resource, sizeof resource)) return false;
        extent->cover(bytes, std::uint64_t(get16(resource)) << resource_shift,
                      std::uint64_t(get16(resource + 2)) << resource_shift);
      }
      if (!extent->sound) return false;
    }
  }
  std::uint32_t names_length = get16(ne + 0x20);
  if (names_length != 0) extent->cover(bytes, get32(ne + 0x2C), names_length);
  return extent->sound;
}

// LX, at e_lfanew (offsets of tables from the LX header unless said):
//   +0x02 byte order, word order (1 each; 0: little-endian), +0x04 format level (4; 0)
//   +0x14 page count (4), +0x2C page offset shift (4)
//   +0x30 fixup section size (4), +0x38 loader section size (4)
//   +0x40 object table (4; the loader section begins with it, the fixup section follows)
//   +0x48 object page table (4)
//   +0x4C iterated pages (4, from the start of the file)
//   +0x80 data pages (4, from the start of the file)
//   +0x88 non-resident name table (4, from the start of the file), +0x8C its length (4)
//   +0x98 debug information (4, from the start of the file), +0x9C its length (4)
// object page table, 8 bytes a page:
//   +0 offset (4, shifted), +4 size (2), +6 flags (2: 0 a page of the data pages,
//   1 an iterated page, 5 a compressed page of the data pages; the others hold no bytes)
bool lx_extent(Bytes& bytes, std::uint64_t header, Extent* extent) {
  unsigned char lx[0xC4];
  if (!bytes.read(header, lx, sizeof lx)) return false;
  if (lx[2] != 0 || lx[3] != 0 || get32(lx + 4) != 0) return false;
  std::uint32_t shift = get32(lx + 0x2C);
  if (shift > MAX_SHIFT) return false;
  extent->cover(bytes, header, sizeof lx);
  extent->cover(bytes, header + get32(lx + 0x40), std::uint64_t(get32(lx + 0x38)) + get32(lx + 0x30));
  std::uint64_t pages = get32(lx + 0x14);
  std::uint64_t page_table = header + get32(lx + 0x48);
  extent->cover(bytes, page_table, 8 * pages);
  std::uint64_t iterated = get32(lx + 0x4C);
  std::uint64_t data = get32(lx + 0x80);
  constexpr std::size_t PIECE = 512;
  std::vector<unsigned char> entries(8 * PIECE);
  for (std::uint64_t first = 0; first < pages && extent->sound; first += PIECE) {
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, pages - first));
    if (!bytes.read(page_table + 8 * first, entries.data(), 8 * count)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned char* page = entries.data() + 8 * i;
      std::uint32_t flags = get16(page + 6);
      if (flags != 0 && flags != 1 && flags != 5) continue;
      std::uint64_t base = flags == 1 ? iterated : data;
      extent->cover(bytes, base + (std::uint64_t(get32(page)) << shift), get16(page + 4));
    }
  }
  if (get32(lx + 0x8C) != 0) extent->cover(bytes, get32(lx + 0x88), get32(lx + 0x8C));
  if (get32(lx + 0x9C) != 0) extent->cover(bytes, get32(lx + 0x98), get32(lx + 0x9C));
  return extent->sound;
}

// LZH member headers, as far as the chain from one to the next needs them
// (offsets from the header's start):
//   level 0/1: 0 size h (1), 1 sum of the h bytes from 2 on (1), 2 method (5),
//              7 packed size (4), 20 level (1), 21 name length n (1), 22 name,
//              22+n CRC (2); level 1: then OS (1) and the first extended
//              header's size (2), the extended headers counting in the packed size
//   level 2:   0 header size (2), 7 packed size (4), 20 level, 23 OS (1),
//              24 first extended header's size (2), extended headers from 26
//   level 3:   0 size field width (2; 4), 7 packed size (4), 20 level, 23 OS,
//              24 header size (4), 28 first extended header's size (4), extended headers from 32
// An extended header is its type (1), its data and the next one's size.
constexpr std::uint64_t LZH_HEADER_LIMIT = 1u << 20;

bool lzh_method(const unsigned char* p) {
  return p[2] == '-' && p[3] == 'l' && (p[4] == 'h' || p[4] == 'z') && p[6] == '-';
}

// Walks the extended headers that begin at position (from the header's
// start) with the first one's size, each ending in the next one's size of
// width bytes and none running past limit: true with *end just past the
// last one.
bool walk_extended(Bytes& bytes, std::uint64_t header, std::uint64_t position, std::uint64_t size, int width,
                   std::uint64_t limit, std::uint64_t* end) {
  unsigned char field[4] = {};
  while (size != 0) {
    if (size < std::uint64_t(1 + width) || size > limit || position > limit - size) return false;
    position += size;
    if (!bytes.read(header + position - width, field, std::size_t(width))) return false;
    size = width == 2 ? get16(field) : get32(field);
  }
  *end = position;
  return true;
}

// The member at offset at: true with *next just past its packed data when
// its header holds together (level 0/1: the sum is right).
bool lzh_member_at(Bytes& bytes, std::uint64_t at, std::uint64_t* next) {
  unsigned char p[257];
  std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(32, bytes.size() - std::min(bytes.size(), at)));
  if (first < 24 || !bytes.read(at, p, first) || !lzh_method(p)) return false;
  std::uint64_t packed = get32(p + 7);
  std::uint64_t end = 0;
  int level = p[20];
  if (level <= 1) {
    std::size_t total = std::size_t(p[0]) + 2;
    if (!bytes.read(at, p, total)) return false;
    unsigned sum = 0;
    for (std::size_t i = 2; i < total; ++i) sum += p[i];
    std::size_t fields = level == 0 ? 24 : 27;  // the fixed fields around the name
    if ((sum & 0xFF) != p[1] || total < fields + p[21]) return false;
    if (level == 0) {
      *next = at + total + packed;
      return true;
    }
    // The extended headers of level 1 count in the packed size.
    if (!walk_extended(bytes, at, total, get16(p + total - 2), 2, total + LZH_HEADER_LIMIT, &end) ||
        end - total > packed)
      return false;
    *next = at + total + packed;
    return true;
  }
  if (level == 2) {
    std::uint64_t total = get16(p);
    // OS-9/68k LHa leaves the last size field (two zero bytes) out of the
    // header size: such a header ends exactly two bytes further.
    bool os9 = p[23] == 'K';
    if (first < 26 || total < 26 || !walk_extended(bytes, at, 26, get16(p + 24), 2, total + (os9 ? 2 : 0), &end))
      return false;
    if (end > total) {
      if (end != total + 2) return false;
      total = end;
    }
    *next = at + total + packed;
    return true;
  }
  if (level == 3) {
    if (first < 32 || get16(p) != 4) return false;
    std::uint64_t total = get32(p + 24);
    if (total < 32 || total > LZH_HEADER_LIMIT || !walk_extended(bytes, at, 32, get32(p + 28), 4, total, &end))
      return false;
    *next = at + total + packed;
    return true;
  }
  return false;
}

// From the member at at, every header holds together and the chain reaches
// the end byte or the end of the file: true with *end past it.
bool lzh_chain_end(Bytes& bytes, std::uint64_t at, std::uint64_t* end) {
  for (;;) {
    if (at == bytes.size()) {
      *end = at;
      return true;
    }
    unsigned char p[21];
    std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof p, bytes.size() - at));
    if (!bytes.read(at, p, got)) return false;
    // A 00 byte ends the archive, unless a level 2 header of 256, 512, ...
    // bytes begins there.
    bool level2_here = got == sizeof p && lzh_method(p) && p[20] == 2 && p[1] != 0;
    if (p[0] == 0 && !level2_here) {
      *end = at + 1;
      return true;
    }
    std::uint64_t next = 0;
    if (!lzh_member_at(bytes, at, &next) || next > bytes.size()) return false;
    at = next;
  }
}

}  // namespace

ExeImage exe_image(ExeBytes& file) {
  Bytes bytes(file);
  unsigned char mz[64];
  if (!bytes.read(0, mz, sizeof mz) || mz[0] != 'M' || mz[1] != 'Z') return {};
  // A new header lies beyond the MZ header's 64 bytes.
  std::uint32_t header = get32(mz + 0x3C);
  unsigned char signature[4];
  if (header < sizeof mz || !bytes.read(header, signature, sizeof signature)) return {};
  Extent extent;
  ExeKind kind = EXE_NONE;
  if (signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0) {
    if (pe_extent(bytes, header, &extent)) kind = EXE_PE;
  } else if (signature[0] == 'N' && signature[1] == 'E') {
    if (ne_extent(bytes, header, &extent)) kind = EXE_NE;
  } else if (signature[0] == 'L' && signature[1] == 'X') {
    if (lx_extent(bytes, header, &extent)) kind = EXE_LX;
  }
  if (kind == EXE_NONE) return {};
  return ExeImage{kind, extent.end};
}

bool overlay_lzh(ExeBytes& file, std::uint64_t overlay, LzhSpan* span) {
  Bytes bytes(file);
  if (overlay >= bytes.size()) return false;
  std::uint64_t next = 0;
  if (lzh_member_at(bytes, overlay, &next)) {
    std::uint64_t end = 0;
    *span = LzhSpan{overlay, lzh_chain_end(bytes, overlay, &end) ? end : bytes.size()};
    return true;
  }
  std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(UNSFX_OVERLAY_WINDOW, bytes.size() - overlay));
  std::vector<unsigned char> head(window);
  if (!bytes.read(overlay, head.data(), window)) return false;
  for (std::size_t i = 1; i < window;) {
    std::size_t found = i + lharc_header_search(head.data() + i, window - i);
    if (found >= window) return false;
    std::uint64_t end = 0;
    if (lzh_chain_end(bytes, overlay + found, &end)) {
      *span = LzhSpan{overlay + found, end};
      return true;
    }
    i = found + 1;
  }
  return false;
}

}  // namespace koldar
