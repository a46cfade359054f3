#include "expand/codec/codec.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace koldar {

namespace {

// Eight tables: the first is the byte-wise table; table k gives the CRC of
// a byte followed by k zero bytes, so eight bytes are folded in at once.
constexpr std::array<std::array<std::uint16_t, 256>, 8> make_crc16_tables() {
  std::array<std::array<std::uint16_t, 256>, 8> tables{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    tables[0][i] = crc;
  }
  for (unsigned k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t prev = tables[k - 1][i];
      tables[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ tables[0][prev & 0xFF]);
    }
  return tables;
}

constexpr std::array<std::array<std::uint16_t, 256>, 8> CRC16_TABLES = make_crc16_tables();

}  // namespace

const char* decode_result_text(DecodeResult result) {
  switch (result) {
    case DECODE_OK: return "ok";
    case DECODE_BAD_DATA: return "packed data are damaged";
    case DECODE_TRUNCATED: return "packed data end too early";
    case DECODE_READ_ERROR: return "archive cannot be read";
    case DECODE_STOPPED: return "output stopped";
    case DECODE_UNSUPPORTED: return "method not supported";
  }
  return "unknown result";
}

std::uint16_t crc16_arc(std::uint16_t crc, const std::uint8_t* data, std::size_t count) {
  const auto& t = CRC16_TABLES;
  while (count >= 8) {
    crc = static_cast<std::uint16_t>(t[7][(crc ^ data[0]) & 0xFF] ^ t[6][((crc >> 8) ^ data[1]) & 0xFF] ^
                                     t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^
                                     t[1][data[6]] ^ t[0][data[7]]);
    data += 8;
    count -= 8;
  }
  for (std::size_t i = 0; i < count; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF]);
  return crc;
}

std::uint32_t crc32_zip(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  // zlib takes the length as a uInt; feed it in pieces that fit.
  while (count > 0) {
    std::size_t piece = std::min<std::size_t>(count, 1u << 30);
    crc = static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(piece)));
    data += piece;
    count -= piece;
  }
  return crc;
}

std::ptrdiff_t MemorySource::read(std::uint8_t* buffer, std::size_t count) {
  std::size_t n = std::min(count, data_.size());
  if (n > 0) std::memcpy(buffer, data_.data(), n);
  data_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

bool MemorySink::write(const std::uint8_t* data, std::size_t count) {
  if (count > limit_ - data_.size()) return false;
  data_.append(reinterpret_cast<const char*>(data), count);
  return true;
}

bool CheckingSink::write(const std::uint8_t* data, std::size_t count) {
  if (kind_ == CHECK_CRC16_ARC)
    check_ = crc16_arc(static_cast<std::uint16_t>(check_), data, count);
  else if (kind_ == CHECK_CRC32_ZIP)
    check_ = crc32_zip(check_, data, count);
  count_ += count;
  return next_ == nullptr || next_->write(data, count);
}

}  // namespace koldar
