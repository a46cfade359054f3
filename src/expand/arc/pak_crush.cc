// PAK method 10 (crushed): LZW of up to 13 bits over an 8192-entry table
// whose entries carry usage counters; once the table is full, each new
// string replaces the least used entry found by a round scan. Symbols are
// coded either with a literal bit (while few strings were seen lately) or
// directly; the decoded bytes are RLE90.
//
// After each symbol, in this order: the symbol and every string it grows
// from are marked as used (4); the ring of the last 500 symbols and the
// coding mode are updated; the previous string plus the first byte of this
// one becomes an entry (appended while there is room, else over the entry
// the scan chooses); the symbol's string is written out, as its entry holds
// it at that moment; the code width grows when enough entries exist.
#include <memory>

#include "expand/arc/decode_util.h"
#include "expand/arc/decoders.h"

namespace koldar {

using namespace arc_detail;

namespace {

constexpr int CRUSH_TABLE = 8192;
constexpr int CRUSH_END = 256;
constexpr int CRUSH_FIRST = 257;
constexpr int CRUSH_RING = 500;
constexpr int CRUSH_DIRECT_AT = 375;  // strings among the last 500 symbols
constexpr unsigned CRUSH_MAX_BITS = 13;

struct CrushState {
  std::int16_t parent[CRUSH_TABLE];  // -1 for the single bytes
  std::uint8_t byte[CRUSH_TABLE];
  std::uint8_t usage[CRUSH_TABLE];
  bool ring[CRUSH_RING];
  std::uint8_t string[CRUSH_TABLE + 1];
};

}  // namespace

DecodeResult pak_decode_crushed(ByteSource& in, ByteSink& out, std::uint64_t size) {
  BoundedOutput output(out, size);
  Rle90Stage rle(output);
  LowBitReader bits(in);
  auto state = std::make_unique<CrushState>();
  CrushState& s = *state;
  for (int c = 0; c < CRUSH_TABLE; ++c) {
    s.parent[c] = -1;
    s.byte[c] = static_cast<std::uint8_t>(c);
    s.usage[c] = 0;
  }
  for (bool& r : s.ring) r = false;
  int entries = CRUSH_FIRST;  // the next entry to append
  unsigned width = 1;
  int bump = 2;
  bool literal_bit = true;
  int ring_index = 0, ring_strings = 0;
  int scan = CRUSH_FIRST;  // where the last replacement scan stopped
  int previous = -1;
  DecodeResult result = DECODE_OK;

  for (;;) {
    int symbol;
    std::uint32_t value = 0;
    if (literal_bit) {
      std::uint32_t flag = 0;
      if (!bits.read(1, &flag)) {
        result = DECODE_TRUNCATED;
        break;
      }
      if (flag != 0) {
        if (!bits.read(width, &value)) {
          result = DECODE_TRUNCATED;
          break;
        }
        symbol = static_cast<int>(value) + 256;
      } else {
        if (!bits.read(8, &value)) {
          result = DECODE_TRUNCATED;
          break;
        }
        symbol = static_cast<int>(value);
      }
    } else {
      if (!bits.read(width, &value)) {
        result = DECODE_TRUNCATED;
        break;
      }
      symbol = value < 256 ? static_cast<int>(value ^ 0xFF) : static_cast<int>(value);
    }
    if (symbol == CRUSH_END) break;

    bool full = entries == CRUSH_TABLE;
    bool defined_now = symbol < 256 || symbol < entries;
    bool self_step = !full && symbol == entries;  // the string this step defines
    if (symbol >= CRUSH_TABLE || (!defined_now && !self_step) || (symbol >= 256 && previous < 0)) {
      result = DECODE_BAD_DATA;
      break;
    }

    // Mark the string and those it grows from as used.
    int steps = 0;
    for (int c = self_step ? previous : symbol; c >= 0; c = s.parent[c]) {
      if (++steps > CRUSH_TABLE) break;  // a loop; found again when written out
      s.usage[c] = 4;
    }

    // The ring of recent symbols decides the coding of the next one.
    if (s.ring[ring_index]) --ring_strings;
    s.ring[ring_index] = symbol >= 256;
    if (symbol >= 256) ++ring_strings;
    ring_index = (ring_index + 1) % CRUSH_RING;
    bool want_literal_bit = ring_strings < CRUSH_DIRECT_AT;
    if (want_literal_bit != literal_bit) {
      literal_bit = want_literal_bit;
      bump = (1 << width) - (literal_bit ? 0 : 256);
    }

    // The previous string and the first byte of this one become an entry.
    if (previous >= 0) {
      int c = self_step ? previous : symbol;
      steps = 0;
      while (s.parent[c] >= 0) {
        c = s.parent[c];
        if (++steps > CRUSH_TABLE) break;
      }
      if (steps > CRUSH_TABLE) {
        result = DECODE_BAD_DATA;
        break;
      }
      std::uint8_t first = s.byte[c];
      int slot;
      if (!full) {
        slot = entries++;
      } else {
        // Round from just after the last scan: the least used entry seen
        // is replaced; every entry passed loses one, and an entry that
        // reaches 0 ends the scan.
        int least = -1;
        int least_usage = 256;
        int index = scan;
        do {
          if (++index == CRUSH_TABLE) index = CRUSH_FIRST;
          if (s.usage[index] < least_usage) {
            least = index;
            least_usage = s.usage[index];
          }
          --s.usage[index];
          if (s.usage[index] == 0) break;
        } while (index != scan);
        scan = index;
        slot = least;
      }
      s.parent[slot] = static_cast<std::int16_t>(previous);
      s.byte[slot] = first;
      s.usage[slot] = 2;
    }

    // Write the string out, from its last byte back to its first.
    std::size_t length = 0;
    int c = symbol;
    while (c >= 0) {
      if (length == CRUSH_TABLE) {
        result = DECODE_BAD_DATA;  // an entry that grows from itself
        break;
      }
      s.string[length++] = s.byte[c];
      c = s.parent[c];
    }
    if (result != DECODE_OK) break;
    bool more = true;
    while (length > 0 && more) more = rle.put(s.string[--length]);
    if (!more) break;

    if (entries - CRUSH_FIRST >= bump && width < CRUSH_MAX_BITS) {
      ++width;
      bump = (1 << width) - (literal_bit ? 0 : 256);
    }
    previous = symbol;
  }
  // Data that stop without the end code are whole when every byte is there.
  if (result == DECODE_TRUNCATED && output.full()) result = DECODE_OK;
  return output.finish(rle.result(result), bits.failed());
}

}  // namespace koldar
