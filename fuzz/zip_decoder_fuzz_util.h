// Shared by the fuzz targets of the ZIP decoders: the first bytes of the
// input choose the unpacked size (up to 1 MiB) and the method's options,
// the rest are the packed data. Whatever they hold, a decoder must never
// write more than the size it was given.
#ifndef KOLDAR_FUZZ_ZIP_DECODER_FUZZ_UTIL_H_
#define KOLDAR_FUZZ_ZIP_DECODER_FUZZ_UTIL_H_

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "expand/codec/codec.h"

namespace koldar::fuzz {

constexpr std::uint64_t MAX_FUZZ_SIZE = 1 << 20;

// Calls decode(source, size, options, sink) and checks the bound.
template <typename Decode>
int run_decoder(const std::uint8_t* data, std::size_t length, Decode decode) {
  if (length < 4) return 0;
  std::uint64_t size = (data[0] | (data[1] << 8) | (static_cast<std::uint64_t>(data[2]) << 16)) % (MAX_FUZZ_SIZE + 1);
  unsigned options = data[3];
  MemorySource source(std::string_view(reinterpret_cast<const char*>(data + 4), length - 4));
  MemorySink sink;
  DecodeResult result = decode(source, size, options, sink);
  if (sink.data().size() > size) std::abort();
  if (result == DECODE_OK && sink.data().size() != size) std::abort();
  return 0;
}

}  // namespace koldar::fuzz

#endif  // KOLDAR_FUZZ_ZIP_DECODER_FUZZ_UTIL_H_
