// Builds ZIP archives byte by byte for the reader's tests: what no tool
// makes (headers that disagree, overlapping members, odd names) as well as
// plain ones, and runs host tools (zip, unzip, python3) for the tests
// that compare with them.
#ifndef KOLDAR_EXPAND_ZIP_TEST_UTIL_H_
#define KOLDAR_EXPAND_ZIP_TEST_UTIL_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "expand/codec/codec.h"
#include "testing/archive_bytes.h"
#include "testing/host_tool.h"

namespace koldar::zip_testing {

inline void put16(std::string& out, std::uint32_t v) { testing::put_le16(out, v); }
inline void put32(std::string& out, std::uint32_t v) { testing::put_le32(out, v); }
inline void put64(std::string& out, std::uint64_t v) { testing::put_le64(out, v); }

inline std::uint32_t crc_of(const std::string& data) {
  return crc32_zip(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Raw deflate of data by zlib (method 8 as ZIP stores it); empty when
// zlib refuses.
inline std::string raw_deflate(const std::string& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return {};
  std::string out(deflateBound(&s, data.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&s, Z_FINISH) == Z_STREAM_END;
  out.resize(done ? s.total_out : 0);
  deflateEnd(&s);
  return out;
}

struct ZipMember {
  std::string name;
  std::string packed;          // the member's data as stored
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;      // unpacked
  std::uint16_t made_by = 0x0014;  // version 2.0 on MS-DOS
  std::uint32_t external = 0x20;   // archive bit
  std::uint16_t time = 0x6000;     // 12:00:00
  std::uint16_t date = 0x5A21;     // 2025-01-01
  // Set to make the local header differ from the central one.
  std::optional<std::string> local_name;
  std::optional<std::uint16_t> local_method;
  std::optional<std::uint32_t> local_crc;
  std::optional<std::uint64_t> local_size;
  // The flags of one header, in place of flags (and bit 3 of descriptor).
  std::optional<std::uint16_t> local_flags;
  std::optional<std::uint16_t> central_flags;
  std::string local_extra;
  // A data descriptor after the data (flag bit 3 is set by the builder); the
  // local header then holds zeros.
  bool descriptor = false;
  bool descriptor_signature = true;
  bool descriptor_written = true;  // false: announced, but not there
  std::optional<std::uint32_t> descriptor_crc;
  // The central entry points at another member's local header (0-based).
  std::optional<std::size_t> same_local_as;
  // The central packed size, when it must differ from packed.size().
  std::optional<std::uint64_t> central_packed;
  // ZIP64: the central sizes are saturated and given by an extra field.
  std::optional<std::uint64_t> zip64_size;
  // More extra fields of the central header.
  std::string central_extra;
};

inline ZipMember stored_member(const std::string& name, const std::string& content) {
  ZipMember m;
  m.name = name;
  m.packed = content;
  m.crc = crc_of(content);
  m.size = content.size();
  return m;
}

// An Info-ZIP Unicode Path field (0x7075) giving utf8 as the name of the
// header whose stored name is stored.
inline std::string unicode_path_field(const std::string& stored, const std::string& utf8) {
  std::string f;
  put16(f, 0x7075);
  put16(f, static_cast<std::uint32_t>(5 + utf8.size()));
  f += '\x01';
  put32(f, crc_of(stored));
  return f + utf8;
}

struct ZipLayout {
  std::string stub;                // bytes before the archive (a self-extractor)
  bool offsets_from_file = true;   // false: offsets count from the archive's start
  std::string comment;
  std::string trailing;            // bytes after the end record
};

inline std::string build_zip(const std::vector<ZipMember>& members, const ZipLayout& layout = {}) {
  std::string out = layout.stub;
  std::uint64_t base = layout.offsets_from_file ? 0 : layout.stub.size();
  std::vector<std::uint64_t> offsets;
  for (const ZipMember& m : members) {
    offsets.push_back(out.size() - base);
    std::uint16_t flags = m.local_flags.value_or(static_cast<std::uint16_t>(m.flags | (m.descriptor ? 8 : 0)));
    std::string name = m.local_name.value_or(m.name);
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, m.local_method.value_or(m.method));
    put16(out, m.time);
    put16(out, m.date);
    put32(out, m.descriptor ? 0 : m.local_crc.value_or(m.crc));
    put32(out, m.descriptor ? 0 : static_cast<std::uint32_t>(m.packed.size()));
    put32(out, m.descriptor ? 0 : static_cast<std::uint32_t>(m.local_size.value_or(m.size)));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, static_cast<std::uint32_t>(m.local_extra.size()));
    out += name;
    out += m.local_extra;
    out += m.packed;
    if (m.descriptor && m.descriptor_written) {
      if (m.descriptor_signature) put32(out, 0x08074b50);
      put32(out, m.descriptor_crc.value_or(m.crc));
      put32(out, static_cast<std::uint32_t>(m.packed.size()));
      put32(out, static_cast<std::uint32_t>(m.size));
    }
  }
  std::uint64_t central = out.size() - base;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    std::uint16_t flags = m.central_flags.value_or(static_cast<std::uint16_t>(m.flags | (m.descriptor ? 8 : 0)));
    std::string extra;
    std::uint64_t packed = m.central_packed.value_or(m.packed.size());
    if (m.zip64_size) {
      put16(extra, 1);
      put16(extra, 16);
      put64(extra, *m.zip64_size);
      put64(extra, packed);
    }
    extra += m.central_extra;
    put32(out, 0x02014b50);
    put16(out, m.made_by);
    put16(out, 20);
    put16(out, flags);
    put16(out, m.method);
    put16(out, m.time);
    put16(out, m.date);
    put32(out, m.crc);
    put32(out, m.zip64_size ? 0xFFFFFFFF : static_cast<std::uint32_t>(packed));
    put32(out, m.zip64_size ? 0xFFFFFFFF : static_cast<std::uint32_t>(m.size));
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, static_cast<std::uint32_t>(extra.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, m.external);
    put32(out, static_cast<std::uint32_t>(offsets[m.same_local_as.value_or(i)]));
    out += m.name;
    out += extra;
  }
  std::uint64_t central_size = out.size() - base - central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(central_size));
  put32(out, static_cast<std::uint32_t>(central));
  put16(out, static_cast<std::uint32_t>(layout.comment.size()));
  out += layout.comment;
  out += layout.trailing;
  return out;
}

// Runs a host program found along PATH with its standard output collected;
// the exit code, or -1 when it could not be started.
inline int run_host(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& cwd = "") {
  testing::ProgramResult result = testing::run_host_tool(argv, cwd);
  if (out != nullptr) *out = std::move(result.out);
  return result.exit_code;
}

}  // namespace koldar::zip_testing

#endif  // KOLDAR_EXPAND_ZIP_TEST_UTIL_H_
