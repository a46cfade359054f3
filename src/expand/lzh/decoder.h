// The decoder of LHA's static-Huffman methods, -lh4- to -lh7- and -lhx-:
// LZSS over a sliding dictionary, its literals, match lengths and match
// positions coded in blocks, each block with its own canonical Huffman
// codes, stored as code lengths ahead of the block's codes.
//
// The packed data, read most significant bit first:
//
//   block:   | codes (16) | code-length code | literal code | position code | codes ... |
//
//   code-length code, 19 symbols:
//     n (5); n = 0: one symbol (5) that every code length reads as, no bits taken
//     else n lengths: 3 bits, where 7 goes on with one 1 bit for each step
//     up and a 0 bit; after the third length, 2 bits: that many lengths of 0
//   literal code, 510 symbols:
//     n (9); n = 0: one symbol (9) that every code reads as, no bits taken
//     else symbols of the code-length code up to n lengths: 0 is a length
//     of 0, 1 is 3 + (4 bits) lengths of 0, 2 is 20 + (9 bits) lengths of
//     0, k >= 3 is a length of k - 2
//   position code, one symbol for each width of a distance:
//     n (4 or 5); n = 0: one symbol (as wide as n)
//     else n lengths as in the code-length code, without the 2-bit run
//   a code: literal symbol c < 256 is the byte c; c >= 256 is a match of
//     c - 253 bytes (3 to 256) whose distance - 1 is, for position symbol
//     p, p itself when p <= 1, else 2^(p-1) + (p - 1 bits).
//
// | method  | dictionary | position symbols | width of n | longest distance |
// | -lh4-   |      4 KiB |               14 |          4 |            8 KiB |
// | -lh5-   |      8 KiB |               14 |          4 |            8 KiB |
// | -lh6-   |     32 KiB |               16 |          5 |           32 KiB |
// | -lh7-   |     64 KiB |               17 |          5 |           64 KiB |
// | -lhx-   |    512 KiB |               20 |          5 |          512 KiB |
//
// -lh4- is -lh5-'s code with half its dictionary; -lhx- (UNLHA32's) is the
// same code again with a dictionary of 2^19 bytes. The window kept is the
// longest distance the method's codes can express.
#ifndef KOLDAR_EXPAND_LZH_DECODER_H_
#define KOLDAR_EXPAND_LZH_DECODER_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "expand/codec/codec.h"

namespace koldar {

struct LzhStaticMethod {
  const char* name;
  unsigned position_symbols;
  unsigned count_bits;  // the width of a position code's n
};

// The static-Huffman method of that name ("-lh5-"), or null.
const LzhStaticMethod* lzh_static_method(std::string_view name);

// One decoder serves member after member: its window, its input block and
// its tables are allocated once (the window grows to the largest method
// met) and never cleared, since no code may reach before a member's first
// byte.
class LzhDecoder {
 public:
  LzhDecoder();
  ~LzhDecoder();
  LzhDecoder(const LzhDecoder&) = delete;
  LzhDecoder& operator=(const LzhDecoder&) = delete;

  // Decodes a member of size unpacked bytes from its packed data in source
  // into sink, stopping with DECODE_OK after the first limit bytes when
  // limit is smaller. Codes that reach before the first byte or past size,
  // and codes whose lengths oversubscribe or leave patterns unused, are
  // damage; nothing beyond size is ever written.
  DecodeResult decode(const LzhStaticMethod& method, ByteSource& source, std::uint64_t size, ByteSink& sink,
                      std::uint64_t limit = UINT64_MAX);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace koldar

#endif  // KOLDAR_EXPAND_LZH_DECODER_H_
