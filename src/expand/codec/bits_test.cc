// The pieces the sliding-window decoders share: the bit reader in both bit
// orders, the output window, and the canonical Huffman table.
#include "expand/codec/bits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expand/codec/huffman.h"

namespace koldar {
namespace {

using codec_detail::BitCursor;
using codec_detail::BitOrder;
using codec_detail::CodeShape;
using codec_detail::HuffmanTable;
using codec_detail::LsbBitReader;
using codec_detail::MsbBitReader;
using codec_detail::OutputWindow;

TEST(BitsTest, BothOrdersReadTheSameBytes) {
  // A5 0F 80: 1010 0101 0000 1111 1000 0000.
  const std::string bytes("\xA5\x0F\x80", 3);
  MemorySource msb_source(bytes);
  MsbBitReader msb(msb_source);
  msb.refill();
  EXPECT_EQ(msb.take(3), 5u);     // 101
  EXPECT_EQ(msb.take(0), 0u);
  EXPECT_EQ(msb.take(9), 0x50u);  // 0 0101 0000
  EXPECT_EQ(msb.take(5), 0x1Fu);  // 1111 1
  EXPECT_FALSE(msb.overrun());
  EXPECT_EQ(msb.take(7), 0u);     // the last bits of 80
  EXPECT_FALSE(msb.overrun());
  EXPECT_EQ(msb.take(1), 0u);     // one past the end
  EXPECT_TRUE(msb.overrun());
  EXPECT_EQ(msb.end_result(), DECODE_TRUNCATED);

  MemorySource lsb_source(bytes);
  LsbBitReader lsb(lsb_source);
  lsb.refill();
  EXPECT_EQ(lsb.take(3), 5u);     // 101 from the bottom of A5
  EXPECT_EQ(lsb.take(9), 0x1F4u); // 1 0100 from A5, then 1111 from 0F
  EXPECT_EQ(lsb.take(12), 0x800u);
  EXPECT_FALSE(lsb.overrun());
  EXPECT_EQ(lsb.take(1), 0u);
  EXPECT_TRUE(lsb.overrun());
}

TEST(BitsTest, TheCursorOfAnInnerLoopReadsOnWhereTheReaderStopped) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i);
  MemorySource source(bytes);
  MsbBitReader in(source);
  in.refill();
  EXPECT_EQ(in.take(8), 0u);
  BitCursor<BitOrder::MSB_FIRST> cursor = in.cursor();
  unsigned expected = 1;
  while (in.fast_input(cursor)) {
    cursor.refill_fast();
    EXPECT_EQ(cursor.take(8), expected++);
  }
  in.resume(cursor);
  for (; expected < 100; ++expected) {
    in.refill();
    EXPECT_EQ(in.take(8), expected);
  }
  EXPECT_FALSE(in.overrun());
  // Started anew, the reader reads another stream from its first bit.
  const std::string ones("\xFF", 1);
  MemorySource other(ones);
  in.start(other);
  in.refill();
  EXPECT_EQ(in.take(4), 15u);
}

TEST(BitsTest, RefillsWithNothingTakenBetweenAcrossTheInputBlocks) {
  // A code of no bits (a code of one symbol) takes nothing between two
  // refills; where the first one ended at the end of an input block and
  // the second has a whole block before it, the two must still agree with
  // the stream, in every position and both orders.
  std::string bytes(3 * 65536 + 40, '\0');
  std::uint32_t x = 7;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  auto msb_bit = [&](std::size_t i) { return (static_cast<unsigned char>(bytes[i / 8]) >> (7 - i % 8)) & 1u; };
  auto lsb_bit = [&](std::size_t i) { return (static_cast<unsigned char>(bytes[i / 8]) >> (i % 8)) & 1u; };
  for (unsigned step = 1; step <= 17; ++step) {
    SCOPED_TRACE(step);
    MemorySource msb_source(bytes), lsb_source(bytes);
    MsbBitReader msb(msb_source);
    LsbBitReader lsb(lsb_source);
    for (std::size_t at = 0; at + step <= bytes.size() * 8; at += step) {
      msb.refill();
      msb.refill();
      lsb.refill();
      lsb.refill();
      std::uint32_t want_msb = 0, want_lsb = 0;
      for (unsigned i = 0; i < step; ++i) {
        want_msb = want_msb << 1 | msb_bit(at + i);
        want_lsb |= lsb_bit(at + i) << i;
      }
      ASSERT_EQ(msb.take(step), want_msb) << at;
      ASSERT_EQ(lsb.take(step), want_lsb) << at;
      ASSERT_LE(msb.available(), 63u);
    }
    EXPECT_FALSE(msb.overrun());
  }
}

// Takes up to a number of bytes, then refuses.
class LimitedSink : public ByteSink {
 public:
  explicit LimitedSink(std::size_t limit) : limit_(limit) {}
  bool write(const std::uint8_t* data, std::size_t count) override {
    ++calls;
    if (count > limit_ - got.size()) return false;
    got.append(reinterpret_cast<const char*>(data), count);
    return true;
  }
  std::string got;
  int calls = 0;

 private:
  std::size_t limit_;
};

TEST(BitsTest, AMatchAcrossARefusedWriteStopsTheWindowAtOnce) {
  // The window hands its block on when it fills; a match that runs over
  // that point into a sink that refuses leaves nothing to decode, so the
  // decoder's loop ends there instead of running on to the end of its data.
  LimitedSink sink(1000);
  OutputWindow out(sink, 10000000, 4096);
  out.put('a');
  out.copy(1, 2000000);
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(out.remaining(), 0u);
  EXPECT_EQ(sink.calls, 1);
  out.write(reinterpret_cast<const std::uint8_t*>("more"), 4);
  EXPECT_FALSE(out.finish());
  EXPECT_EQ(sink.calls, 1);
  EXPECT_TRUE(sink.got.empty());
}

TEST(BitsTest, AWindowStartedAgainKeepsItsBufferAndForgetsTheMember) {
  OutputWindow out;
  MemorySink first;
  out.start(first, 5, 8192);
  for (char c : std::string("hello")) out.put(static_cast<std::uint8_t>(c));
  EXPECT_EQ(out.remaining(), 0u);
  EXPECT_TRUE(out.finish());
  EXPECT_EQ(first.data(), "hello");
  MemorySink second;
  out.start(second, 6, 65536);  // a wider window: the buffer grows
  out.put('x');
  out.copy(1, 5);
  EXPECT_TRUE(out.finish());
  EXPECT_EQ(second.data(), "xxxxxx");
}

TEST(BitsTest, CodeShapesOfCodeLengths) {
  HuffmanTable<BitOrder::MSB_FIRST, 8, 16, 4> table;
  const struct {
    std::vector<std::uint8_t> lengths;
    CodeShape shape;
  } cases[] = {
      {{1, 1}, CodeShape::COMPLETE},
      {{1, 2, 3, 3}, CodeShape::COMPLETE},
      {{2, 2, 2, 2, 0, 0}, CodeShape::COMPLETE},
      {{1, 16, 16}, CodeShape::INCOMPLETE},
      {{1}, CodeShape::INCOMPLETE},
      {{0, 0, 0}, CodeShape::INCOMPLETE},
      {{1, 1, 1}, CodeShape::OVERSUBSCRIBED},
      {{1, 2, 2, 3}, CodeShape::OVERSUBSCRIBED},
      {{1, 17}, CodeShape::OVERSUBSCRIBED},  // longer than the table's codes
  };
  for (const auto& c : cases)
    EXPECT_EQ(table.build(c.lengths.data(), static_cast<unsigned>(c.lengths.size())), c.shape);
}

// Codes of 1, 2, ... 15, 16 and 16 bits (0, 10, 110, ... in the order the
// stream carries them) through two levels of an 8-bit first level.
template <BitOrder ORDER>
void decodes_long_codes() {
  std::vector<std::uint8_t> lengths;
  for (unsigned l = 1; l <= 16; ++l) lengths.push_back(static_cast<std::uint8_t>(l));
  lengths.push_back(16);
  HuffmanTable<ORDER, 17, 16, 8> table;
  ASSERT_EQ(table.build(lengths.data(), 17), CodeShape::COMPLETE);
  // Symbol s is s ones then a zero, the last one sixteen ones. Write
  // symbols 0..16 one after another.
  std::vector<bool> bits;
  for (unsigned s = 0; s < 17; ++s) {
    for (unsigned k = 0; k < s; ++k) bits.push_back(true);
    if (s < 16) bits.push_back(false);
  }
  std::string bytes((bits.size() + 7) / 8, '\0');
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (!bits[i]) continue;
    unsigned shift = ORDER == BitOrder::MSB_FIRST ? 7 - i % 8 : i % 8;
    bytes[i / 8] = static_cast<char>(static_cast<unsigned char>(bytes[i / 8]) | (1u << shift));
  }
  MemorySource source(bytes);
  codec_detail::BitReader<ORDER> in(source);
  for (int s = 0; s < 17; ++s) {
    in.refill();
    EXPECT_EQ(table.decode(in), s);
  }
  EXPECT_FALSE(in.overrun());
  // One symbol and no bits at all.
  table.single(9);
  in.refill();
  EXPECT_EQ(table.decode(in), 9);
  EXPECT_EQ(table.decode(in), 9);
}

TEST(BitsTest, LongCodesInBothOrders) {
  decodes_long_codes<BitOrder::MSB_FIRST>();
  decodes_long_codes<BitOrder::LSB_FIRST>();
}

TEST(BitsTest, AnIncompleteCodeReadsNoCodeWhereItHasNone) {
  // One code, 0 (one bit): a 1 bit begins nothing, even where a table
  // built before had codes.
  HuffmanTable<BitOrder::MSB_FIRST, 4, 16, 4> table;
  std::uint8_t full[] = {2, 2, 2, 2};
  ASSERT_EQ(table.build(full, 4), CodeShape::COMPLETE);
  std::uint8_t one[] = {1, 0, 0, 0};
  ASSERT_EQ(table.build(one, 4), CodeShape::INCOMPLETE);
  const std::string bits("\x40", 1);  // 0 1 ...
  MemorySource source(bits);
  MsbBitReader in(source);
  in.refill();
  EXPECT_EQ(table.decode(in), 0);
  EXPECT_EQ(table.decode(in), -1);
}

}  // namespace
}  // namespace koldar
