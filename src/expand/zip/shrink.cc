// Method 1, shrinking: LZW with codes of 9 to 13 bits, least significant
// bit first. Code 256 is an escape: 256,1 makes the codes one bit wider,
// 256,2 frees every entry of the table that no other entry extends (a
// leaf); freed codes are used again, lowest first. Every code read after
// the first adds one entry: the previous code's string and the first byte
// of the current one.
#include <array>
#include <memory>
#include <vector>

#include "expand/codec/bits.h"
#include "expand/zip/decoders.h"

namespace koldar {

using BitReader = codec_detail::LsbBitReader;
using codec_detail::OutputWindow;

namespace {

constexpr unsigned MAX_BITS = 13;
constexpr unsigned TABLE_SIZE = 1u << MAX_BITS;
constexpr unsigned FIRST_FREE = 257;
constexpr std::uint16_t UNUSED = 0xFFFF;

struct ShrinkTable {
  // prefix[c]: the code whose string this entry extends, UNUSED for a free
  // entry; suffix[c]: its last byte.
  std::array<std::uint16_t, TABLE_SIZE> prefix;
  std::array<std::uint8_t, TABLE_SIZE> suffix;
  unsigned next_free = FIRST_FREE;

  ShrinkTable() {
    prefix.fill(UNUSED);
    for (unsigned c = 0; c < 256; ++c) {
      prefix[c] = 0;  // a literal: used, never freed
      suffix[c] = static_cast<std::uint8_t>(c);
    }
  }
  bool used(unsigned code) const { return code < 256 || (code >= FIRST_FREE && prefix[code] != UNUSED); }
  void find_next_free() {
    while (next_free < TABLE_SIZE && prefix[next_free] != UNUSED) ++next_free;
  }
  void partial_clear() {
    std::array<bool, TABLE_SIZE> is_prefix{};
    for (unsigned c = FIRST_FREE; c < TABLE_SIZE; ++c)
      if (prefix[c] != UNUSED) is_prefix[prefix[c]] = true;
    for (unsigned c = FIRST_FREE; c < TABLE_SIZE; ++c)
      if (!is_prefix[c]) prefix[c] = UNUSED;
    next_free = FIRST_FREE;
    find_next_free();
  }
};

}  // namespace

DecodeResult zip_unshrink(ByteSource& source, std::uint64_t size, ByteSink& sink) {
  if (size == 0) return DECODE_OK;
  BitReader in(source);
  OutputWindow out(sink, size, 0);
  auto table = std::make_unique<ShrinkTable>();
  std::vector<std::uint8_t> text(TABLE_SIZE);
  unsigned bits = 9;

  in.refill();
  unsigned previous = in.take(bits);
  if (previous > 255) return in.overrun() ? in.end_result() : DECODE_BAD_DATA;
  out.put(static_cast<std::uint8_t>(previous));

  while (out.remaining() > 0) {
    if (in.available() < 2 * MAX_BITS) in.refill();
    if (in.overrun()) return in.end_result();
    unsigned code = in.take(bits);
    if (code == 256) {
      unsigned control = in.take(bits);
      if (control == 1) {
        if (bits == MAX_BITS) return DECODE_BAD_DATA;
        ++bits;
      } else if (control == 2) {
        table->partial_clear();
      } else {
        return in.overrun() ? in.end_result() : DECODE_BAD_DATA;
      }
      continue;
    }
    // The string of this code; a code not yet in the table can only be the
    // entry this very step adds (the previous string and its own first byte).
    unsigned string_code = code;
    bool self = false;
    if (!table->used(code)) {
      if (code != table->next_free || code >= TABLE_SIZE) return in.overrun() ? in.end_result() : DECODE_BAD_DATA;
      string_code = previous;
      self = true;
    }
    if (!table->used(string_code)) return DECODE_BAD_DATA;
    // Write the string backwards into text, following the prefixes; a chain
    // longer than the table is a loop of damaged data. The string of a new
    // entry is the previous one and its own first byte, in the last slot.
    std::size_t end = self ? text.size() - 1 : text.size();
    unsigned c = string_code;
    for (;;) {
      if (end == 0) return DECODE_BAD_DATA;
      text[--end] = table->suffix[c];
      if (c < 256) break;
      c = table->prefix[c];
      if (!table->used(c)) return DECODE_BAD_DATA;
    }
    std::uint8_t first = text[end];
    if (self) text[text.size() - 1] = first;
    std::size_t length = text.size() - end;
    out.write(text.data() + end, length);

    if (table->next_free < TABLE_SIZE) {
      unsigned entry = table->next_free;
      table->prefix[entry] = static_cast<std::uint16_t>(previous);
      table->suffix[entry] = first;
      ++table->next_free;
      table->find_next_free();
    }
    previous = code;
  }
  if (!out.finish()) return DECODE_STOPPED;
  if (in.overrun()) return in.end_result();
  return DECODE_OK;
}

}  // namespace koldar
