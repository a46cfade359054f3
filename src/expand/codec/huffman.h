// Canonical Huffman codes given by their code lengths (deflate's and LHA's
// static codes): codes of each length follow those of the length before,
// in the order of the symbols. The decoding table is indexed by the next
// stream bits, in either bit order of the bit reader.
#ifndef KOLDAR_EXPAND_CODEC_HUFFMAN_H_
#define KOLDAR_EXPAND_CODEC_HUFFMAN_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "expand/codec/bits.h"

namespace koldar::codec_detail {

// What a set of code lengths describes.
enum class CodeShape {
  COMPLETE,        // every bit pattern begins exactly one code
  INCOMPLETE,      // some patterns begin no code (every length 0 among them)
  OVERSUBSCRIBED,  // more codes than there are patterns for
};

// A two-level table: the first PRIMARY bits index the first level; a code
// longer than that continues in a second-level table of its prefix, as
// large as the longest code under the prefix needs. The storage is part of
// the object (the worst case of SYMBOLS codes of MAX_BITS), so building a
// table never allocates.
//
//   entry: | symbol (16) | bits (8) | - (6) | valid (1) | link (1) |
//   bits is the code's length, or a link's second-level index width, and
//   symbol a link's second-level offset.
template <BitOrder ORDER, unsigned SYMBOLS, unsigned MAX_BITS, unsigned PRIMARY>
class HuffmanTable {
  static_assert(PRIMARY <= MAX_BITS && MAX_BITS <= 24 && SYMBOLS < 65536);
  // A link's offset and an entry's symbol share 16 bits.
  static_assert((std::size_t{1} << PRIMARY) + (std::size_t{SYMBOLS} << (MAX_BITS - PRIMARY)) <= 65536);

 public:
  // Lengths of up to MAX_BITS for count <= SYMBOLS symbols (0: the symbol
  // has no code; a longer one counts as oversubscribing). The table is
  // built unless the code is oversubscribed.
  CodeShape build(const std::uint8_t* lengths, unsigned count) {
    std::array<unsigned, MAX_BITS + 1> per_length{};
    for (unsigned i = 0; i < count; ++i) {
      if (lengths[i] > MAX_BITS) return CodeShape::OVERSUBSCRIBED;
      ++per_length[lengths[i]];
    }
    per_length[0] = 0;
    std::int64_t left = 1;
    for (unsigned length = 1; length <= MAX_BITS; ++length) {
      left = left * 2 - per_length[length];
      if (left < 0) return CodeShape::OVERSUBSCRIBED;
    }
    CodeShape shape = left == 0 ? CodeShape::COMPLETE : CodeShape::INCOMPLETE;
    std::array<std::uint32_t, MAX_BITS + 2> next{};
    for (unsigned length = 1; length <= MAX_BITS; ++length) next[length + 1] = (next[length] + per_length[length]) << 1;

    // The codes as the table indexes them; the symbols of the codes longer
    // than PRIMARY, and the width of the second level under each of their
    // prefixes (sub_bits_ is all 0 between builds).
    std::array<std::uint32_t, SYMBOLS> codes;
    std::array<std::uint16_t, SYMBOLS> long_symbols;
    unsigned long_count = 0;
    for (unsigned i = 0; i < count; ++i) {
      unsigned length = lengths[i];
      if (length == 0) continue;
      std::uint32_t code = next[length]++;
      if constexpr (ORDER == BitOrder::LSB_FIRST) {
        std::uint32_t reversed = 0;
        for (unsigned b = 0; b < length; ++b) reversed |= ((code >> b) & 1u) << (length - 1 - b);
        code = reversed;
      }
      codes[i] = code;
      if (length > PRIMARY) {
        long_symbols[long_count++] = static_cast<std::uint16_t>(i);
        std::uint8_t& bits = sub_bits_[prefix_of(code, length)];
        if (length - PRIMARY > bits) bits = static_cast<std::uint8_t>(length - PRIMARY);
      }
    }
    // A complete code writes every entry it can reach; an incomplete one
    // leaves patterns that must read as no code.
    if (shape == CodeShape::INCOMPLETE) table_.fill(0);
    std::size_t offset = PRIMARY_SIZE;
    for (unsigned k = 0; k < long_count; ++k) {
      unsigned symbol = long_symbols[k];
      unsigned prefix = prefix_of(codes[symbol], lengths[symbol]);
      if (sub_bits_[prefix] == 0) continue;  // linked already
      table_[prefix] = entry(static_cast<unsigned>(offset), sub_bits_[prefix], LINK);
      offset += std::size_t{1} << sub_bits_[prefix];
      sub_bits_[prefix] = 0;
    }
    for (unsigned i = 0; i < count; ++i) {
      unsigned length = lengths[i];
      if (length == 0) continue;
      std::uint32_t code = codes[i];
      std::uint32_t value = entry(i, length, VALID);
      if (length <= PRIMARY) {
        fill(0, PRIMARY, code, length, value);
      } else {
        std::uint32_t link = table_[prefix_of(code, length)];
        fill(link >> 16, (link >> 8) & 0xFF, suffix_of(code, length), length - PRIMARY, value);
      }
    }
    return shape;
  }

  // Every pattern reads as symbol, taking no bits: a code of one symbol.
  void single(unsigned symbol) {
    std::uint32_t value = entry(symbol, 0, VALID);
    for (std::size_t k = 0; k < PRIMARY_SIZE; ++k) table_[k] = value;
  }

  // The next symbol, -1 for a pattern no code begins; needs MAX_BITS
  // available. From a BitReader or a BitCursor of the table's order.
  template <typename Bits>
  int decode(Bits& in) const {
    std::uint32_t e = table_[in.peek(PRIMARY)];
    if (e & LINK) {
      unsigned bits = (e >> 8) & 0xFF;
      std::uint32_t rest;
      if constexpr (ORDER == BitOrder::LSB_FIRST)
        rest = in.peek(PRIMARY + bits) >> PRIMARY;
      else
        rest = in.peek(PRIMARY + bits) & ((1u << bits) - 1);
      e = table_[(e >> 16) + rest];
    }
    if (!(e & VALID)) return -1;
    in.skip((e >> 8) & 0xFF);
    return static_cast<int>(e >> 16);
  }

 private:
  static constexpr std::size_t PRIMARY_SIZE = std::size_t{1} << PRIMARY;
  static constexpr std::uint32_t LINK = 1, VALID = 2;

  static std::uint32_t entry(unsigned value, unsigned bits, std::uint32_t flags) {
    return (static_cast<std::uint32_t>(value) << 16) | (bits << 8) | flags;
  }
  // The first-level index of a code longer than PRIMARY, and the rest.
  static unsigned prefix_of(std::uint32_t code, unsigned length) {
    if constexpr (ORDER == BitOrder::LSB_FIRST)
      return code & ((1u << PRIMARY) - 1);
    else
      return code >> (length - PRIMARY);
  }
  static std::uint32_t suffix_of(std::uint32_t code, unsigned length) {
    if constexpr (ORDER == BitOrder::LSB_FIRST)
      return code >> PRIMARY;
    else
      return code & ((1u << (length - PRIMARY)) - 1);
  }
  // Every entry of the width-bit table at base whose index begins with the
  // code's length bits (in stream order).
  void fill(std::size_t base, unsigned width, std::uint32_t code, unsigned length, std::uint32_t value) {
    std::size_t size = std::size_t{1} << width;
    if constexpr (ORDER == BitOrder::LSB_FIRST) {
      for (std::size_t k = code; k < size; k += std::size_t{1} << length) table_[base + k] = value;
    } else {
      std::uint32_t* first = table_.data() + base + (static_cast<std::size_t>(code) << (width - length));
      std::fill(first, first + (std::size_t{1} << (width - length)), value);
    }
  }

  std::array<std::uint32_t, PRIMARY_SIZE + (std::size_t{SYMBOLS} << (MAX_BITS - PRIMARY))> table_{};
  std::array<std::uint8_t, PRIMARY_SIZE> sub_bits_{};
};

}  // namespace koldar::codec_detail

#endif  // KOLDAR_EXPAND_CODEC_HUFFMAN_H_
