// Little-endian fields for the tests' archive builders (LZH, ZIP, ARC):
// appended to the bytes built so far.
#ifndef KOLDAR_TESTING_ARCHIVE_BYTES_H_
#define KOLDAR_TESTING_ARCHIVE_BYTES_H_

#include <cstdint>
#include <string>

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

}  // namespace koldar::testing

#endif  // KOLDAR_TESTING_ARCHIVE_BYTES_H_
