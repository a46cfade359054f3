#include "expand/lzh/decoder.h"

#include <algorithm>
#include <array>

#include "expand/codec/bits.h"
#include "expand/codec/huffman.h"

namespace koldar {

namespace {

using codec_detail::BitOrder;
using codec_detail::CodeShape;
using codec_detail::HuffmanTable;
using codec_detail::OutputWindow;
using Bits = codec_detail::MsbBitReader;

constexpr unsigned MAX_CODE_BITS = 16;
constexpr unsigned CODE_LENGTH_SYMBOLS = 19;
constexpr unsigned LITERAL_SYMBOLS = 510;
constexpr unsigned MAX_POSITION_SYMBOLS = 20;
// A match symbol's length: the symbol less this.
constexpr unsigned MATCH_BIAS = 256 - 3;
constexpr unsigned MAX_MATCH = 256;
// The room in the window that the loop without checks needs for a code.
constexpr std::size_t FAST_ROOM = MAX_MATCH + OutputWindow::SLACK;

using LiteralCode = HuffmanTable<BitOrder::MSB_FIRST, LITERAL_SYMBOLS, MAX_CODE_BITS, 10>;
using PositionCode = HuffmanTable<BitOrder::MSB_FIRST, MAX_POSITION_SYMBOLS, MAX_CODE_BITS, 8>;
using CodeLengthCode = HuffmanTable<BitOrder::MSB_FIRST, CODE_LENGTH_SYMBOLS, MAX_CODE_BITS, 8>;

constexpr LzhStaticMethod METHODS[] = {
    {"-lh4-", 14, 4}, {"-lh5-", 14, 4}, {"-lh6-", 16, 5}, {"-lh7-", 17, 5}, {"-lhx-", 20, 5},
};

std::size_t window_of(const LzhStaticMethod& method) { return std::size_t{1} << (method.position_symbols - 1); }

}  // namespace

const LzhStaticMethod* lzh_static_method(std::string_view name) {
  for (const LzhStaticMethod& method : METHODS)
    if (name == method.name) return &method;
  return nullptr;
}

class LzhDecoder::Impl {
 public:
  DecodeResult decode(const LzhStaticMethod& method, ByteSource& source, std::uint64_t size, ByteSink& sink,
                      std::uint64_t limit) {
    DecodeResult result = codes(method, source, size, sink, limit);
    // What was decoded before the damage goes out too, so that the count of
    // bytes written tells where it was found.
    if (result != DECODE_OK && result != DECODE_STOPPED) out_.finish();
    return result;
  }

 private:
  DecodeResult codes(const LzhStaticMethod& method, ByteSource& source, std::uint64_t size, ByteSink& sink,
                     std::uint64_t limit);
  // A structure that could not be read: damage, or the data's end.
  DecodeResult broken() const { return in_.overrun() ? in_.end_result() : DECODE_BAD_DATA; }
  // Codes from the current block into the window from start while they
  // begin no later than last, without a check of the window's room; *end
  // is where they ended.
  DecodeResult fast_codes(std::uint8_t* start, const std::uint8_t* last, std::uint64_t done, std::uint8_t** end);
  // The distance of a match, after its length: false for a pattern no
  // position code begins.
  bool match_distance(std::size_t* distance) {
    int position = positions_.decode(in_);
    if (position < 0) return false;
    *distance = position <= 1 ? static_cast<std::size_t>(position) + 1
                              : (std::size_t{1} << (position - 1)) + in_.take(static_cast<unsigned>(position) - 1) + 1;
    return true;
  }
  DecodeResult block_header(const LzhStaticMethod& method);
  // count lengths of the code-length or position code (3 bits, 7 going on
  // in unary) into lengths; false for one past 16. The code-length code
  // has 2 bits after its third length: that many lengths of 0 follow.
  bool stored_lengths(std::uint8_t* lengths, unsigned count, bool zeros_after_third);
  // The count of lengths a code stores, in a field of width bits; 0 when
  // the field is 0 and the code, set here, is the one symbol that follows;
  // -1 for more than symbols.
  template <typename Code>
  int stored_count(Code& code, unsigned width, unsigned symbols) {
    in_.refill();
    unsigned count = in_.take(width);
    if (count == 0) {
      unsigned symbol = in_.take(width);
      if (symbol >= symbols) return -1;
      code.single(symbol);
      return 0;
    }
    return count > symbols ? -1 : static_cast<int>(count);
  }
  DecodeResult code_length_code();
  DecodeResult literal_code();
  DecodeResult position_code(const LzhStaticMethod& method);

  Bits in_;
  OutputWindow out_;
  unsigned codes_left_ = 0;
  std::array<std::uint8_t, LITERAL_SYMBOLS> lengths_{};
  CodeLengthCode code_lengths_;
  LiteralCode literals_;
  PositionCode positions_;
};

DecodeResult LzhDecoder::Impl::codes(const LzhStaticMethod& method, ByteSource& source, std::uint64_t size,
                                     ByteSink& sink, std::uint64_t limit) {
  const std::uint64_t wanted = std::min(size, limit);
  if (wanted == 0) return DECODE_OK;
  in_.start(source);
  out_.start(sink, wanted, window_of(method));
  codes_left_ = 0;
  while (out_.remaining() > 0) {
    if (codes_left_ == 0) {
      DecodeResult result = block_header(method);
      if (result != DECODE_OK) return result;
    }
    std::uint64_t done = wanted - out_.remaining();
    std::size_t room = out_.room();
    if (room >= FAST_ROOM) {
      std::uint8_t* start = out_.cursor();
      std::uint8_t* end = start;
      DecodeResult result = fast_codes(start, start + (room - FAST_ROOM), done, &end);
      out_.advance(static_cast<std::size_t>(end - start));
      if (result != DECODE_OK) return result;
      if (end != start) continue;
    }
    // Near the end of the window's block, of the member or of the input:
    // one code at a time, with every check, none of it written when it took
    // bits past the end of the input.
    in_.refill();
    int symbol = literals_.decode(in_);
    if (symbol < 0) return broken();
    --codes_left_;
    if (symbol < 256) {
      if (in_.overrun()) return in_.end_result();
      out_.put(static_cast<std::uint8_t>(symbol));
      continue;
    }
    unsigned length = static_cast<unsigned>(symbol) - MATCH_BIAS;
    std::size_t distance;
    if (!match_distance(&distance)) return broken();
    if (in_.overrun()) return in_.end_result();
    if (distance > done || length > size - done) return DECODE_BAD_DATA;
    out_.copy(distance, length);
  }
  if (!out_.finish()) return DECODE_STOPPED;
  if (in_.overrun()) return in_.end_result();
  return DECODE_OK;
}

DecodeResult LzhDecoder::Impl::fast_codes(std::uint8_t* start, const std::uint8_t* last, std::uint64_t done,
                                          std::uint8_t** end) {
  // Every code here has room for its longest match and the copy's slack,
  // and input for a refill without checks; the bits and the count of codes
  // stay in registers.
  std::uint8_t* out = start;
  codec_detail::BitCursor<BitOrder::MSB_FIRST> bits = in_.cursor();
  unsigned codes_left = codes_left_;
  DecodeResult result = DECODE_OK;
  while (codes_left > 0 && out <= last && in_.fast_input(bits)) {
    // One literal, or one match: at most 16 + 16 + 18 bits.
    bits.refill_fast();
    int symbol = literals_.decode(bits);
    if (symbol < 0) {
      result = DECODE_BAD_DATA;
      break;
    }
    --codes_left;
    if (symbol < 256) {
      *out++ = static_cast<std::uint8_t>(symbol);
      continue;
    }
    unsigned length = static_cast<unsigned>(symbol) - MATCH_BIAS;
    int position = positions_.decode(bits);
    if (position < 0) {
      result = DECODE_BAD_DATA;
      break;
    }
    std::size_t distance = position <= 1 ? static_cast<std::size_t>(position) + 1
                                         : (std::size_t{1} << (position - 1)) + bits.take(position - 1) + 1;
    if (distance > done + static_cast<std::size_t>(out - start)) {
      result = DECODE_BAD_DATA;
      break;
    }
    OutputWindow::copy_fast(out, distance, length);
    out += length;
  }
  in_.resume(bits);
  codes_left_ = codes_left;
  *end = out;
  return result;
}

DecodeResult LzhDecoder::Impl::block_header(const LzhStaticMethod& method) {
  in_.refill();
  codes_left_ = in_.take(16);
  // Encoders start a block only for codes to put in it.
  if (codes_left_ == 0) return broken();
  DecodeResult result = code_length_code();
  if (result == DECODE_OK) result = literal_code();
  if (result == DECODE_OK) result = position_code(method);
  if (result == DECODE_OK && in_.overrun()) result = in_.end_result();
  return result;
}

bool LzhDecoder::Impl::stored_lengths(std::uint8_t* lengths, unsigned count, bool zeros_after_third) {
  for (unsigned i = 0; i < count;) {
    // At most 3 + 10 + 2 bits.
    in_.refill();
    unsigned length = in_.take(3);
    if (length == 7) {
      while (in_.take(1) != 0)
        if (++length > MAX_CODE_BITS) return false;
    }
    lengths[i++] = static_cast<std::uint8_t>(length);
    // The run stays within the code-length code's 19 symbols: 3 + 3.
    if (zeros_after_third && i == 3) i += in_.take(2);
  }
  return true;
}

DecodeResult LzhDecoder::Impl::code_length_code() {
  int stored = stored_count(code_lengths_, 5, CODE_LENGTH_SYMBOLS);
  if (stored <= 0) return stored == 0 ? DECODE_OK : broken();
  unsigned count = static_cast<unsigned>(stored);
  std::array<std::uint8_t, CODE_LENGTH_SYMBOLS> lengths{};
  if (!stored_lengths(lengths.data(), count, true)) return broken();
  if (code_lengths_.build(lengths.data(), CODE_LENGTH_SYMBOLS) != CodeShape::COMPLETE) return broken();
  return DECODE_OK;
}

DecodeResult LzhDecoder::Impl::literal_code() {
  int stored = stored_count(literals_, 9, LITERAL_SYMBOLS);
  if (stored <= 0) return stored == 0 ? DECODE_OK : broken();
  unsigned count = static_cast<unsigned>(stored);
  lengths_.fill(0);
  for (unsigned i = 0; i < count;) {
    in_.refill();
    if (in_.overrun()) return in_.end_result();
    int symbol = code_lengths_.decode(in_);
    if (symbol < 0) return DECODE_BAD_DATA;
    if (symbol >= 3) {
      lengths_[i++] = static_cast<std::uint8_t>(symbol - 2);
      continue;
    }
    unsigned zeros = symbol == 0 ? 1 : symbol == 1 ? 3 + in_.take(4) : 20 + in_.take(9);
    if (zeros > count - i) return broken();
    i += zeros;
  }
  if (literals_.build(lengths_.data(), LITERAL_SYMBOLS) != CodeShape::COMPLETE) return broken();
  return DECODE_OK;
}

DecodeResult LzhDecoder::Impl::position_code(const LzhStaticMethod& method) {
  int stored = stored_count(positions_, method.count_bits, method.position_symbols);
  if (stored <= 0) return stored == 0 ? DECODE_OK : broken();
  unsigned count = static_cast<unsigned>(stored);
  std::array<std::uint8_t, MAX_POSITION_SYMBOLS> lengths{};
  if (!stored_lengths(lengths.data(), count, false)) return broken();
  if (positions_.build(lengths.data(), method.position_symbols) != CodeShape::COMPLETE) return broken();
  return DECODE_OK;
}

LzhDecoder::LzhDecoder() : impl_(std::make_unique<Impl>()) {}
LzhDecoder::~LzhDecoder() = default;

DecodeResult LzhDecoder::decode(const LzhStaticMethod& method, ByteSource& source, std::uint64_t size,
                                ByteSink& sink, std::uint64_t limit) {
  return impl_->decode(method, source, size, sink, limit);
}

}  // namespace koldar
