// Methods 2-5, reducing. The packed data begin with 256 follower sets,
// S(255) first: 6 bits of size N, then N bytes. Each byte of the middle
// stream is then either 8 bits as they stand, or (after a 0 bit, when the
// previous byte's set is not empty) an index of B(N) bits into that set.
// The middle stream is a DLE (144) code for a sliding dictionary:
// DLE 0 is a 144; DLE V [C] D is a copy whose length and distance split V
// by the compression factor.
#include <array>

#include "expand/codec/bits.h"
#include "expand/zip/decoders.h"

namespace koldar {

using BitReader = codec_detail::LsbBitReader;
using codec_detail::OutputWindow;

namespace {

constexpr std::uint8_t DLE = 144;
constexpr std::size_t HISTORY = 4096;  // (15 * 256 + 255) + 1 at factor 4

// B(N): the bits of an index into a set of N; a set of one still takes a bit.
unsigned index_bits(unsigned n) {
  unsigned bits = 1;
  while ((1u << bits) < n) ++bits;
  return bits;
}

}  // namespace

DecodeResult zip_unreduce(ByteSource& source, std::uint64_t size, int factor, ByteSink& sink) {
  if (factor < 1 || factor > 4) return DECODE_UNSUPPORTED;
  if (size == 0) return DECODE_OK;
  BitReader in(source);
  std::array<std::array<std::uint8_t, 32>, 256> sets{};
  std::array<std::uint8_t, 256> set_size{};
  std::array<std::uint8_t, 256> set_bits{};
  for (int j = 255; j >= 0; --j) {
    in.refill();
    unsigned n = in.take(6);
    if (n > 32) return in.overrun() ? in.end_result() : DECODE_BAD_DATA;
    set_size[j] = static_cast<std::uint8_t>(n);
    set_bits[j] = static_cast<std::uint8_t>(n > 0 ? index_bits(n) : 0);
    for (unsigned i = 0; i < n; ++i) {
      if (in.available() < 8) in.refill();
      sets[j][i] = static_cast<std::uint8_t>(in.take(8));
    }
  }
  if (in.overrun()) return in.end_result();

  OutputWindow out(sink, size, HISTORY);
  const unsigned length_bits = 8 - static_cast<unsigned>(factor);
  const unsigned length_mask = (1u << length_bits) - 1;
  unsigned last = 0;  // the last byte of the middle stream
  int state = 0;
  unsigned v = 0;
  std::uint64_t length = 0;
  while (out.remaining() > 0) {
    // One byte of the middle stream: at most 1 + 8 bits.
    if (in.available() < 16) {
      in.refill();
      if (in.overrun()) return in.end_result();
    }
    unsigned c;
    if (set_size[last] == 0) {
      c = in.take(8);
    } else if (in.take(1) != 0) {
      c = in.take(8);
    } else {
      unsigned index = in.take(set_bits[last]);
      if (index >= set_size[last]) return DECODE_BAD_DATA;
      c = sets[last][index];
    }
    last = c;
    switch (state) {
      case 0:
        if (c != DLE)
          out.put(static_cast<std::uint8_t>(c));
        else
          state = 1;
        break;
      case 1:
        if (c != 0) {
          v = c;
          length = v & length_mask;
          state = length == length_mask ? 2 : 3;
        } else {
          out.put(DLE);
          state = 0;
        }
        break;
      case 2:
        length += c;
        state = 3;
        break;
      default: {
        std::size_t distance = ((v >> length_bits) << 8) + c + 1;
        out.copy(distance, length + 3);
        state = 0;
        break;
      }
    }
  }
  if (!out.finish()) return DECODE_STOPPED;
  if (in.overrun()) return in.end_result();
  return DECODE_OK;
}

}  // namespace koldar
