// The decoder of deflate64 ZIP members on arbitrary packed data, into
// memory with a bounded size.
#include <cstddef>
#include <cstdint>

#include "expand/zip/decoders.h"
#include "zip_decoder_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return koldar::fuzz::run_decoder(data, size, [](koldar::ByteSource& source, std::uint64_t size, unsigned,
                                                  koldar::ByteSink& sink) {
    return koldar::zip_inflate64(source, size, sink);
  });
}
