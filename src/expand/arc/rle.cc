// Methods 1 and 2 (stored) and 3 (packed: RLE90 alone).
#include "expand/arc/decode_util.h"
#include "expand/arc/decoders.h"

namespace koldar {

using namespace arc_detail;

DecodeResult arc_decode_stored(ByteSource& in, ByteSink& out, std::uint64_t size) {
  BoundedOutput output(out, size);
  std::uint8_t buffer[INPUT_BUFFER];
  bool failed = false;
  for (;;) {
    std::ptrdiff_t n = in.read(buffer, sizeof buffer);
    if (n < 0) failed = true;
    if (n <= 0) break;
    if (!output.write(buffer, static_cast<std::size_t>(n))) break;
  }
  return output.finish(DECODE_OK, failed);
}

DecodeResult arc_decode_packed(ByteSource& in, ByteSink& out, std::uint64_t size) {
  BoundedOutput output(out, size);
  Rle90Stage rle(output);
  std::uint8_t buffer[INPUT_BUFFER];
  bool failed = false;
  for (;;) {
    std::ptrdiff_t n = in.read(buffer, sizeof buffer);
    if (n < 0) failed = true;
    if (n <= 0) break;
    if (!rle.write(buffer, static_cast<std::size_t>(n))) break;
  }
  return output.finish(rle.result(DECODE_OK), failed);
}

}  // namespace koldar
