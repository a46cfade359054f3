#include "expand/ish/decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "expand/ish/testing/encoder.h"

namespace koldar {
namespace {

using testing::ish_encode_line;
using testing::ish_seal_line;

const IshMode MODES[] = {ISH_JIS7, ISH_JIS8, ISH_SJIS, ISH_NONKANA};

std::vector<std::uint8_t> random_line(std::mt19937& random, int l, int number) {
  std::vector<std::uint8_t> bytes(l);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  bytes[0] = static_cast<std::uint8_t>(number);
  ish_seal_line(bytes.data(), l);
  return bytes;
}

const std::uint8_t* u8(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(IshDecodeTest, AlphabetsHoldTheirBytesInOrder) {
  namespace A = ish_alphabet;
  EXPECT_EQ(A::J7.bytes[0], '!');
  EXPECT_EQ(A::J7.bytes[2], '$');  // 0x23 '#' is left out
  EXPECT_EQ(A::J7.bytes[90], '~');
  EXPECT_EQ(A::J8.bytes[0], '#');
  EXPECT_EQ(A::J8.bytes[7], 0x3F);  // before 0x2F
  EXPECT_EQ(A::J8.bytes[8], 0x2F);
  EXPECT_EQ(A::J8.bytes[127], 0xDE);
  EXPECT_EQ(A::SJ1.bytes[86], 0x30);
  EXPECT_EQ(A::SJ1.bytes[181], 0x3F);
  EXPECT_EQ(A::SJ2.bytes[181], 0xF8);
  EXPECT_EQ(A::NJX.bytes[91], 0x89);
  EXPECT_EQ(A::NJX.bytes[122], 0xE9);
  // No symbol of any alphabet is a control byte, a blank or DEL.
  for (std::uint8_t c : A::J8.bytes) EXPECT_TRUE(c > 0x20 && c != 0x7F);
  for (std::uint8_t c : A::SJ1.bytes) EXPECT_TRUE(c > 0x20 && c != 0x7F);
  for (std::uint8_t c : A::SJ2.bytes) EXPECT_TRUE(c > 0x20 && c != 0x7F);
}

TEST(IshDecodeTest, CrcCheckValueAndResidue) {
  std::string text = "123456789";
  EXPECT_EQ(static_cast<std::uint16_t>(~ish_crc16(ISH_CRC_INIT, u8(text), text.size())), 0xD64E);
  std::vector<std::uint8_t> line = {1, 2, 3, 4, 5, 0, 0};
  ish_seal_line(line.data(), 7);
  EXPECT_TRUE(ish_line_intact(line.data(), 7));
  line[2] ^= 0x10;
  EXPECT_FALSE(ish_line_intact(line.data(), 7));
}

TEST(IshDecodeTest, EveryModeDecodesWhatTheEncoderWrites) {
  std::mt19937 random(15);
  for (IshMode mode : MODES) {
    const IshModeInfo& info = ish_mode_info(mode);
    for (int round = 0; round < 2000; ++round) {
      std::vector<std::uint8_t> bytes(info.line_bytes);
      // Random lines, and lines of all zeros and all ones, which reach the
      // ends of every value range.
      for (std::uint8_t& b : bytes)
        b = round == 0 ? 0 : round == 1 ? 0xFF : static_cast<std::uint8_t>(random());
      bytes[0] = static_cast<std::uint8_t>(1 + round % info.line_bytes);
      std::string text = ish_encode_line(mode, bytes.data());
      ASSERT_EQ(text.size(), static_cast<std::size_t>(info.text_length)) << info.name;
      std::uint8_t out[ISH_MAX_LINE_BYTES];
      ASSERT_TRUE(ish_decode_line(mode, u8(text), text.size(), out)) << info.name << " round " << round;
      ASSERT_EQ(std::memcmp(out, bytes.data(), bytes.size()), 0) << info.name << " round " << round;
      // Never a data line that could be taken for a header.
      EXPECT_NE(text[0], '!');
      EXPECT_NE(text[0], '#');
    }
  }
}

TEST(IshDecodeTest, LinesOutsideTheirModeAreRefused) {
  std::mt19937 random(7);
  for (IshMode mode : MODES) {
    const IshModeInfo& info = ish_mode_info(mode);
    std::vector<std::uint8_t> bytes = random_line(random, info.line_bytes, 3);
    std::string text = ish_encode_line(mode, bytes.data());
    std::uint8_t out[ISH_MAX_LINE_BYTES];
    EXPECT_FALSE(ish_decode_line(mode, u8(text), text.size() - 1, out)) << info.name;
    std::string longer = text + "!";
    EXPECT_FALSE(ish_decode_line(mode, u8(longer), longer.size(), out)) << info.name;
    std::string spaced = text;
    spaced[10] = ' ';
    EXPECT_FALSE(ish_decode_line(mode, u8(spaced), spaced.size(), out)) << info.name;
  }
  std::uint8_t out[ISH_MAX_LINE_BYTES];
  // jis7: the pair "~~" is 90 * 91 + 90, past 13 bits.
  std::string jis7(78, '!');
  jis7[4] = '~';
  jis7[5] = '~';
  EXPECT_FALSE(ish_decode_line(ISH_JIS7, u8(jis7), jis7.size(), out));
  jis7[4] = '!';
  jis7[0] = '~';  // value 90 is more than 6 bits in the first four symbols
  EXPECT_FALSE(ish_decode_line(ISH_JIS7, u8(jis7), jis7.size(), out));
  // shift_jis: the pair (0x3F, 0x3F) is 181 * 182 + 181, past 15 bits.
  std::string sjis(78, '@');
  sjis[0] = '%';
  sjis[1] = '?';
  sjis[2] = '?';
  EXPECT_FALSE(ish_decode_line(ISH_SJIS, u8(sjis), sjis.size(), out));
}

TEST(IshDecodeTest, ShiftJisLineCarriesItsLastLeadByteMovedUp) {
  // A line whose last symbol is a lead byte (value 71, byte 0x89) in the
  // normal state: the encoder writes 0xC9 instead.
  const IshModeInfo& info = ish_mode_info(ISH_SJIS);
  std::vector<std::uint8_t> bytes(info.line_bytes, 0);
  bytes[0] = 1;
  bytes[72] = static_cast<std::uint8_t>(71 << 1);  // bits 577..583 are the last symbol
  std::string text = ish_encode_line(ISH_SJIS, bytes.data());
  std::uint8_t last = static_cast<std::uint8_t>(text.back());
  EXPECT_EQ(last, 0xC9);
  std::uint8_t out[ISH_MAX_LINE_BYTES];
  ASSERT_TRUE(ish_decode_line(ISH_SJIS, u8(text), text.size(), out));
  EXPECT_EQ(std::memcmp(out, bytes.data(), bytes.size()), 0);
}

TEST(IshDecodeTest, HeaderOfTheWorkedExample) {
  // A 52-byte test.txt with a time stamp, made on a Mac in Japan.
  std::array<std::uint8_t, ISH_HEADER_BYTES> payload{};
  const std::uint8_t head[] = {0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x3f, 0x00, 0x3e, 0x00, 0x10, 0x0d, 't',  'e',
                               's',  't',  ' ',  ' ',  ' ',  ' ',  't',  'x',  't',  0x00, 0x41, 0x01, 0x03, 0xe7,
                               0x9d, 0x5d, 0x51, 0x70, 0x81, 0xff};
  std::memcpy(payload.data(), head, sizeof head);
  std::vector<std::uint8_t> line(payload.begin(), payload.begin() + 63);
  line[61] = 0x49;
  line[62] = 0x9B;
  EXPECT_TRUE(ish_line_intact(line.data(), 63));
  IshHeader h = ish_parse_header(payload);
  EXPECT_TRUE(h.mode_known);
  EXPECT_EQ(h.mode, ISH_JIS7);
  EXPECT_EQ(h.size, 52u);
  EXPECT_EQ(h.name, "test.txt");
  EXPECT_EQ(h.os, 0x41);
  EXPECT_TRUE(h.has_stamp());
  // 2020-10-29 19:47:14: the time word first, then the date word.
  EXPECT_EQ(h.dos_date(), (40 << 9) | (10 << 5) | 29);
  EXPECT_EQ(h.dos_time(), (19 << 11) | (47 << 5) | 7);
  // The header line as a jis7 text decodes to the same payload.
  std::string text = ish_encode_line(ISH_JIS7, line.data());
  ASSERT_EQ(text[0], '!');
  std::array<std::uint8_t, ISH_HEADER_BYTES> decoded;
  ASSERT_TRUE(ish_decode_header_line(u8(text), text.size(), &decoded));
  std::array<std::uint8_t, ISH_HEADER_BYTES> expected{};
  std::memcpy(expected.data(), line.data(), 61);
  EXPECT_EQ(decoded, expected);
  // A damaged copy is no header.
  line[20] = 'T';
  text = ish_encode_line(ISH_JIS7, line.data());
  EXPECT_FALSE(ish_decode_header_line(u8(text), text.size(), &decoded));
}

TEST(IshDecodeTest, HeaderFieldsOfEachModeAndTheirFaults) {
  struct Case {
    std::uint16_t line, block;
    std::uint8_t byte, ibyte;
    bool known;
    IshMode mode;
  };
  const Case cases[] = {
      {63, 62, 16, 13, true, ISH_JIS7},     {69, 68, 8, 8, true, ISH_JIS8},
      {73, 72, 16, 15, true, ISH_SJIS},     {69, 68, 16, 14, true, ISH_NONKANA},
      {69, 68, 16, 13, false, ISH_JIS7},    {63, 62, 8, 8, false, ISH_JIS7},
      {69, 68, 16, 12, false, ISH_JIS7},  // the old "OJIS" mode: not known
      {73, 73, 16, 15, false, ISH_JIS7},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, ISH_HEADER_BYTES> payload{};
    payload[6] = static_cast<std::uint8_t>(c.line);
    payload[8] = static_cast<std::uint8_t>(c.block);
    payload[10] = c.byte;
    payload[11] = c.ibyte;
    IshHeader h = ish_parse_header(payload);
    EXPECT_EQ(h.mode_known, c.known) << c.line << " " << int(c.ibyte);
    if (c.known) {
      EXPECT_EQ(h.mode, c.mode);
    }
  }
}

TEST(IshDecodeTest, NamesFromTheControlBlockForm) {
  struct Case {
    const char* field;  // 11 bytes
    const char* name;
  };
  const Case cases[] = {
      {"R100    BIN", "R100.BIN"},
      {"README     ", "README"},
      {"\x95\x5C      TXT", "\x95\x5C.TXT"},  // 表: a 0x5C trail byte
      {"A B     C  ", "A.C"},                // the padding ends at the first blank
      {"           ", ""},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, ISH_HEADER_BYTES> payload{};
    std::memcpy(payload.data() + 12, c.field, 11);
    EXPECT_EQ(ish_parse_header(payload).name, c.name);
  }
}

TEST(IshDecodeTest, StampIsTakenOnlyWhenGivenAndValid) {
  struct Case {
    std::uint8_t tstamp;
    std::uint32_t time;
    bool stamp;
  };
  const std::uint32_t good = (0x5D94u << 16) | 0x2A36u;  // 2026-12-20 05:17:44
  const Case cases[] = {
      {3, good, true},
      {0x1F, good, true},
      {0, good, false},                        // no stamp
      {3, 0, false},                           // day 0, month 0
      {3, (0x5D94u << 16) | 0xC000u, false},   // hour 24
      {3, (0x5D94u << 16) | 0x2A3Eu, false},   // 60 seconds
      {3, (0x5D80u << 16) | 0x2A36u, false},   // month 12, day 0
      {3, (0x5DB4u << 16) | 0x2A36u, false},   // month 13
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, ISH_HEADER_BYTES> payload{};
    payload[26] = c.tstamp;
    little_endian::put32(payload.data() + 27, c.time);
    EXPECT_EQ(ish_parse_header(payload).has_stamp(), c.stamp) << std::hex << c.time;
  }
}

TEST(IshDecodeTest, VolumeFieldsOfASet) {
  std::array<std::uint8_t, ISH_HEADER_BYTES> payload{};
  payload[1] = 5;
  const std::uint32_t size = 70000, per_volume = 14398;
  little_endian::put32(payload.data() + 2, size);
  little_endian::put32(payload.data() + 40, per_volume);
  IshHeader h = ish_parse_header(payload);
  EXPECT_EQ(h.volume_count(), 5u);
  EXPECT_EQ(h.volume_begin(), 4u * 14398u);
  EXPECT_EQ(h.volume_end(), 70000u);
  // A size that is an exact multiple of the volume size: no empty volume.
  h.size = 2 * per_volume;
  EXPECT_EQ(h.volume_count(), 2u);
  h.volume_size = 0;
  EXPECT_EQ(h.volume_count(), 0u);
  h.volume_size = 1;
  h.size = 256;
  EXPECT_EQ(h.volume_count(), 0u);  // more volumes than a byte can number
}

// A block of lines as the encoder makes them: data lines 1..data_lines,
// then V and T.
struct BlockFixture {
  int l;
  int data_lines;
  IshBlock full;

  BlockFixture(IshMode mode, int data, std::uint32_t seed) : l(ish_mode_info(mode).line_bytes), data_lines(data) {
    const int d = l - 3;
    std::mt19937 random(seed);
    std::string bytes(static_cast<std::size_t>(data * d - 2), '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    testing::IshEncodeOptions options;
    options.mode = mode;
    // One block: decode the encoder's lines back into a block.
    testing::IshText text = testing::ish_encode(bytes, options).front();
    full.reset(l);
    for (const testing::IshLine& line : text.lines) {
      if (line.kind != testing::IshLine::DATA) continue;
      std::uint8_t out[ISH_MAX_LINE_BYTES];
      EXPECT_TRUE(ish_decode_line(mode, u8(line.text), line.text.size(), out));
      std::memcpy(full.lines[line.number], out, static_cast<std::size_t>(l));
      full.present[line.number] = true;
    }
  }

  // Repairs a copy without the given lines and compares the data rows.
  IshRepair repair_without(const std::vector<int>& numbers, bool* same) const {
    IshBlock block = full;
    for (int number : numbers) {
      block.present[number] = false;
      std::memset(block.lines[number], 0xA5, static_cast<std::size_t>(l));
    }
    IshRepair result = ish_repair_block(block, data_lines);
    *same = true;
    for (int r = 1; r <= data_lines; ++r)
      if (std::memcmp(block.lines[r], full.lines[r], static_cast<std::size_t>(l - 2)) != 0) *same = false;
    return result;
  }
};

TEST(IshDecodeTest, RepairRebuildsAnyOneOrTwoLinesOfABlock) {
  for (IshMode mode : MODES) {
    const int l = ish_mode_info(mode).line_bytes, n = l - 2, d = l - 3;
    for (int data : {d, 7, 1}) {
      BlockFixture fixture(mode, data, static_cast<std::uint32_t>(mode * 100 + data));
      std::vector<int> numbers;
      for (int r = 1; r <= data; ++r) numbers.push_back(r);
      numbers.push_back(n);
      numbers.push_back(l);
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        for (std::size_t j = i; j < numbers.size(); ++j) {
          std::vector<int> gone = {numbers[i]};
          if (j != i) gone.push_back(numbers[j]);
          bool same = false;
          IshRepair result = fixture.repair_without(gone, &same);
          ASSERT_TRUE(result.ok) << ish_mode_info(mode).name << " data " << data << " lines " << numbers[i] << ", "
                                 << numbers[j];
          ASSERT_TRUE(same) << ish_mode_info(mode).name << " lines " << numbers[i] << ", " << numbers[j];
          int expected = 0;
          for (int g : gone) expected += g <= data ? 1 : 0;
          EXPECT_EQ(result.repaired, expected);
        }
      }
    }
  }
}

TEST(IshDecodeTest, RepairGivesUpOnThreeLinesOrTwoWithoutTheDiagonal) {
  const int l = 63, n = 61;
  BlockFixture fixture(ISH_JIS7, 60, 3);
  struct Case {
    std::vector<int> gone;
    std::vector<int> missing;
    bool diagonal_missing;
  };
  const Case cases[] = {
      {{5, 9, 12}, {5, 9, 12}, false},
      {{5, 9, l}, {5, 9}, true},
      {{5, n, l}, {5, n}, true},
      {{1, 2, n}, {1, 2, n}, false},
  };
  for (const Case& c : cases) {
    bool same;
    IshRepair result = fixture.repair_without(c.gone, &same);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.parity_mismatch);
    EXPECT_EQ(std::vector<int>(result.missing, result.missing + result.missing_count), c.missing);
    EXPECT_EQ(result.diagonal_missing, c.diagonal_missing);
  }
}

TEST(IshDecodeTest, RepairNoticesParityLinesThatDisagree) {
  BlockFixture fixture(ISH_JIS8, 66, 4);
  // A data line with a right CRC but other data than the parity lines say.
  IshBlock block = fixture.full;
  block.lines[7][5] ^= 1;
  block.present[3] = false;
  IshRepair result = ish_repair_block(block, 66);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.parity_mismatch);
}

}  // namespace
}  // namespace koldar
