// Method 4 (squeezed): a Huffman tree of at most 256 nodes stored in front
// of the data, codes read low bit first, value 256 ending the stream; the
// decoded bytes are RLE90.
#include "expand/arc/decode_util.h"
#include "expand/arc/decoders.h"

namespace koldar {

using namespace arc_detail;

namespace {

constexpr int SQUEEZE_END = 256;
constexpr int SQUEEZE_MAX_NODES = 256;

}  // namespace

DecodeResult arc_decode_squeezed(ByteSource& in, ByteSink& out, std::uint64_t size) {
  BoundedOutput output(out, size);
  Rle90Stage rle(output);
  LowBitReader bits(in);
  std::uint32_t count = 0;
  if (!bits.read(16, &count)) return output.finish(DECODE_TRUNCATED, bits.failed());
  if (count > SQUEEZE_MAX_NODES) return output.finish(DECODE_BAD_DATA, false);
  // A child >= 0 is a node, a child < 0 the leaf -(child + 1).
  std::int16_t nodes[SQUEEZE_MAX_NODES][2];
  for (std::uint32_t i = 0; i < count; ++i) {
    for (int side = 0; side < 2; ++side) {
      std::uint32_t value = 0;
      if (!bits.read(16, &value)) return output.finish(DECODE_TRUNCATED, bits.failed());
      auto child = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
      if (child >= 0 ? static_cast<std::uint32_t>(child) >= count : -(child + 1) > SQUEEZE_END)
        return output.finish(DECODE_BAD_DATA, false);
      nodes[i][side] = child;
    }
  }
  DecodeResult result = DECODE_OK;
  if (count == 0) {
    // An empty tree holds only the end.
    return output.finish(rle.result(DECODE_OK), bits.failed());
  }
  for (;;) {
    int node = 0;
    int child;
    for (;;) {
      std::uint32_t bit = 0;
      if (!bits.read(1, &bit)) {
        result = DECODE_TRUNCATED;
        break;
      }
      child = nodes[node][bit];
      if (child < 0) break;
      node = child;
    }
    if (result != DECODE_OK) {
      // Data that stop without the end code are whole when every byte the
      // header names is there.
      if (output.full()) result = DECODE_OK;
      break;
    }
    int value = -(child + 1);
    if (value == SQUEEZE_END) break;
    if (!rle.put(static_cast<std::uint8_t>(value))) break;
  }
  return output.finish(rle.result(result), bits.failed());
}

}  // namespace koldar
