// PAK method 11 (distilled): LZ77 over an 8 KiB window that starts filled
// with spaces. The member begins with a Huffman tree of 315 symbols
// (literals, the end, and match lengths 3 to 60); a match's distance is a
// fixed prefix code of 64 symbols followed by extra bits, more of them the
// more of the member has been written.
#include <memory>

#include "expand/arc/decode_util.h"
#include "expand/arc/decoders.h"

namespace koldar {

using namespace arc_detail;

namespace {

constexpr unsigned DISTILL_SYMBOLS = 315;
constexpr unsigned DISTILL_END = 256;
constexpr unsigned DISTILL_MAX_NODES = 2 * (DISTILL_SYMBOLS - 1);  // 628
constexpr unsigned WINDOW = 8192;
constexpr unsigned TABLE_BITS = 10;

// The distance prefix code: value, as read low bit first, and length of
// each of the 64 symbols.
constexpr std::uint8_t DISTANCE_CODE[64] = {
    0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05, 0x09, 0x0d, 0x15,
    0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07, 0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27,
    0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b, 0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b,
    0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff,
};
constexpr std::uint8_t distance_code_length(unsigned symbol) {
  return symbol == 0 ? 3 : symbol < 4 ? 4 : symbol < 12 ? 5 : symbol < 24 ? 6 : symbol < 48 ? 7 : 8;
}

struct DistanceTable {
  std::uint8_t symbol[256];
  std::uint8_t length[256];
  constexpr DistanceTable() : symbol(), length() {
    for (unsigned s = 0; s < 64; ++s) {
      unsigned n = distance_code_length(s);
      for (unsigned high = 0; high < (1u << (8 - n)); ++high) {
        unsigned index = DISTANCE_CODE[s] | (high << n);
        symbol[index] = static_cast<std::uint8_t>(s);
        length[index] = static_cast<std::uint8_t>(n);
      }
    }
  }
};
constexpr DistanceTable DISTANCE_TABLE;

// The member's tree, with a table for the first TABLE_BITS bits: an entry
// is a symbol and its code length, or (for longer codes) the pair reached
// after TABLE_BITS bits.
struct DistillTree {
  std::uint16_t nodes[DISTILL_MAX_NODES];
  unsigned count = 0;
  struct Entry {
    std::uint16_t value;  // symbol, or pair when length == 0
    std::uint8_t length;
  };
  Entry table[1u << TABLE_BITS];
  bool seen[DISTILL_MAX_NODES];

  // Checks that the pairs form one tree (no pair reached twice, every leaf
  // a symbol) and fills the table.
  bool build() {
    for (unsigned i = 0; i < count; ++i) seen[i] = false;
    for (Entry& e : table) e = Entry{0, 0xFF};
    struct Frame {
      unsigned pair, code, depth;
    };
    Frame stack[DISTILL_MAX_NODES + 1];
    std::size_t top = 0;
    stack[top++] = Frame{count - 2, 0, 0};
    seen[count - 2] = true;
    while (top > 0) {
      Frame f = stack[--top];
      for (unsigned bit = 0; bit < 2; ++bit) {
        unsigned v = nodes[f.pair + bit];
        unsigned code = f.code | (bit << f.depth);
        unsigned depth = f.depth + 1;
        if (v >= count) {
          unsigned symbol = v - count;
          if (symbol >= DISTILL_SYMBOLS) return false;
          if (depth <= TABLE_BITS) {
            for (unsigned high = 0; high < (1u << (TABLE_BITS - depth)); ++high)
              table[code | (high << depth)] = Entry{static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(depth)};
          }
          continue;
        }
        if (v + 1 >= count || seen[v]) return false;
        seen[v] = true;
        if (depth == TABLE_BITS) table[code] = Entry{static_cast<std::uint16_t>(v), 0};
        if (top == DISTILL_MAX_NODES) return false;
        stack[top++] = Frame{v, code, depth};
      }
    }
    return true;
  }
};

unsigned extra_bits(std::uint64_t written) {
  unsigned e = 0;
  for (unsigned x = 6; x <= 12; ++x)
    if (written + 60 >= (std::uint64_t(1) << x)) e = x - 5;
  return e;
}

}  // namespace

DecodeResult pak_decode_distilled(ByteSource& in, ByteSink& out, std::uint64_t size) {
  BoundedOutput output(out, size);
  LowBitReader bits(in);
  auto tree = std::make_unique<DistillTree>();
  std::uint32_t count = 0, width = 0;
  if (!bits.read(16, &count) || !bits.read(8, &width)) return output.finish(DECODE_TRUNCATED, bits.failed());
  if (count < 2 || count > DISTILL_MAX_NODES || count % 2 != 0 || width == 0 || width > 16)
    return output.finish(DECODE_BAD_DATA, false);
  tree->count = count;
  for (unsigned i = 0; i < count; ++i) {
    std::uint32_t v = 0;
    if (!bits.read(width, &v)) return output.finish(DECODE_TRUNCATED, bits.failed());
    if (v >= count + DISTILL_SYMBOLS) return output.finish(DECODE_BAD_DATA, false);
    tree->nodes[i] = static_cast<std::uint16_t>(v);
  }
  if (!tree->build()) return output.finish(DECODE_BAD_DATA, false);

  auto window = std::make_unique<std::uint8_t[]>(WINDOW);
  for (unsigned i = 0; i < WINDOW; ++i) window[i] = ' ';
  unsigned position = 0;  // in the window
  std::uint64_t written = 0;
  DecodeResult result = DECODE_OK;
  const DistillTree& t = *tree;

  for (;;) {
    // The symbol: the table for its first bits, then bit by bit.
    unsigned available = 0;
    std::uint32_t peek = bits.peek(TABLE_BITS, &available);
    unsigned pair = 0;
    unsigned symbol = 0;
    bool leaf = false;
    if (available == TABLE_BITS) {
      const DistillTree::Entry& e = t.table[peek];
      if (e.length != 0) {
        bits.skip(e.length);
        symbol = e.value;
        leaf = true;
      } else {
        bits.skip(TABLE_BITS);
        pair = e.value;
      }
    } else {
      pair = t.count - 2;
    }
    while (!leaf) {
      std::uint32_t bit = 0;
      if (!bits.read(1, &bit)) break;
      unsigned v = t.nodes[pair + bit];
      if (v >= t.count) {
        symbol = v - t.count;
        leaf = true;
      } else {
        pair = v;
      }
    }
    if (!leaf) {
      result = output.full() ? DECODE_OK : DECODE_TRUNCATED;
      break;
    }
    if (symbol < 256) {
      window[position] = static_cast<std::uint8_t>(symbol);
      position = (position + 1) & (WINDOW - 1);
      ++written;
      if (!output.put(static_cast<std::uint8_t>(symbol))) break;
      continue;
    }
    if (symbol == DISTILL_END) break;
    unsigned length = symbol - 254;
    peek = bits.peek(8, &available);
    unsigned distance_symbol = DISTANCE_TABLE.symbol[peek];
    unsigned code_length = DISTANCE_TABLE.length[peek];
    if (code_length > available) {
      result = DECODE_TRUNCATED;
      break;
    }
    bits.skip(code_length);
    unsigned e = extra_bits(written);
    std::uint32_t extra = 0;
    if (!bits.read(e, &extra)) {
      result = DECODE_TRUNCATED;
      break;
    }
    unsigned distance = ((distance_symbol << e) | extra) + 1;
    unsigned from = (position - distance) & (WINDOW - 1);
    bool more = true;
    for (unsigned i = 0; i < length && more; ++i) {
      std::uint8_t b = window[from];
      from = (from + 1) & (WINDOW - 1);
      window[position] = b;
      position = (position + 1) & (WINDOW - 1);
      more = output.put(b);
    }
    written += length;
    if (!more) break;
  }
  return output.finish(result, bits.failed());
}

}  // namespace koldar
