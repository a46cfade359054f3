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

// The string table: entry c is the string of entry parent[c] followed by
// byte[c] (a single byte where parent[c] is -1), with its usage counter.
struct CrushTable {
  std::int16_t parent[CRUSH_TABLE];
  std::uint8_t byte[CRUSH_TABLE];
  std::uint8_t usage[CRUSH_TABLE];
  std::uint8_t string[CRUSH_TABLE + 1];  // a string spelled out, last byte first
  int entries = CRUSH_FIRST;  // the next entry to append
  int scan = CRUSH_FIRST;     // where the last replacement scan stopped

  CrushTable() {
    for (int c = 0; c < CRUSH_TABLE; ++c) {
      parent[c] = -1;
      byte[c] = static_cast<std::uint8_t>(c);
      usage[c] = 0;
    }
  }

  bool full() const { return entries == CRUSH_TABLE; }

  // Marks the string of code and those it grows from as used.
  void mark_used(int code) {
    int steps = 0;
    for (int c = code; c >= 0; c = parent[c]) {
      if (++steps > CRUSH_TABLE) break;  // a loop; found again when spelled out
      usage[c] = 4;
    }
  }

  // The first byte of the string of code; false for an entry that grows
  // from itself.
  bool first_byte(int code, std::uint8_t* first) const {
    int c = code;
    int steps = 0;
    while (parent[c] >= 0) {
      c = parent[c];
      if (++steps > CRUSH_TABLE) return false;
    }
    *first = byte[c];
    return true;
  }

  // The string of previous followed by first becomes an entry: appended
  // while there is room, else over the least used entry of a round scan.
  void define(int previous, std::uint8_t first) {
    int slot = full() ? least_used() : entries++;
    parent[slot] = static_cast<std::int16_t>(previous);
    byte[slot] = first;
    usage[slot] = 2;
  }

  // Round from just after the last scan: the least used entry seen is
  // chosen; every entry passed loses one, and an entry that reaches 0 ends
  // the scan.
  int least_used() {
    int least = -1;
    int least_usage = 256;
    int index = scan;
    do {
      if (++index == CRUSH_TABLE) index = CRUSH_FIRST;
      if (usage[index] < least_usage) {
        least = index;
        least_usage = usage[index];
      }
      --usage[index];
      if (usage[index] == 0) break;
    } while (index != scan);
    scan = index;
    return least;
  }

  // Spells the string of code into string, from its last byte back to its
  // first: its length, or 0 for an entry that grows from itself.
  std::size_t spell(int code) {
    std::size_t length = 0;
    for (int c = code; c >= 0; c = parent[c]) {
      if (length == CRUSH_TABLE) return 0;
      string[length++] = byte[c];
    }
    return length;
  }
};

// The last 500 symbols: while fewer than 375 of them were strings, the
// next symbol is coded with a literal bit.
struct CrushRing {
  bool string[CRUSH_RING] = {};
  int index = 0;
  int strings = 0;

  // Notes a symbol; true when the next one is coded with a literal bit.
  bool note(bool is_string) {
    if (string[index]) --strings;
    string[index] = is_string;
    if (is_string) ++strings;
    index = (index + 1) % CRUSH_RING;
    return strings < CRUSH_DIRECT_AT;
  }
};

struct CrushState {
  CrushTable table;
  CrushRing ring;
};

// The next symbol: with the literal bit, a flag then a string code of
// width bits (1) or a byte (0); without it, width bits whose values below
// 256 are bytes inverted. False when the data end first.
bool read_symbol(LowBitReader& bits, bool literal_bit, unsigned width, int* symbol) {
  std::uint32_t value = 0;
  if (!literal_bit) {
    if (!bits.read(width, &value)) return false;
    *symbol = value < 256 ? static_cast<int>(value ^ 0xFF) : static_cast<int>(value);
    return true;
  }
  std::uint32_t flag = 0;
  if (!bits.read(1, &flag)) return false;
  if (flag != 0) {
    if (!bits.read(width, &value)) return false;
    *symbol = static_cast<int>(value) + 256;
  } else {
    if (!bits.read(8, &value)) return false;
    *symbol = static_cast<int>(value);
  }
  return true;
}

// How many entries past the first string code make the code one bit wider.
int widening_point(unsigned width, bool literal_bit) { return (1 << width) - (literal_bit ? 0 : 256); }

}  // namespace

DecodeResult pak_decode_crushed(ByteSource& in, ByteSink& out, std::uint64_t size) {
  BoundedOutput output(out, size);
  Rle90Stage rle(output);
  LowBitReader bits(in);
  auto state = std::make_unique<CrushState>();
  CrushTable& table = state->table;
  unsigned width = 1;
  bool literal_bit = true;
  int bump = widening_point(width, literal_bit);
  int previous = -1;
  DecodeResult result = DECODE_OK;

  for (;;) {
    int symbol;
    if (!read_symbol(bits, literal_bit, width, &symbol)) {
      result = DECODE_TRUNCATED;
      break;
    }
    if (symbol == CRUSH_END) break;

    bool defined_now = symbol < 256 || symbol < table.entries;
    bool self_step = !table.full() && symbol == table.entries;  // the string this step defines
    if (symbol >= CRUSH_TABLE || (!defined_now && !self_step) || (symbol >= 256 && previous < 0)) {
      result = DECODE_BAD_DATA;
      break;
    }
    table.mark_used(self_step ? previous : symbol);

    bool want_literal_bit = state->ring.note(symbol >= 256);
    if (want_literal_bit != literal_bit) {
      literal_bit = want_literal_bit;
      bump = widening_point(width, literal_bit);
    }

    if (previous >= 0) {
      std::uint8_t first = 0;
      if (!table.first_byte(self_step ? previous : symbol, &first)) {
        result = DECODE_BAD_DATA;
        break;
      }
      table.define(previous, first);
    }

    // The string as its entry holds it now, written out.
    std::size_t length = table.spell(symbol);
    if (length == 0) {
      result = DECODE_BAD_DATA;
      break;
    }
    bool more = true;
    while (length > 0 && more) more = rle.put(table.string[--length]);
    if (!more) break;

    if (table.entries - CRUSH_FIRST >= bump && width < CRUSH_MAX_BITS) {
      ++width;
      bump = widening_point(width, literal_bit);
    }
    previous = symbol;
  }
  // Data that stop without the end code are whole when every byte is there.
  if (result == DECODE_TRUNCATED && output.full()) result = DECODE_OK;
  return output.finish(rle.result(result), bits.failed());
}

}  // namespace koldar
