// Little-endian numbers of the headers the converter reads (MZ, PE, NE,
// LX, ZIP, ARC, LZH).
#ifndef KOLDAR_UNSFX_LITTLE_ENDIAN_H_
#define KOLDAR_UNSFX_LITTLE_ENDIAN_H_

#include <cstdint>

namespace koldar::little_endian {

inline std::uint16_t get16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

}  // namespace koldar::little_endian

#endif  // KOLDAR_UNSFX_LITTLE_ENDIAN_H_
