#include "expand/lzh/macbinary.h"

#include <algorithm>
#include <cstring>

namespace koldar {

namespace {

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
void put_be16(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put_be32(std::string& out, std::uint32_t v) {
  put_be16(out, v >> 16);
  put_be16(out, v & 0xFFFF);
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// CRC-16/XMODEM (polynomial 0x1021, initial 0) of MacBinary II headers.
std::uint16_t crc16_xmodem(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= std::uint32_t(p[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return static_cast<std::uint16_t>(crc);
}

constexpr std::uint64_t pad128(std::uint64_t n) { return (n + 127) / 128 * 128; }

// Seconds from 1904-01-01 (the Macintosh epoch) to 1970-01-01.
constexpr std::int64_t MAC_EPOCH_TO_UNIX = 2082844800;
// The stamps are both local times, of two machines: the farthest apart two
// time zones lie, and an hour for summer time.
constexpr std::int64_t STAMP_SLACK = 15 * 3600;

constexpr std::size_t NAME_FIELD = 63;

}  // namespace

// The MacBinary header (numbers big-endian):
//     0  0 (the old version byte)
//     1  name length (1-63)        2  name, zeros after it up to 64
//    65  file type (4)            69  creator (4)
//    73  Finder flags, high byte  74  0
//    75  vertical position (2)    77  horizontal position (2)
//    79  window or folder (2)     81  protected (1)       82  0
//    83  data fork length (4)     87  resource fork length (4)
//    91  created (4)              95  modified (4; seconds since 1904, local time)
//    99  Get Info comment length (2; 0 here: no comment follows the forks)
//   101  Finder flags, low byte (MacBinary II)
//   122  version that wrote it (129, 130), 123 version needed (129)   (MacBinary II)
//   124  CRC-16/XMODEM of bytes 0-123                                 (MacBinary II)
// MacBinary I (what MacLHa writes) has zeros from 99 on. The data fork
// follows at 128, the resource fork at 128 plus the data fork's length
// rounded up to 128; the last fork may go without its padding.
bool macbinary_header(const std::uint8_t* h, std::string_view name, std::uint64_t size,
                      std::optional<std::int64_t> local_seconds, MacBinary* out) {
  if (h[0] != 0 || h[74] != 0 || h[82] != 0) return false;
  std::size_t name_length = h[1];
  if (name_length == 0 || name_length > NAME_FIELD || name.size() != name_length ||
      std::memcmp(h + 2, name.data(), name_length) != 0 || !all_zero(h + 2 + name_length, NAME_FIELD - name_length))
    return false;
  bool version_one = all_zero(h + 99, MACBINARY_HEADER_SIZE - 99);
  bool version_two = be16(h + 99) == 0 && h[122] >= 129 && h[123] == 129 && crc16_xmodem(h, 124) == be16(h + 124);
  if (!version_one && !version_two) return false;
  std::uint32_t data = be32(h + 83);
  std::uint32_t resource = be32(h + 87);
  if (data > 0x7FFFFFFF || resource > 0x7FFFFFFF) return false;
  std::uint64_t resource_at = MACBINARY_HEADER_SIZE + pad128(data);
  bool sized = resource == 0 ? size == MACBINARY_HEADER_SIZE + data || size == resource_at
                             : size == resource_at + resource || size == resource_at + pad128(resource);
  if (!sized) return false;
  std::int64_t modified = be32(h + 95);
  if (modified < MAC_EPOCH_TO_UNIX) return false;
  if (local_seconds) {
    std::int64_t apart = modified - MAC_EPOCH_TO_UNIX - *local_seconds;
    if (apart > STAMP_SLACK || apart < -STAMP_SLACK) return false;
  }
  out->data_offset = MACBINARY_HEADER_SIZE;
  out->data_length = data;
  out->resource_offset = resource_at;
  out->resource_length = resource;
  out->finder_info.fill(0);
  std::memcpy(out->finder_info.data(), h + 65, 8);  // type, creator
  out->finder_info[8] = h[73];
  out->finder_info[9] = version_two ? h[101] : 0;
  std::memcpy(out->finder_info.data() + 10, h + 75, 6);  // location, folder
  return true;
}

// AppleDouble (version 2), numbers big-endian:
//    0  magic 00 05 16 07    4  version 00 02 00 00    8  16 bytes of filler (zero)
//   24  entry count (2), then 12 bytes an entry: id (4), offset (4), length (4)
//   entry 9, Finder information (32 bytes) at 50; entry 2, the resource fork at 82
std::string appledouble_header(const MacBinary& mac) {
  std::string out;
  put_be32(out, 0x00051607);
  put_be32(out, 0x00020000);
  out.append(16, '\0');
  put_be16(out, 2);
  put_be32(out, 9);
  put_be32(out, 50);
  put_be32(out, 32);
  put_be32(out, 2);
  put_be32(out, 82);
  put_be32(out, mac.resource_length);
  out.append(reinterpret_cast<const char*>(mac.finder_info.data()), mac.finder_info.size());
  return out;
}

bool ForkSink::write(const std::uint8_t* data, std::size_t count) {
  std::uint64_t start = position_;
  position_ += count;
  std::uint64_t from = std::max(start, from_);
  std::uint64_t to = std::min(position_, from_ + length_);
  if (from >= to) return true;
  return next_->write(data + (from - start), static_cast<std::size_t>(to - from));
}

}  // namespace koldar
