// The decoder of the static-Huffman methods on its own: packed data of the
// test encoder for every method, kind of data and block size, decoded by one
// decoder after another member; and blocks built bit by bit with every kind
// of damage, each refused without a byte past what was sound.
#include "expand/lzh/decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "expand/lzh/testing/encoder.h"
#include "expand/lzh/testing/sample_data.h"

namespace koldar {
namespace {

using testing::LzhBitWriter;
using testing::lzh_encode;
using testing::LzhEncodeOptions;
using testing::sample_data;
using enum testing::SampleKind;

const LzhStaticMethod& method(const char* name) { return *lzh_static_method(name); }

std::string text_of(std::size_t size) { return sample_data(SAMPLE_TEXT, size, 1); }
std::string noise_of(std::size_t size, std::uint32_t seed = 12345) { return sample_data(SAMPLE_NOISE, size, seed); }

struct Decoded {
  DecodeResult result;
  std::string data;
};

Decoded decode(LzhDecoder& decoder, const LzhStaticMethod& m, const std::string& packed, std::uint64_t size,
               std::uint64_t limit = UINT64_MAX) {
  MemorySource source(packed);
  MemorySink sink;
  DecodeResult result = decoder.decode(m, source, size, sink, limit);
  return {result, sink.data()};
}

TEST(LzhDecoderTest, EveryMethodRoundTripsEveryKindOfData) {
  // Noise that repeats after 300 KiB: only -lhx- reaches back that far.
  std::string far = noise_of(300 * 1024, 7);
  far += far.substr(0, 100000);
  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"empty", ""},
      {"one byte", "x"},
      {"three bytes", "abc"},
      {"a run", std::string(100000, 'a')},
      {"text", text_of(200000)},
      {"noise", noise_of(70000)},
      {"text then noise", text_of(50000) + noise_of(50000) + text_of(50000)},
      {"far repeats", far},
  };
  const char* methods[] = {"-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lhx-"};
  LzhDecoder decoder;  // one for every member, as the reader keeps it
  for (std::size_t block_codes : {std::size_t{16384}, std::size_t{65535}, std::size_t{7}, std::size_t{1}}) {
    for (const char* name : methods) {
      for (const auto& [what, data] : inputs) {
        SCOPED_TRACE(std::string(name) + ", " + what + ", blocks of " + std::to_string(block_codes));
        // Small blocks over small data, and the fullest block over text
        // only: nothing new elsewhere, and slow to encode.
        if (block_codes < 100 && data.size() > 100000) continue;
        if (block_codes == 65535 && std::string(what) != "text") continue;
        LzhEncodeOptions options;
        options.block_codes = block_codes;
        std::string packed = lzh_encode(method(name), data, options);
        Decoded got = decode(decoder, method(name), packed, data.size());
        EXPECT_EQ(got.result, DECODE_OK);
        EXPECT_TRUE(got.data == data) << got.data.size() << " bytes of " << data.size();
      }
    }
  }
}

TEST(LzhDecoderTest, DistancesUpToEachMethodsWindow) {
  // A block of noise again at exactly the longest distance each method
  // expresses.
  LzhDecoder decoder;
  const struct {
    const char* method;
    std::size_t window;
  } cases[] = {{"-lh4-", 8192}, {"-lh5-", 8192}, {"-lh6-", 32768}, {"-lh7-", 65536}, {"-lhx-", 524288}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::string head = noise_of(1000, 3);
    std::string data = head + noise_of(c.window - head.size(), 4) + head;
    LzhEncodeOptions options;
    options.max_chain = 1u << 20;
    std::string packed = lzh_encode(method(c.method), data, options);
    // The repeat is coded as a match, not as 1000 literals: against a tail
    // of other noise, it saves most of its bytes.
    std::string other = lzh_encode(method(c.method), data.substr(0, c.window) + noise_of(1000, 5), options);
    EXPECT_LT(packed.size() + 900, other.size());
    Decoded got = decode(decoder, method(c.method), packed, data.size());
    EXPECT_EQ(got.result, DECODE_OK);
    EXPECT_TRUE(got.data == data);
  }
}

TEST(LzhDecoderTest, StopsAfterTheFirstBytesWhenToldTo) {
  LzhDecoder decoder;
  std::string data = text_of(100000);
  std::string packed = lzh_encode(method("-lh5-"), data);
  for (std::uint64_t limit : {0u, 1u, 128u, 65536u, 99999u, 100000u, 200000u}) {
    SCOPED_TRACE(limit);
    Decoded got = decode(decoder, method("-lh5-"), packed, data.size(), limit);
    EXPECT_EQ(got.result, DECODE_OK);
    EXPECT_EQ(got.data, data.substr(0, limit));
  }
}

TEST(LzhDecoderTest, PackedDataCutShortEndTheMember) {
  LzhDecoder decoder;
  std::string data = text_of(300000) + noise_of(20000);
  std::string packed = lzh_encode(method("-lh6-"), data);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5}, packed.size() / 3, packed.size() - 1}) {
    SCOPED_TRACE(cut);
    Decoded got = decode(decoder, method("-lh6-"), packed.substr(0, cut), data.size());
    EXPECT_EQ(got.result, DECODE_TRUNCATED);
    EXPECT_LT(got.data.size(), data.size());
    EXPECT_EQ(got.data, data.substr(0, got.data.size()));
  }
  // The decoder goes on with the next member as if nothing had happened.
  Decoded next = decode(decoder, method("-lh6-"), packed, data.size());
  EXPECT_EQ(next.result, DECODE_OK);
  EXPECT_TRUE(next.data == data);
}

TEST(LzhDecoderTest, ARefusedWriteStopsTheDecoder) {
  LzhDecoder decoder;
  std::string data = text_of(1000000);
  std::string packed = lzh_encode(method("-lh7-"), data);
  MemorySource source(packed);
  MemorySink sink(300000);
  EXPECT_EQ(decoder.decode(method("-lh7-"), source, data.size(), sink), DECODE_STOPPED);
  EXPECT_LE(sink.data().size(), 300000u);
}

TEST(LzhDecoderTest, ADeclaredSizeShortOfTheDataIsNeverPassed) {
  LzhDecoder decoder;
  std::string data = text_of(50000);
  std::string packed = lzh_encode(method("-lh5-"), data);
  for (std::uint64_t size : {1u, 1000u, 49999u}) {
    SCOPED_TRACE(size);
    Decoded got = decode(decoder, method("-lh5-"), packed, size);
    // Where the size falls inside a match, the match is damage; where it
    // falls after a literal, the data end there (the member's CRC judges).
    EXPECT_TRUE(got.result == DECODE_OK || got.result == DECODE_BAD_DATA) << got.result;
    EXPECT_LE(got.data.size(), size);
    EXPECT_EQ(got.data, data.substr(0, got.data.size()));
  }
}

// A block of codes whose code-length code gives symbols 2 and 3 codes of
// one bit (0 and 1), so that its literal code can be written by hand: the
// two symbols first and second get one bit each (0 and 1).
void two_symbol_block(LzhBitWriter& out, unsigned codes, unsigned first, unsigned second) {
  out.put(codes, 16);
  out.put(4, 5);  // code-length code: lengths 0 0 1, no zeros run, 1
  out.put_length(0);
  out.put_length(0);
  out.put_length(1);
  out.put(0, 2);
  out.put_length(1);
  out.put(second + 1, 9);
  out.put(0, 1);  // first zeros
  out.put(first - 20, 9);
  out.put(1, 1);  // length 1
  out.put(0, 1);  // zeros up to the second
  out.put(second - first - 1 - 20, 9);
  out.put(1, 1);
}

struct DamageCase {
  const char* what;
  std::function<void(LzhBitWriter&)> bits;
  std::uint64_t size;
  std::string sound;  // what comes out before the damage
};

TEST(LzhDecoderTest, DamagedBlocksAreRefused) {
  const DamageCase cases[] = {
      {"a block of no codes", [](LzhBitWriter& w) { w.put(0, 16); }, 10, ""},
      {"a code-length code of 20 symbols", [](LzhBitWriter& w) { w.put(1, 16), w.put(20, 5); }, 10, ""},
      {"a code-length code of the one symbol 19", [](LzhBitWriter& w) { w.put(1, 16), w.put(0, 5), w.put(19, 5); },
       10, ""},
      {"an oversubscribed code-length code",
       [](LzhBitWriter& w) {
         w.put(1, 16), w.put(3, 5);
         for (int i = 0; i < 3; ++i) w.put_length(1);
         w.put(0, 2);
       },
       10, ""},
      {"an incomplete code-length code",
       [](LzhBitWriter& w) { w.put(1, 16), w.put(2, 5), w.put_length(1), w.put_length(0); }, 10, ""},
      {"a code length of 17",
       [](LzhBitWriter& w) { w.put(1, 16), w.put(2, 5), w.put_length(17), w.put_length(1); }, 10, ""},
      {"a literal code of 511 symbols",
       [](LzhBitWriter& w) { w.put(1, 16), w.put(0, 5), w.put(3, 5), w.put(511, 9); }, 10, ""},
      {"a literal code of the one symbol 510",
       [](LzhBitWriter& w) { w.put(1, 16), w.put(0, 5), w.put(3, 5), w.put(0, 9), w.put(510, 9); }, 10, ""},
      {"a run of zero lengths past the literal code's end",
       [](LzhBitWriter& w) {
         w.put(1, 16), w.put(4, 5), w.put_length(0), w.put_length(0), w.put_length(1), w.put(0, 2), w.put_length(1);
         w.put(10, 9), w.put(0, 1), w.put(0, 9);  // 20 zeros of 10
       },
       10, ""},
      {"an incomplete literal code",
       [](LzhBitWriter& w) {
         w.put(1, 16), w.put(4, 5), w.put_length(0), w.put_length(0), w.put_length(1), w.put(0, 2), w.put_length(1);
         w.put(98, 9), w.put(0, 1), w.put(77, 9), w.put(1, 1);  // only 'a' has a code
       },
       10, ""},
      {"an oversubscribed literal code",
       [](LzhBitWriter& w) {
         // The code-length code gives symbol 3 (a length of 1) the only
         // code, of no bits: three literal codes of one bit.
         w.put(1, 16), w.put(0, 5), w.put(3, 5), w.put(3, 9);
       },
       10, ""},
      {"a position code of 15 symbols in -lh5-",
       [](LzhBitWriter& w) { two_symbol_block(w, 2, 97, 263), w.put(15, 4); }, 10, ""},
      {"a position code of the one symbol 14 in -lh5-",
       [](LzhBitWriter& w) { two_symbol_block(w, 2, 97, 263), w.put(0, 4), w.put(14, 4); }, 10, ""},
      {"an incomplete position code",
       [](LzhBitWriter& w) { two_symbol_block(w, 2, 97, 263), w.put(1, 4), w.put_length(1); }, 10, ""},
      {"an oversubscribed position code",
       [](LzhBitWriter& w) {
         two_symbol_block(w, 2, 97, 263), w.put(3, 4);
         for (int i = 0; i < 3; ++i) w.put_length(1);
       },
       10, ""},
      {"a distance before the first byte",
       [](LzhBitWriter& w) {
         // 'a', then 10 bytes from 2 back (position symbol 1).
         two_symbol_block(w, 2, 97, 263), w.put(0, 4), w.put(1, 4);
         w.put(0, 1), w.put(1, 1);
       },
       11, "a"},
      {"a distance before the first byte, in a long member",
       [](LzhBitWriter& w) {
         two_symbol_block(w, 2, 97, 263), w.put(0, 4), w.put(1, 4);
         w.put(0, 1), w.put(1, 1);
       },
       1000000, "a"},
      {"a match past the declared size",
       [](LzhBitWriter& w) {
         // 'a', then 10 bytes from 1 back: 11 bytes where 5 are declared.
         two_symbol_block(w, 2, 97, 263), w.put(0, 4), w.put(0, 4);
         w.put(0, 1), w.put(1, 1);
       },
       5, "a"},
  };
  LzhDecoder decoder;
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    LzhBitWriter w;
    c.bits(w);
    std::string packed = w.bytes() + std::string(64, '\0');  // no end of data in sight
    Decoded got = decode(decoder, method("-lh5-"), packed, c.size);
    EXPECT_EQ(got.result, DECODE_BAD_DATA);
    EXPECT_EQ(got.data, c.sound);
  }
  // The sound blocks the damaged ones began with decode.
  LzhBitWriter w;
  two_symbol_block(w, 2, 97, 263), w.put(0, 4), w.put(0, 4), w.put(0, 1), w.put(1, 1);
  Decoded good = decode(decoder, method("-lh5-"), w.bytes(), 11);
  EXPECT_EQ(good.result, DECODE_OK);
  EXPECT_EQ(good.data, std::string(11, 'a'));
}

TEST(LzhDecoderTest, OnlyTheStaticHuffmanMethodsAreOurs) {
  for (const char* name : {"-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lhx-"}) EXPECT_NE(lzh_static_method(name), nullptr);
  for (const char* name : {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh8-", "-lz5-", "-lzs-", "-pm2-", "-lh5", ""})
    EXPECT_EQ(lzh_static_method(name), nullptr) << name;
}

}  // namespace
}  // namespace koldar
