// Windows and OS/2 programs built byte by byte for the tests of the image
// reader, the probes and the expanders: an MZ stub naming a PE, NE or LX
// header, the tables that describe the image, zero bytes for its contents,
// and whatever is appended as its overlay.
#ifndef KOLDAR_UNSFX_EXE_TEST_UTIL_H_
#define KOLDAR_UNSFX_EXE_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/archive_bytes.h"
#include "unsfx/exe_image.h"

namespace koldar::exe_test {

// A file held in memory.
class StringBytes : public ExeBytes {
 public:
  explicit StringBytes(const std::string& bytes) : bytes_(bytes) {}
  std::uint64_t size() override { return bytes_.size(); }
  bool read(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
    if (count != 0) std::memcpy(buffer, bytes_.data() + offset, count);
    return true;
  }

 private:
  const std::string& bytes_;
};

inline void put16(std::string& s, std::size_t at, std::uint32_t v) { testing::set_le16(s, at, v); }
inline void put32(std::string& s, std::size_t at, std::uint32_t v) { testing::set_le32(s, at, v); }
inline void grow(std::string& s, std::uint64_t size) {
  if (s.size() < size) s.resize(static_cast<std::size_t>(size), '\0');
}

// The MS-DOS stub: 128 bytes of MZ image, the new header at lfanew.
inline std::string mz_header(std::uint32_t lfanew) {
  std::string s = "MZ";
  put16(s, 2, 128);  // bytes in the last page
  put16(s, 4, 1);    // pages
  put16(s, 0x18, 0x40);
  put32(s, 0x3C, lfanew);
  grow(s, 128);
  return s;
}

struct PeSection {
  std::uint32_t offset;  // PointerToRawData
  std::uint32_t size;    // SizeOfRawData
};

struct PeSpec {
  std::uint32_t lfanew = 0x80;
  std::uint16_t magic = 0x010B;
  std::uint32_t headers_size = 0x200;
  std::vector<PeSection> sections = {{0x200, 0x400}, {0x600, 0x200}};
};

inline std::string pe_file(const PeSpec& spec) {
  std::string s = mz_header(spec.lfanew);
  std::size_t h = spec.lfanew;
  grow(s, h + 24);
  s.replace(h, 4, std::string("PE\0\0", 4));
  put16(s, h + 4, 0x014C);  // i386
  put16(s, h + 6, std::uint32_t(spec.sections.size()));
  put16(s, h + 20, 224);    // the optional header of PE32
  put16(s, h + 24, spec.magic);
  put32(s, h + 24 + 60, spec.headers_size);
  std::size_t table = h + 24 + 224;
  for (std::size_t i = 0; i < spec.sections.size(); ++i) {
    std::size_t at = table + 40 * i;
    grow(s, at + 40);
    s.replace(at, 5, ".sect");
    put32(s, at + 16, spec.sections[i].size);
    put32(s, at + 20, spec.sections[i].offset);
  }
  std::uint64_t end = std::max<std::uint64_t>(s.size(), spec.headers_size);
  for (const PeSection& section : spec.sections)
    if (section.size != 0) end = std::max<std::uint64_t>(end, std::uint64_t(section.offset) + section.size);
  grow(s, end);
  return s;
}

struct NeSegment {
  std::uint16_t sector;  // in units of 2^shift; 0: no data
  std::uint16_t length;  // 0: 64 KiB
  std::uint16_t relocations = 0xFFFF;  // none unless set
};

struct NeResource {
  std::uint16_t offset;  // in units of 2^resource_shift
  std::uint16_t length;
};

struct NeSpec {
  std::uint32_t lfanew = 0x80;
  std::uint16_t shift = 4;
  std::uint8_t target = 2;  // Windows
  std::vector<NeSegment> segments = {{0x20, 0x100}, {0x40, 0x80, 3}};
  std::uint16_t resource_shift = 4;
  std::vector<NeResource> resources = {{0x60, 0x10}};
  std::uint32_t names_offset = 0;  // the non-resident name table, from the file start
  std::uint16_t names_length = 0;
};

inline std::string ne_file(const NeSpec& spec) {
  std::string s = mz_header(spec.lfanew);
  std::size_t h = spec.lfanew;
  grow(s, h + 64);
  s[h] = 'N';
  s[h + 1] = 'E';
  std::size_t segment_table = 64;
  std::size_t resource_table = segment_table + 8 * spec.segments.size();
  std::string resources;
  if (!spec.resources.empty()) {
    put16(resources, 0, spec.resource_shift);
    put16(resources, 2, 0x8003);  // icons
    put16(resources, 4, std::uint32_t(spec.resources.size()));
    put32(resources, 6, 0);
    for (const NeResource& r : spec.resources) {
      std::size_t at = resources.size();
      put16(resources, at, r.offset);
      put16(resources, at + 2, r.length);
      put16(resources, at + 4, 0x0030);
      put16(resources, at + 6, 0x8001);
      put32(resources, at + 8, 0);
    }
    put16(resources, resources.size(), 0);  // the end of the types
  }
  std::size_t resident = resource_table + resources.size();
  put16(s, h + 0x04, std::uint32_t(resident + 1));  // entry table: one 0 byte after the names' 0
  put16(s, h + 0x06, 1);
  put16(s, h + 0x1C, std::uint32_t(spec.segments.size()));
  put16(s, h + 0x20, spec.names_length);
  put16(s, h + 0x22, std::uint32_t(segment_table));
  put16(s, h + 0x24, std::uint32_t(resource_table));
  put16(s, h + 0x26, std::uint32_t(resident));
  put16(s, h + 0x28, std::uint32_t(resident + 1));
  put16(s, h + 0x2A, std::uint32_t(resident + 1));
  put32(s, h + 0x2C, spec.names_offset);
  put16(s, h + 0x32, spec.shift);
  s[h + 0x36] = char(spec.target);
  grow(s, h + resident + 2);
  s.replace(h + resource_table, resources.size(), resources);
  std::uint64_t end = s.size();
  std::uint32_t shift = spec.shift == 0 ? 9 : spec.shift;
  for (std::size_t i = 0; i < spec.segments.size(); ++i) {
    const NeSegment& segment = spec.segments[i];
    std::size_t at = h + segment_table + 8 * i;
    put16(s, at, segment.sector);
    put16(s, at + 2, segment.length);
    put16(s, at + 4, segment.relocations != 0xFFFF ? 0x0100 : 0);
    if (segment.sector == 0) continue;
    std::uint64_t data_end = (std::uint64_t(segment.sector) << shift) + (segment.length ? segment.length : 0x10000);
    if (segment.relocations != 0xFFFF) {
      grow(s, data_end + 2);
      put16(s, std::size_t(data_end), segment.relocations);
      data_end += 2 + 8 * std::uint64_t(segment.relocations);
    }
    end = std::max(end, data_end);
  }
  for (const NeResource& r : spec.resources)
    end = std::max(end, (std::uint64_t(r.offset) + r.length) << spec.resource_shift);
  if (spec.names_length != 0) end = std::max(end, std::uint64_t(spec.names_offset) + spec.names_length);
  grow(s, end);
  return s;
}

struct LxPage {
  std::uint32_t offset;  // shifted left by the page shift
  std::uint16_t size;
  std::uint16_t flags = 0;
};

struct LxSpec {
  std::uint32_t lfanew = 0x80;
  std::uint32_t shift = 2;
  std::uint32_t data_pages = 0x400;  // from the file start
  std::uint32_t iterated_pages = 0x300;
  std::vector<LxPage> pages = {{0, 0x1000}, {0x400, 0x800}, {0, 0x40, 1}, {0, 0, 3}};
  std::uint32_t names_offset = 0;
  std::uint32_t names_length = 0;
  bool big_endian = false;
};

inline std::string lx_file(const LxSpec& spec) {
  std::string s = mz_header(spec.lfanew);
  std::size_t h = spec.lfanew;
  grow(s, h + 0xC4);
  s[h] = 'L';
  s[h + 1] = 'X';
  s[h + 2] = spec.big_endian ? 1 : 0;
  s[h + 3] = spec.big_endian ? 1 : 0;
  put16(s, h + 0x08, 2);  // i386
  put16(s, h + 0x0A, 1);  // OS/2
  put32(s, h + 0x14, std::uint32_t(spec.pages.size()));
  put32(s, h + 0x28, 4096);
  put32(s, h + 0x2C, spec.shift);
  std::uint32_t loader = 0xC4;  // the object table right after the header, then the page table
  put32(s, h + 0x38, 24 + 8 * std::uint32_t(spec.pages.size()));  // one object, the page table
  put32(s, h + 0x30, 0);
  put32(s, h + 0x40, loader);
  put32(s, h + 0x44, 1);
  put32(s, h + 0x48, loader + 24);
  put32(s, h + 0x4C, spec.iterated_pages);
  put32(s, h + 0x80, spec.data_pages);
  put32(s, h + 0x88, spec.names_offset);
  put32(s, h + 0x8C, spec.names_length);
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < spec.pages.size(); ++i) {
    const LxPage& page = spec.pages[i];
    std::size_t at = h + loader + 24 + 8 * i;
    put32(s, at, page.offset);
    put16(s, at + 4, page.size);
    put16(s, at + 6, page.flags);
    if (page.flags == 0 || page.flags == 1 || page.flags == 5) {
      std::uint64_t base = page.flags == 1 ? spec.iterated_pages : spec.data_pages;
      end = std::max(end, base + (std::uint64_t(page.offset) << spec.shift) + page.size);
    }
  }
  if (spec.names_length != 0) end = std::max(end, std::uint64_t(spec.names_offset) + spec.names_length);
  grow(s, end);
  return s;
}

}  // namespace koldar::exe_test

#endif  // KOLDAR_UNSFX_EXE_TEST_UTIL_H_
