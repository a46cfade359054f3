#include "expand/zip/decoders.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "expand/zip/test_util.h"

namespace koldar {
namespace {

using zip_testing::raw_deflate;

// Text with repeats and every byte value, for the round trips.
std::string sample(std::size_t length) {
  std::string out;
  std::uint32_t x = 12345;
  while (out.size() < length) {
    x = x * 1103515245 + 12345;
    if ((x >> 16) % 3 == 0)
      out += static_cast<char>((x >> 8) & 0xFF);
    else
      out += "the quick brown fox \x90 jumps ";
  }
  out.resize(length);
  return out;
}

// Writes bits least significant first, as every ZIP method reads them.
class BitWriter {
 public:
  void put(std::uint32_t value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
      if (count_ == 0) out_ += '\0';
      if ((value >> i) & 1) out_.back() = static_cast<char>(out_.back() | (1 << count_));
      count_ = (count_ + 1) & 7;
    }
  }
  const std::string& data() const { return out_; }

 private:
  std::string out_;
  unsigned count_ = 0;
};

// A plain LZW coder in the shrink format: codes widen with 256,1 when
// needed; the table is never cleared and stops growing when full.
std::string shrink(const std::string& data) {
  BitWriter w;
  std::map<std::pair<unsigned, unsigned>, unsigned> table;
  unsigned next = 257, bits = 9;
  auto emit = [&](unsigned code) {
    while (code >= (1u << bits)) {
      w.put(256, bits);
      w.put(1, bits);
      ++bits;
    }
    w.put(code, bits);
  };
  if (data.empty()) return {};
  unsigned current = static_cast<unsigned char>(data[0]);
  for (std::size_t i = 1; i < data.size(); ++i) {
    unsigned c = static_cast<unsigned char>(data[i]);
    auto found = table.find({current, c});
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    emit(current);
    if (next < 8192) table[{current, c}] = next++;
    current = c;
  }
  emit(current);
  return w.data();
}

DecodeResult run(DecodeResult (*decoder)(ByteSource&, std::uint64_t, ByteSink&), const std::string& packed,
                 std::uint64_t size, std::string* out, std::size_t limit = SIZE_MAX) {
  MemorySource source(packed);
  MemorySink sink(limit);
  DecodeResult result = decoder(source, size, sink);
  *out = sink.data();
  return result;
}

TEST(ZipInflate, RoundTripsEveryLevel) {
  for (int level : {0, 1, 6, 9}) {
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{700000}}) {
      std::string data = sample(length);
      std::string out;
      EXPECT_EQ(run(zip_inflate, raw_deflate(data, level), data.size(), &out), DECODE_OK) << level << " " << length;
      EXPECT_EQ(out, data);
    }
  }
}

TEST(ZipInflate, NeverWritesPastTheDeclaredSize) {
  std::string data = sample(100000);
  std::string out;
  EXPECT_EQ(run(zip_inflate, raw_deflate(data), 50000, &out), DECODE_BAD_DATA);
  EXPECT_LE(out.size(), 50000u);
}

TEST(ZipInflate, ShortStreamLongerSizeAndDamage) {
  std::string data = sample(100000);
  std::string packed = raw_deflate(data);
  std::string out;
  EXPECT_EQ(run(zip_inflate, packed, 100001, &out), DECODE_BAD_DATA);
  EXPECT_EQ(run(zip_inflate, packed.substr(0, packed.size() / 2), 100000, &out), DECODE_TRUNCATED);
  EXPECT_EQ(run(zip_inflate, std::string("\xff\xff\xff\xff", 4), 10, &out), DECODE_BAD_DATA);
  EXPECT_EQ(run(zip_inflate, packed, 100000, &out, 1000), DECODE_STOPPED);
}

// Random letters: matches of a few bytes only, none of the 258 bytes that
// deflate and deflate64 code differently, so zlib's streams of them are
// deflate64 streams too.
std::string letters(std::size_t length) {
  std::string out;
  std::uint32_t x = 99;
  while (out.size() < length) {
    x = x * 1103515245 + 12345;
    out += static_cast<char>('a' + ((x >> 16) & 15));
  }
  return out;
}

TEST(ZipInflate64, DynamicFixedAndStoredBlocks) {
  std::string data = letters(300000);
  struct Case {
    const char* what;
    std::string packed;
  };
  const Case cases[] = {
      {"dynamic, literals only", raw_deflate(data, 6, Z_HUFFMAN_ONLY)},
      {"fixed, with matches", raw_deflate(data, 6, Z_FIXED)},
      {"stored", raw_deflate(data, 0)},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(run(zip_inflate64, c.packed, data.size(), &out), DECODE_OK) << c.what;
    EXPECT_TRUE(out == data) << c.what;
    EXPECT_EQ(run(zip_inflate64, c.packed.substr(0, c.packed.size() / 2), data.size(), &out), DECODE_TRUNCATED)
        << c.what;
    EXPECT_EQ(run(zip_inflate64, c.packed, data.size() - 1, &out), DECODE_BAD_DATA) << c.what;
    EXPECT_LE(out.size(), data.size() - 1);
    EXPECT_EQ(run(zip_inflate64, c.packed, data.size() + 1, &out), DECODE_BAD_DATA) << c.what;
    EXPECT_EQ(run(zip_inflate64, c.packed, data.size(), &out, 1000), DECODE_STOPPED) << c.what;
  }
}

TEST(ZipInflate64, Deflate64Codes) {
  // Fixed codes, written by hand: 'a', then length symbol 285 (8 bits
  // 11000101) with 16 extra bits 1000 (length 1003), distance symbol 0
  // (5 bits): 1003 more 'a'; then a match at distance symbol 30 (32769,
  // 14 extra bits 0), which is farther back than the output: damage.
  BitWriter w;
  auto fixed_code = [&](unsigned code, unsigned length) {
    for (unsigned b = length; b-- > 0;) w.put((code >> b) & 1, 1);
  };
  w.put(1, 1);
  w.put(1, 2);                 // last block, fixed codes
  fixed_code(0x30 + 'a', 8);   // literal 'a'
  fixed_code(0xC5, 8);         // 285: 280-287 are 11000000 + (symbol - 280)
  w.put(1000, 16);
  fixed_code(0, 5);
  fixed_code(0, 7);            // end of block (256)
  std::string out;
  EXPECT_EQ(run(zip_inflate64, w.data(), 1004, &out), DECODE_OK);
  EXPECT_EQ(out, std::string(1004, 'a'));

  BitWriter far;
  far.put(1, 1);
  far.put(1, 2);
  for (unsigned b = 8; b-- > 0;) far.put(((0x30 + 'a') >> b) & 1, 1);
  for (unsigned b = 7; b-- > 0;) far.put((1u >> b) & 1, 1);  // 257: length 3
  for (unsigned b = 5; b-- > 0;) far.put((30u >> b) & 1, 1);
  far.put(0, 14);
  EXPECT_EQ(run(zip_inflate64, far.data() + std::string(8, '\0'), 4, &out), DECODE_BAD_DATA);
  // Block type 3 does not exist.
  EXPECT_EQ(run(zip_inflate64, std::string("\x07\0\0\0", 4), 4, &out), DECODE_BAD_DATA);
}

TEST(ZipUnstore, CopiesAndNoticesTheEnd) {
  std::string out;
  EXPECT_EQ(run(zip_unstore, "hello", 5, &out), DECODE_OK);
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(run(zip_unstore, "hel", 5, &out), DECODE_TRUNCATED);
  EXPECT_EQ(run(zip_unstore, "hello", 5, &out, 2), DECODE_STOPPED);
}

TEST(ZipUnshrink, RoundTripsWithWiderCodesAndAFullTable) {
  // 300 KB of mixed data fills the 8192-entry table and needs 13-bit codes;
  // "aaaa..." makes the code that is defined by its own use (KwKwK).
  for (const std::string& data : {std::string("a"), std::string(1000, 'a'), std::string("abababababab"), sample(300000)}) {
    std::string out;
    EXPECT_EQ(run(zip_unshrink, shrink(data), data.size(), &out), DECODE_OK) << data.size();
    EXPECT_EQ(out, data);
  }
}

TEST(ZipUnshrink, RejectsDamageAndTruncation) {
  std::string data = sample(20000);
  std::string packed = shrink(data);
  std::string out;
  EXPECT_EQ(run(zip_unshrink, packed.substr(0, packed.size() / 2), data.size(), &out), DECODE_TRUNCATED);
  BitWriter bad;
  bad.put('A', 9);
  bad.put(300, 9);  // a code nobody defined
  EXPECT_EQ(run(zip_unshrink, bad.data() + std::string(8, '\0'), 10, &out), DECODE_BAD_DATA);
  BitWriter control;
  control.put('A', 9);
  control.put(256, 9);
  control.put(7, 9);  // no such escape
  EXPECT_EQ(run(zip_unshrink, control.data() + std::string(8, '\0'), 10, &out), DECODE_BAD_DATA);
  BitWriter wide;
  wide.put('A', 9);
  for (unsigned bits = 9; bits <= 13; ++bits) {
    wide.put(256, bits);
    wide.put(1, bits);  // the fifth widening would pass 13 bits
  }
  EXPECT_EQ(run(zip_unshrink, wide.data() + std::string(8, '\0'), 10, &out), DECODE_BAD_DATA);
}

TEST(ZipUnshrink, PartialClearFreesLeavesForReuse) {
  // A, B, then entry 257 = "AB"; clear frees 257 (a leaf); the next code
  // adds "B?"... at 257 again, so 257 now means "BA".
  BitWriter w;
  w.put('A', 9);
  w.put('B', 9);  // adds 257 = AB
  w.put(256, 9);
  w.put(2, 9);    // 257 freed
  w.put('A', 9);  // adds 257 = BA
  w.put(257, 9);  // BA, adds 258 = AB
  w.put(258, 9);  // AB
  std::string out;
  EXPECT_EQ(run(zip_unshrink, w.data(), 7, &out), DECODE_OK);
  EXPECT_EQ(out, "ABABAAB");
}

// The middle stream of reducing, coded without follower sets: 256 empty
// sets, then every byte in 8 bits.
std::string reduce_plain(const std::vector<unsigned>& middle) {
  BitWriter w;
  for (int j = 0; j < 256; ++j) w.put(0, 6);
  for (unsigned c : middle) w.put(c, 8);
  return w.data();
}

DecodeResult unreduce(const std::string& packed, std::uint64_t size, int factor, std::string* out) {
  MemorySource source(packed);
  MemorySink sink;
  DecodeResult result = zip_unreduce(source, size, factor, sink);
  *out = sink.data();
  return result;
}

TEST(ZipUnreduce, DleCodesAtEachFactor) {
  struct Case {
    int factor;
    std::vector<unsigned> middle;
    std::string expected;
  };
  const Case cases[] = {
      // DLE 0 is the byte 144 itself.
      {1, {'A', 144, 0, 'B'}, "A\x90" "B"},
      // factor 1: V = 0x02 is length 2+3, distance (0)*256 + C + 1.
      {1, {'a', 'b', 144, 0x02, 1}, "ababab" "a"},
      // factor 1, length 127 (the escape) + 5 + 3 from one byte back.
      {1, {'x', 144, 0x7F, 5, 0}, std::string(1 + 127 + 5 + 3, 'x')},
      // factor 4: V = 0x13: length 3+3, distance 1*256 + 0 + 1 = 257, into the zeros before the start.
      {4, {'q', 144, 0x13, 0}, std::string("q") + std::string(6, '\0')},
      // factor 2: V = 0x41: length 1 + 3, distance 1*256 + 255 + 1 = 512.
      {2, {'z', 144, 0x41, 255}, std::string("z") + std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(unreduce(reduce_plain(c.middle), c.expected.size(), c.factor, &out), DECODE_OK) << c.factor;
    EXPECT_EQ(out, c.expected) << c.factor;
  }
}

TEST(ZipUnreduce, FollowerSets) {
  // S('A') = {'B', 'C'}: after an A, bit 0 + a 1-bit index picks B or C;
  // bit 1 + 8 bits is any byte.
  BitWriter w;
  for (int j = 255; j >= 0; --j) {
    if (j == 'A') {
      w.put(2, 6);
      w.put('B', 8);
      w.put('C', 8);
    } else {
      w.put(0, 6);
    }
  }
  w.put('A', 8);  // S(0) is empty: 8 bits
  w.put(0, 1);
  w.put(1, 1);  // C
  w.put('A', 8);
  w.put(0, 1);
  w.put(0, 1);  // B
  w.put('A', 8);
  w.put(1, 1);
  w.put('Z', 8);
  std::string out;
  EXPECT_EQ(unreduce(w.data(), 6, 1, &out), DECODE_OK);
  EXPECT_EQ(out, "ACABAZ");
  // A set of more than 32 is damage.
  BitWriter bad;
  bad.put(40, 6);
  EXPECT_EQ(unreduce(bad.data() + std::string(64, '\0'), 6, 1, &out), DECODE_BAD_DATA);
  EXPECT_EQ(unreduce(reduce_plain({'a', 'b'}), 6, 1, &out), DECODE_TRUNCATED);
}

TEST(ZipExplode, RejectsBadTreesAndTruncation) {
  std::string out;
  MemorySink sink;
  {
    // A length tree of 64 codes of 1 bit: more codes than the lengths allow.
    std::string packed;
    packed += '\x03';
    for (int i = 0; i < 4; ++i) packed += '\xF0';
    packed += std::string(100, '\0');
    MemorySource source(packed);
    EXPECT_EQ(zip_explode(source, 100, false, false, sink), DECODE_BAD_DATA);
  }
  {
    // A tree holding 48 values instead of 64.
    std::string packed = "\x02\xF5\xF5\xF5" + std::string(100, '\0');
    MemorySource source(packed);
    EXPECT_EQ(zip_explode(source, 100, false, false, sink), DECODE_BAD_DATA);
  }
  {
    // Two valid trees of 64 codes of 6 bits, then the data end.
    std::string packed = "\x03\xF5\xF5\xF5\xF5\x03\xF5\xF5\xF5\xF5";
    MemorySource source(packed);
    EXPECT_EQ(zip_explode(source, 100, false, false, sink), DECODE_TRUNCATED);
  }
  {
    // The same trees and literals: bit 1, then 8 bits each.
    std::string packed = "\x03\xF5\xF5\xF5\xF5\x03\xF5\xF5\xF5\xF5";
    BitWriter w;
    for (char c : std::string("hi!")) {
      w.put(1, 1);
      w.put(static_cast<unsigned char>(c), 8);
    }
    // A match: bit 0, 6 low distance bits (2: distance 3), then distance
    // symbol 0 and length symbol 0 (length 2), whose 6-bit codes are all
    // ones: of equal lengths, the first symbol gets the highest code.
    w.put(0, 1);
    w.put(2, 6);
    w.put(0x3F, 6);
    w.put(0x3F, 6);
    packed += w.data();
    MemorySource source(packed);
    MemorySink got;
    EXPECT_EQ(zip_explode(source, 5, false, false, got), DECODE_OK);
    EXPECT_EQ(got.data(), "hi!hi");
  }
}

}  // namespace
}  // namespace koldar
