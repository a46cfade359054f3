// Shared by the fuzz targets of the ARC and PAK decoders: the first two
// bytes give the unpacked size the header would declare (up to 64 KiB,
// times 16 with the top bit), the rest is the packed data. Whatever they
// hold, a decoder must never write more than that size, and must write
// all of it when it answers DECODE_OK.
#ifndef KOLDAR_FUZZ_ARC_DECODER_FUZZ_UTIL_H_
#define KOLDAR_FUZZ_ARC_DECODER_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "expand/codec/codec.h"

namespace koldar::fuzz {

// Counts what a decoder writes and keeps none of it.
class CountingSink : public ByteSink {
 public:
  bool write(const std::uint8_t*, std::size_t count) override {
    total += count;
    return true;
  }
  std::uint64_t total = 0;
};

// Calls decode(source, sink, unpacked) and checks the bound.
template <typename Decode>
int run_arc_decoder(const std::uint8_t* data, std::size_t size, Decode decode) {
  if (size < 2) return 0;
  std::uint64_t unpacked = data[0] | ((data[1] & 0x7F) << 8);
  if (data[1] & 0x80) unpacked *= 16;
  MemorySource in(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  CountingSink out;
  DecodeResult r = decode(in, out, unpacked);
  if (out.total > unpacked || (r == DECODE_OK && out.total != unpacked)) __builtin_trap();
  return 0;
}

}  // namespace koldar::fuzz

#endif  // KOLDAR_FUZZ_ARC_DECODER_FUZZ_UTIL_H_
