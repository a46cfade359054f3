// Little-endian fields for the tests' archive builders (LZH, ZIP, ARC,
// self-extractors): appended to the bytes built so far, or read and
// written in place at an offset of them.
#ifndef KOLDAR_TESTING_ARCHIVE_BYTES_H_
#define KOLDAR_TESTING_ARCHIVE_BYTES_H_

#include <cstdint>
#include <string>

#include "base/little_endian.h"

namespace koldar::testing {

inline void put_le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}
inline void put_le64(std::string& out, std::uint64_t v) {
  put_le32(out, static_cast<std::uint32_t>(v));
  put_le32(out, static_cast<std::uint32_t>(v >> 32));
}

// The field at offset at; the bytes hold it whole.
inline std::uint16_t get_le16(const std::string& bytes, std::size_t at) {
  return little_endian::get16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
}
inline std::uint32_t get_le32(const std::string& bytes, std::size_t at) {
  return little_endian::get32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
}

// The field written over the bytes at offset at, the bytes first grown
// with zero bytes to hold it.
inline void set_le16(std::string& bytes, std::size_t at, std::uint32_t v) {
  if (bytes.size() < at + 2) bytes.resize(at + 2, '\0');
  little_endian::put16(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, v);
}
inline void set_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, '\0');
  little_endian::put32(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, v);
}

}  // namespace koldar::testing

#endif  // KOLDAR_TESTING_ARCHIVE_BYTES_H_
