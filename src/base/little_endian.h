// Little-endian numbers of the byte layouts the programs read and write:
// archive headers (LZH, ZIP, ARC, ISH), MS-DOS, Windows and OS/2 images,
// the runner's change records.
//
// Each read takes exactly its own bytes, one at a time, so it assumes no
// alignment and never loads past the number's last byte; a caller checks
// first that the whole field lies in its buffer (as the parsers do for a
// header before they take its fields). Each byte is widened before it is
// shifted, so any byte value gives the number, never an overflow.
#ifndef KOLDAR_BASE_LITTLE_ENDIAN_H_
#define KOLDAR_BASE_LITTLE_ENDIAN_H_

#include <cstdint>

namespace koldar::little_endian {

constexpr std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
constexpr std::uint64_t get64(const std::uint8_t* p) {
  return std::uint64_t(get32(p)) | (std::uint64_t(get32(p + 4)) << 32);
}

// The number's bytes stored at p, lowest first.
constexpr void put16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
constexpr void put32(std::uint8_t* p, std::uint32_t value) {
  put16(p, value);
  put16(p + 2, value >> 16);
}

}  // namespace koldar::little_endian

#endif  // KOLDAR_BASE_LITTLE_ENDIAN_H_
