// An encoder of LHA's static-Huffman methods for tests, benchmarks and fuzz
// seeds: greedy LZSS over the method's dictionary and, block by block,
// canonical Huffman codes of at most 16 bits stored as LHA stores them
// (decoder.h shows the layout). No archiver here writes -lhx-, so this is
// what makes members of it with distances past 64 KiB; lhasa checks it.
// Its bit writer builds damaged blocks bit by bit.
#ifndef KOLDAR_EXPAND_LZH_TESTING_ENCODER_H_
#define KOLDAR_EXPAND_LZH_TESTING_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "expand/lzh/decoder.h"

namespace koldar::testing {

// Bits most significant first, as the decoders read them.
class LzhBitWriter {
 public:
  // The low n bits of value (n <= 32), the highest first.
  void put(std::uint32_t value, unsigned n);
  // A length of the code-length or position code: 3 bits, 7 and up as
  // 111, one 1 bit per step above 7, and a 0 bit.
  void put_length(unsigned length);
  // The bytes so far, the last one filled up with 0 bits.
  std::string bytes() const;

 private:
  std::string bytes_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

struct LzhEncodeOptions {
  std::size_t block_codes = 16384;  // codes in a block at most (1 to 65535)
  std::size_t max_distance = 0;     // 0: the longest the method can express
  unsigned max_chain = 64;          // candidates looked at for each match
};

// The packed data of data in the method.
std::string lzh_encode(const LzhStaticMethod& method, std::string_view data, const LzhEncodeOptions& options = {});

}  // namespace koldar::testing

#endif  // KOLDAR_EXPAND_LZH_TESTING_ENCODER_H_
