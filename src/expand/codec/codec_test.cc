#include "expand/codec/codec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "expand/codec/archive_input.h"

namespace koldar {
namespace {

const std::uint8_t* bytes(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }

TEST(CodecTest, CheckValuesOfTheTwoCrcs) {
  EXPECT_EQ(crc16_arc(0, bytes("123456789"), 9), 0xBB3D);
  EXPECT_EQ(crc32_zip(0, bytes("123456789"), 9), 0xCBF43926u);
  CheckingSink crc16(nullptr, CHECK_CRC16_ARC), crc32(nullptr, CHECK_CRC32_ZIP);
  for (const char* piece : {"1234", "56789"}) {
    crc16.write(bytes(piece), std::strlen(piece));
    crc32.write(bytes(piece), std::strlen(piece));
  }
  EXPECT_EQ(crc16.check(), 0xBB3Du);
  EXPECT_EQ(crc32.check(), 0xCBF43926u);
  EXPECT_EQ(crc16.count(), 9u);
}

TEST(CodecTest, MemorySinkRefusesPastItsLimit) {
  MemorySink sink(4);
  EXPECT_TRUE(sink.write(bytes("abc"), 3));
  EXPECT_FALSE(sink.write(bytes("de"), 2));
  EXPECT_EQ(sink.data(), "abc");
}

TEST(CodecTest, RangeSourceEndsAtTheRangeOrAtTheEndOfTheFile) {
  MemoryArchiveInput input("0123456789");
  RangeSource inside(&input, 2, 3);
  std::uint8_t buffer[16];
  EXPECT_EQ(inside.read(buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "234");
  EXPECT_EQ(inside.read(buffer, sizeof buffer), 0);
  RangeSource past(&input, 8, 100);
  EXPECT_EQ(past.read(buffer, sizeof buffer), 2);
  EXPECT_EQ(past.read(buffer, sizeof buffer), 0);
  EXPECT_TRUE(input.read_exact(7, buffer, 3));
  EXPECT_FALSE(input.read_exact(8, buffer, 3));
}

}  // namespace
}  // namespace koldar
