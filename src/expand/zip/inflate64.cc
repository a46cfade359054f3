// Method 9, deflate64 ("enhanced deflating"): deflate's blocks and codes
// with a 64 KiB window, length symbol 285 taking 16 extra bits over a base
// of 3, and distance symbols 30 and 31 (32769 and 49153, 14 extra bits).
// zlib has no such mode, so this is an inflater of its own: table-driven
// Huffman decoding over the 64-bit bit reader.
#include <array>
#include <memory>

#include "expand/codec/bits.h"
#include "expand/codec/huffman.h"
#include "expand/zip/decoders.h"

namespace koldar {

using BitReader = codec_detail::LsbBitReader;
using codec_detail::OutputWindow;

namespace {

constexpr unsigned MAX_BITS = 15;
constexpr std::size_t WINDOW = 65536;

constexpr std::array<std::uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> DISTANCE_BASE = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> DISTANCE_EXTRA = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The codes of a block: literals and lengths, distances, and the code of
// the code lengths.
using LiteralCode = codec_detail::HuffmanTable<codec_detail::BitOrder::LSB_FIRST, 288, MAX_BITS, 10>;
using DistanceCode = codec_detail::HuffmanTable<codec_detail::BitOrder::LSB_FIRST, 32, MAX_BITS, 8>;
using CodeLengthCode = codec_detail::HuffmanTable<codec_detail::BitOrder::LSB_FIRST, 19, 7, 7>;
using codec_detail::CodeShape;

class Inflater64 {
 public:
  Inflater64(ByteSource& source, std::uint64_t size, ByteSink& sink)
      : in_(source), out_(sink, size, WINDOW), size_(size) {}

  DecodeResult run() {
    for (;;) {
      in_.refill();
      if (in_.overrun()) return in_.end_result();
      unsigned last = in_.take(1);
      unsigned type = in_.take(2);
      DecodeResult result;
      if (type == 0)
        result = stored();
      else if (type == 1)
        result = fixed();
      else if (type == 2)
        result = dynamic();
      else
        result = DECODE_BAD_DATA;
      if (result != DECODE_OK) return result;
      if (last) break;
    }
    if (!out_.finish()) return DECODE_STOPPED;
    if (in_.overrun()) return in_.end_result();
    return out_.remaining() == 0 ? DECODE_OK : DECODE_BAD_DATA;
  }

 private:
  std::uint64_t produced() const { return size_ - out_.remaining(); }

  DecodeResult stored() {
    in_.skip(in_.available() % 8);
    in_.refill();
    unsigned length = in_.take(16);
    unsigned complement = in_.take(16);
    if (in_.overrun()) return in_.end_result();
    if ((length ^ 0xFFFF) != complement) return DECODE_BAD_DATA;
    for (unsigned i = 0; i < length; ++i) {
      if (in_.available() < 8) {
        in_.refill();
        if (in_.overrun()) return in_.end_result();
      }
      if (out_.remaining() == 0) return out_.failed() ? DECODE_STOPPED : DECODE_BAD_DATA;
      out_.put(static_cast<std::uint8_t>(in_.take(8)));
    }
    return DECODE_OK;
  }

  DecodeResult fixed() {
    if (!fixed_built_) {
      std::array<std::uint8_t, 288> lengths{};
      for (unsigned i = 0; i < 144; ++i) lengths[i] = 8;
      for (unsigned i = 144; i < 256; ++i) lengths[i] = 9;
      for (unsigned i = 256; i < 280; ++i) lengths[i] = 7;
      for (unsigned i = 280; i < 288; ++i) lengths[i] = 8;
      std::array<std::uint8_t, 32> distances;
      distances.fill(5);
      fixed_literals_.build(lengths.data(), 288);
      fixed_distances_.build(distances.data(), 32);
      fixed_built_ = true;
    }
    return codes(fixed_literals_, fixed_distances_);
  }

  DecodeResult dynamic() {
    in_.refill();
    unsigned literal_count = in_.take(5) + 257;
    unsigned distance_count = in_.take(5) + 1;
    unsigned code_length_count = in_.take(4) + 4;
    if (literal_count > 286) return DECODE_BAD_DATA;
    std::array<std::uint8_t, 19> code_lengths{};
    for (unsigned i = 0; i < code_length_count; ++i) {
      if (in_.available() < 3) in_.refill();
      code_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(in_.take(3));
    }
    if (code_length_code_.build(code_lengths.data(), 19) == CodeShape::OVERSUBSCRIBED) return DECODE_BAD_DATA;
    std::array<std::uint8_t, 286 + 32> lengths{};
    unsigned total = literal_count + distance_count;
    for (unsigned i = 0; i < total;) {
      in_.refill();
      if (in_.overrun()) return in_.end_result();
      int symbol = code_length_code_.decode(in_);
      if (symbol < 0) return DECODE_BAD_DATA;
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      unsigned repeat;
      std::uint8_t value = 0;
      if (symbol == 16) {
        if (i == 0) return DECODE_BAD_DATA;
        value = lengths[i - 1];
        repeat = 3 + in_.take(2);
      } else if (symbol == 17) {
        repeat = 3 + in_.take(3);
      } else {
        repeat = 11 + in_.take(7);
      }
      if (repeat > total - i) return DECODE_BAD_DATA;
      while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[256] == 0) return DECODE_BAD_DATA;  // no end of block
    if (literals_.build(lengths.data(), literal_count) == CodeShape::OVERSUBSCRIBED ||
        distances_.build(lengths.data() + literal_count, distance_count) == CodeShape::OVERSUBSCRIBED)
      return DECODE_BAD_DATA;
    return codes(literals_, distances_);
  }

  DecodeResult codes(const LiteralCode& literals, const DistanceCode& distances) {
    for (;;) {
      in_.refill();
      if (in_.overrun()) return in_.end_result();
      int symbol = literals.decode(in_);
      if (symbol < 0) return DECODE_BAD_DATA;
      if (symbol < 256) {
        if (out_.remaining() == 0) return out_.failed() ? DECODE_STOPPED : DECODE_BAD_DATA;
        out_.put(static_cast<std::uint8_t>(symbol));
        continue;
      }
      if (symbol == 256) return DECODE_OK;
      unsigned index = static_cast<unsigned>(symbol) - 257;
      if (index >= LENGTH_BASE.size()) return DECODE_BAD_DATA;
      std::uint64_t length = LENGTH_BASE[index] + in_.take(LENGTH_EXTRA[index]);
      in_.refill();
      int code = distances.decode(in_);
      if (code < 0) return DECODE_BAD_DATA;
      std::uint64_t distance = DISTANCE_BASE[static_cast<unsigned>(code)] + in_.take(DISTANCE_EXTRA[static_cast<unsigned>(code)]);
      if (distance > produced()) return in_.overrun() ? in_.end_result() : DECODE_BAD_DATA;
      if (length > out_.remaining()) return out_.failed() ? DECODE_STOPPED : DECODE_BAD_DATA;
      out_.copy(static_cast<std::size_t>(distance), length);
    }
  }

  BitReader in_;
  OutputWindow out_;
  std::uint64_t size_;
  bool fixed_built_ = false;
  LiteralCode fixed_literals_, literals_;
  DistanceCode fixed_distances_, distances_;
  CodeLengthCode code_length_code_;
};

}  // namespace

DecodeResult zip_inflate64(ByteSource& source, std::uint64_t size, ByteSink& sink) {
  auto inflater = std::make_unique<Inflater64>(source, size, sink);
  return inflater->run();
}

}  // namespace koldar
