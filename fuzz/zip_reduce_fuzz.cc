// The decoder of reduced ZIP members (every factor) on arbitrary packed
// data, into memory with a bounded size.
#include <cstddef>
#include <cstdint>

#include "expand/zip/decoders.h"
#include "zip_decoder_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return koldar::fuzz::run_decoder(data, size, [](koldar::ByteSource& source, std::uint64_t size, unsigned options,
                                                  koldar::ByteSink& sink) {
    return koldar::zip_unreduce(source, size, static_cast<int>(options % 4) + 1, sink);
  });
}
