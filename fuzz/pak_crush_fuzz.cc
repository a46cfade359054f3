// One decoder of the ARC and PAK methods on arbitrary packed data: the
// first two bytes give the unpacked size the header would declare (up to
// 64 KiB, times 16 with the top bit), the rest is the packed data.
#include <cstddef>
#include <cstdint>

#include "arc_decoder_fuzz_util.h"
#include "expand/arc/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return koldar::fuzz::run_arc_decoder(data, size, [](koldar::ByteSource& in, koldar::ByteSink& out,
                                                      std::uint64_t unpacked) {
    return koldar::pak_decode_crushed(in, out, unpacked);
  });
}
