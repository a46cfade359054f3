// LZH archives built byte by byte for the reader's tests and fuzz seeds:
// members at header levels 0 to 3 with any name, method, data, CRC and
// extended headers, checksums and header CRCs computed unless told not to.
#ifndef KOLDAR_EXPAND_LZH_TEST_UTIL_H_
#define KOLDAR_EXPAND_LZH_TEST_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expand/codec/codec.h"
#include "testing/archive_bytes.h"

namespace koldar::testing {

struct LzhMember {
  int level = 0;
  std::string method = "-lh0-";
  std::string name;                     // level 0/1: the whole path; level 2/3: goes into extended header 0x01
  std::optional<std::string> directory;  // extended header 0x02 (0xFF separators)
  std::string data;                     // the unpacked data
  std::optional<std::string> packed;    // the packed data; the data themselves when not set
  std::optional<std::uint32_t> original_size;  // the data's length when not set
  std::optional<std::uint16_t> crc;     // the data's CRC when not set
  std::uint16_t dos_time = 0x6000;      // 12:00:00
  std::uint16_t dos_date = 0x2A21;      // 2001-01-01
  std::uint32_t unix_time = 978350400;  // 2001-01-01 12:00:00 UTC
  std::uint8_t attrib = 0x20;
  bool header_crc = true;               // level 2/3: extended header 0x00
  bool level1_header_crc = false;       // level 1: extended header 0x00 as well
  char os = 'M';                        // level 1-3: the OS byte
  bool os9_short = false;               // level 2: the size declared two bytes short, as OS-9/68k LHa does
  std::vector<std::pair<std::uint8_t, std::string>> extended;  // more extended headers, in order
};

inline void lzh_put16(std::string& out, std::uint32_t v) { put_le16(out, v); }
inline void lzh_put32(std::string& out, std::uint32_t v) { put_le32(out, v); }
inline std::uint16_t lzh_crc_of(const std::string& data) {
  return crc16_arc(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}
// The sum of the level 0/1 header bytes from offset 2 on, mod 256.
inline std::uint8_t lzh_header_sum(const std::string& header) {
  unsigned sum = 0;
  for (std::size_t i = 2; i < header.size(); ++i) sum += static_cast<unsigned char>(header[i]);
  return static_cast<std::uint8_t>(sum);
}

// The member's header and packed data.
inline std::string lzh_member(const LzhMember& m) {
  std::string packed = m.packed.value_or(m.data);
  std::uint32_t original = m.original_size.value_or(static_cast<std::uint32_t>(m.data.size()));
  std::uint16_t crc = m.crc.value_or(lzh_crc_of(m.data));
  std::vector<std::pair<std::uint8_t, std::string>> ext;
  bool with_crc = m.level >= 2 ? m.header_crc : m.level == 1 && m.level1_header_crc;
  if (with_crc) ext.emplace_back(0x00, std::string(2, '\0'));
  if (m.level >= 2) ext.emplace_back(0x01, m.name);
  if (m.directory) ext.emplace_back(0x02, *m.directory);
  ext.insert(ext.end(), m.extended.begin(), m.extended.end());
  int width = m.level == 3 ? 4 : 2;
  auto ext_size = [&](const std::pair<std::uint8_t, std::string>& e) {
    return static_cast<std::uint32_t>(1 + e.second.size() + width);
  };
  std::string ext_bytes;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    ext_bytes += static_cast<char>(ext[i].first);
    ext_bytes += ext[i].second;
    std::uint32_t next = i + 1 < ext.size() ? ext_size(ext[i + 1]) : 0;
    if (width == 2)
      lzh_put16(ext_bytes, next);
    else
      lzh_put32(ext_bytes, next);
  }
  std::uint32_t first = ext.empty() ? 0 : ext_size(ext[0]);

  std::string h;
  if (m.level <= 1) {
    h += '\0';
    h += '\0';
    h += m.method;
    lzh_put32(h, static_cast<std::uint32_t>(packed.size() + (m.level == 1 ? ext_bytes.size() : 0)));
    lzh_put32(h, original);
    lzh_put16(h, m.dos_time);
    lzh_put16(h, m.dos_date);
    h += static_cast<char>(m.attrib);
    h += static_cast<char>(m.level);
    h += static_cast<char>(m.name.size());
    h += m.name;
    lzh_put16(h, crc);
    if (m.level == 1) {
      h += m.os;
      lzh_put16(h, first);
    }
    h[0] = static_cast<char>(h.size() - 2);
    h[1] = static_cast<char>(lzh_header_sum(h));
    if (m.level == 1) {
      std::size_t base = h.size();
      h += ext_bytes;
      if (with_crc) {
        set_le16(h, base + 1, lzh_crc_of(h));
      }
    }
    return h + packed;
  }
  h += m.level == 2 ? std::string(2, '\0') : std::string("\x04\x00", 2);
  h += m.method;
  lzh_put32(h, static_cast<std::uint32_t>(packed.size()));
  lzh_put32(h, original);
  lzh_put32(h, m.unix_time);
  h += '\x20';
  h += static_cast<char>(m.level);
  lzh_put16(h, crc);
  h += m.os;
  if (m.level == 3) {
    lzh_put32(h, 0);
    lzh_put32(h, first);
  } else {
    lzh_put16(h, first);
  }
  std::size_t ext_start = h.size();
  h += ext_bytes;
  if (m.level == 2) {
    std::size_t declared = h.size() - (m.os9_short ? 2 : 0);
    set_le16(h, 0, static_cast<std::uint32_t>(declared));
  } else {
    set_le32(h, 24, static_cast<std::uint32_t>(h.size()));
  }
  if (m.header_crc) set_le16(h, ext_start + 1, lzh_crc_of(h));
  return h + packed;
}

// A MacBinary file as MacLHa stores a Macintosh file: the 128-byte header
// (MacBinary I: zeros from byte 99 on), the data fork and the resource
// fork, each padded to 128 bytes; modified is the Macintosh stamp (seconds
// since 1904).
inline std::string macbinary_file(const std::string& name, const std::string& data, const std::string& resource,
                                  std::uint32_t modified) {
  std::string h(128, '\0');
  h[1] = static_cast<char>(name.size());
  h.replace(2, name.size(), name);
  h.replace(65, 8, "TEXTttxt");
  h[73] = '\x01';
  auto be32 = [&h](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  be32(83, static_cast<std::uint32_t>(data.size()));
  be32(87, static_cast<std::uint32_t>(resource.size()));
  be32(91, modified);
  be32(95, modified);
  auto padded = [](std::string fork) {
    fork.resize((fork.size() + 127) / 128 * 128, '\0');
    return fork;
  };
  return h + padded(data) + padded(resource);
}

// Members in order, then the end byte unless told not to.
inline std::string lzh_archive(const std::vector<LzhMember>& members, bool end_byte = true) {
  std::string out;
  for (const LzhMember& m : members) out += lzh_member(m);
  if (end_byte) out += '\0';
  return out;
}

}  // namespace koldar::testing

#endif  // KOLDAR_EXPAND_LZH_TEST_UTIL_H_
