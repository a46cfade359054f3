// The decoder of imploded ZIP members (both dictionaries, two and three
// trees) on arbitrary packed data, into memory with a bounded size.
#include <cstddef>
#include <cstdint>

#include "expand/zip/decoders.h"
#include "zip_decoder_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return koldar::fuzz::run_decoder(data, size, [](koldar::ByteSource& source, std::uint64_t size, unsigned options,
                                                  koldar::ByteSink& sink) {
    return koldar::zip_explode(source, size, (options & 1) != 0, (options & 2) != 0, sink);
  });
}
