#include "base/little_endian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace koldar {
namespace {

using little_endian::get16;
using little_endian::get32;
using little_endian::get64;
using little_endian::put16;
using little_endian::put32;

constexpr std::uint8_t FIELD[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};

// Taken while compiling, as the parsers' tables may.
static_assert(get16(FIELD) == 0x0201);
static_assert(get32(FIELD) == 0x04030201);
static_assert(get64(FIELD) == 0x8807060504030201);
static_assert(get32(FIELD + 4) == 0x88070605);

TEST(LittleEndian, EveryByteValueGivesItsNumber) {
  // High bits in every byte: widened before the shift, never sign-extended.
  struct Case {
    std::uint8_t bytes[8];
    std::uint16_t v16;
    std::uint32_t v32;
    std::uint64_t v64;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 0x8080, 0x80808080, 0x8080808080808080},
      {{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0x80}, 0x4B50, 0x06054B50, 0x8000000006054B50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get16(c.bytes), c.v16);
    EXPECT_EQ(get32(c.bytes), c.v32);
    EXPECT_EQ(get64(c.bytes), c.v64);
  }
}

TEST(LittleEndian, ReadsAndWritesOnlyTheNumbersOwnBytes) {
  // Buffers of exactly the field's size on the heap, so that a wider load
  // or store is caught by the address sanitizer.
  auto two = std::make_unique<std::uint8_t[]>(2);
  auto four = std::make_unique<std::uint8_t[]>(4);
  auto eight = std::make_unique<std::uint8_t[]>(8);
  put16(two.get(), 0xBEEF);
  EXPECT_EQ(two[0], 0xEF);
  EXPECT_EQ(two[1], 0xBE);
  EXPECT_EQ(get16(two.get()), 0xBEEF);
  put32(four.get(), 0xDEADBEEF);
  EXPECT_EQ(four[0], 0xEF);
  EXPECT_EQ(four[3], 0xDE);
  EXPECT_EQ(get32(four.get()), 0xDEADBEEFu);
  put32(eight.get(), 0x04030201);
  put32(eight.get() + 4, 0xF8F7F6F5);
  EXPECT_EQ(get64(eight.get()), 0xF8F7F6F504030201u);
}

TEST(LittleEndian, AWriteKeepsTheLowBitsOfAWiderValue) {
  // A 16-bit field written from a 32-bit count keeps its low 16 bits, as
  // the fields of a header do.
  std::uint8_t bytes[3] = {0, 0, 0x5A};
  put16(bytes, 0x12345678);
  EXPECT_EQ(get16(bytes), 0x5678);
  EXPECT_EQ(bytes[2], 0x5A);
}

}  // namespace
}  // namespace koldar
