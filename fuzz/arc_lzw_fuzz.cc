// The LZW decoders of ARC (methods 5 to 9) on arbitrary packed data: the
// first two bytes give the unpacked size the header would declare (up to
// 64 KiB, times 16 with the top bit), the rest is the packed data.
// A byte before them chooses the method.
#include <cstddef>
#include <cstdint>

#include "arc_decoder_fuzz_util.h"
#include "expand/arc/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  int method = 5 + data[0] % 5;
  return koldar::fuzz::run_arc_decoder(data + 1, size - 1, [method](koldar::ByteSource& in, koldar::ByteSink& out,
                                                                    std::uint64_t unpacked) {
    return method == 8   ? koldar::arc_decode_crunched(in, out, unpacked)
           : method == 9 ? koldar::arc_decode_squashed(in, out, unpacked)
                         : koldar::arc_decode_crunched_hashed(method, in, out, unpacked);
  });
}
