// Method 6, imploding: a sliding dictionary of 4 KiB or 8 KiB whose output
// is coded with two or three Shannon-Fano trees (literals when present,
// lengths, upper distance bits). Each tree is stored as runs of bit
// lengths; the codes follow from the lengths (longest codes first, from
// 0 upwards) and travel most significant bit first.
#include <algorithm>
#include <array>
#include <vector>

#include "expand/codec/bits.h"
#include "expand/zip/decoders.h"

namespace koldar {

using BitReader = codec_detail::LsbBitReader;
using codec_detail::OutputWindow;

namespace {

constexpr unsigned MAX_CODE_BITS = 16;

// A decoding table indexed by the next max_bits stream bits: each entry the
// symbol and its code length, 0 for a pattern that no code begins.
class ShannonFanoTree {
 public:
  // Reads the stored tree of count symbols; false for damaged data.
  bool read(BitReader& in, unsigned count) {
    in.refill();
    unsigned bytes = in.take(8) + 1;
    std::array<std::uint8_t, 256> lengths{};
    unsigned filled = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      if (in.available() < 8) in.refill();
      unsigned byte = in.take(8);
      unsigned run = (byte >> 4) + 1;
      unsigned length = (byte & 15) + 1;
      if (run > count - filled) return false;
      for (unsigned k = 0; k < run; ++k) lengths[filled++] = static_cast<std::uint8_t>(length);
    }
    if (filled != count || in.overrun()) return false;
    return build(lengths.data(), count);
  }

  // The next symbol, or -1 for a pattern no code begins; needs max_bits
  // available.
  int decode(BitReader& in) const {
    std::uint16_t entry = table_[in.peek(max_bits_)];
    unsigned length = entry >> 8;
    if (length == 0) return -1;
    in.skip(length);
    return entry & 0xFF;
  }

 private:
  bool build(const std::uint8_t* lengths, unsigned count) {
    // Stable sort by length; then the codes from the longest down.
    std::array<std::uint16_t, 256> order{};
    for (unsigned i = 0; i < count; ++i) order[i] = static_cast<std::uint16_t>(i);
    std::stable_sort(order.begin(), order.begin() + count,
                     [&](std::uint16_t a, std::uint16_t b) { return lengths[a] < lengths[b]; });
    max_bits_ = lengths[order[count - 1]];
    table_.assign(std::size_t{1} << max_bits_, 0);
    std::uint32_t code = 0, increment = 0;
    unsigned last_length = 0;
    for (int i = static_cast<int>(count) - 1; i >= 0; --i) {
      code += increment;
      unsigned symbol = order[static_cast<unsigned>(i)];
      unsigned length = lengths[symbol];
      if (length != last_length) {
        last_length = length;
        increment = 1u << (MAX_CODE_BITS - length);
      }
      if (code >= (1u << MAX_CODE_BITS)) return false;  // more codes than the lengths allow
      // The stream carries the code's top `length` bits, most significant
      // first; the table is indexed least significant bit first.
      unsigned top = (code >> (MAX_CODE_BITS - length)) & ((1u << length) - 1);
      unsigned index = 0;
      for (unsigned b = 0; b < length; ++b) index |= ((top >> (length - 1 - b)) & 1u) << b;
      std::uint16_t entry = static_cast<std::uint16_t>((length << 8) | symbol);
      for (std::size_t k = index; k < table_.size(); k += std::size_t{1} << length) {
        if (table_[k] != 0) return false;  // two codes share a pattern
        table_[k] = entry;
      }
    }
    return true;
  }

  std::vector<std::uint16_t> table_;
  unsigned max_bits_ = 1;
};

}  // namespace

DecodeResult zip_explode(ByteSource& source, std::uint64_t size, bool dictionary_8k, bool literal_tree, ByteSink& sink) {
  if (size == 0) return DECODE_OK;
  BitReader in(source);
  ShannonFanoTree literals, lengths, distances;
  if (literal_tree && !literals.read(in, 256)) return in.overrun() ? in.end_result() : DECODE_BAD_DATA;
  if (!lengths.read(in, 64) || !distances.read(in, 64)) return in.overrun() ? in.end_result() : DECODE_BAD_DATA;

  OutputWindow out(sink, size, 8192);
  const unsigned low_bits = dictionary_8k ? 7 : 6;
  const unsigned minimum = literal_tree ? 3 : 2;
  while (out.remaining() > 0) {
    // One literal or one match: at most 1 + 7 + 16 + 16 + 8 bits.
    in.refill();
    if (in.overrun()) return in.end_result();
    if (in.take(1) != 0) {
      int c;
      if (literal_tree) {
        c = literals.decode(in);
        if (c < 0) return DECODE_BAD_DATA;
      } else {
        c = static_cast<int>(in.take(8));
      }
      out.put(static_cast<std::uint8_t>(c));
      continue;
    }
    unsigned low = in.take(low_bits);
    int upper = distances.decode(in);
    if (upper < 0) return DECODE_BAD_DATA;
    int code = lengths.decode(in);
    if (code < 0) return DECODE_BAD_DATA;
    std::uint64_t length = static_cast<unsigned>(code) + minimum;
    if (code == 63) length += in.take(8);
    std::size_t distance = ((static_cast<std::size_t>(upper) << low_bits) | low) + 1;
    out.copy(distance, length);
  }
  if (!out.finish()) return DECODE_STOPPED;
  if (in.overrun()) return in.end_result();
  return DECODE_OK;
}

}  // namespace koldar
