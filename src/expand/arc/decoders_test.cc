#include "expand/arc/decoders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expand/arc/pak_encoders_test_util.h"

namespace koldar {
namespace {

struct Decoded {
  DecodeResult result;
  std::string data;
};

using Decoder = DecodeResult (*)(ByteSource&, ByteSink&, std::uint64_t);

Decoded run(Decoder decoder, const std::string& packed, std::uint64_t size) {
  MemorySource in(packed);
  MemorySink out;
  DecodeResult r = decoder(in, out, size);
  return Decoded{r, out.data()};
}

struct Lcg {
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1103515245u + 12345u, state >> 8; }
};

// Text, runs, noise and structured binary in turn, so that tables fill,
// entries are recycled and the coding modes change.
std::string mixed(std::size_t size, std::uint32_t seed) {
  Lcg r{seed};
  static const char* const WORDS[] = {"ARC", "PAK", "crushed", "distilled", "\x95\x5C", "the", "window", "\r\n"};
  std::string s;
  while (s.size() < size) {
    unsigned kind = r.next() % 4;
    std::size_t n = 200 + r.next() % 5000;
    for (std::size_t i = 0; i < n && s.size() < size; ++i) {
      switch (kind) {
        case 0: s += WORDS[r.next() % 8]; s += ' '; break;
        case 1: s.append(1 + r.next() % 300, static_cast<char>(r.next() % 3 == 0 ? 0x90 : r.next())); break;
        case 2: s += static_cast<char>(r.next()); break;
        default: s += static_cast<char>((i * 7) & 0xFF); s += static_cast<char>(i >> 8); break;
      }
    }
  }
  s.resize(size);
  return s;
}

TEST(ArcDecodersTest, Rle90TakesFlagsRepeatsAndLiteralFlags) {
  const struct {
    const char* packed;
    std::size_t packed_size;
    std::size_t size;
    DecodeResult result;
    std::string data;
  } cases[] = {
      {"A\x90\x04" "B", 4, 5, DECODE_OK, "AAAAB"},
      {"\x90\x00\x90\x03", 4, 3, DECODE_OK, "\x90\x90\x90"},
      {"A\x90\x01", 3, 1, DECODE_OK, "A"},
      {"A\x90\x00" "C", 4, 3, DECODE_OK, "A\x90" "C"},
      {"\x90\x05", 2, 5, DECODE_BAD_DATA, ""},       // a repeat of nothing
      {"A\x90", 2, 1, DECODE_TRUNCATED, ""},        // a flag left at the end
      {"A\x90\xFF", 3, 10, DECODE_BAD_DATA, ""},    // more than the header says
      {"AB", 2, 3, DECODE_TRUNCATED, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.packed, c.packed_size));
    Decoded d = run(arc_decode_packed, std::string(c.packed, c.packed_size), c.size);
    EXPECT_EQ(d.result, c.result);
    if (c.result == DECODE_OK) {
      EXPECT_EQ(d.data, c.data);
    }
  }
}

TEST(ArcDecodersTest, SqueezedTreesAreChecked) {
  // One node: 0 -> 'A', 1 -> end.
  std::string tree = std::string("\x01\x00", 2) + std::string("\xBE\xFF\xFF\xFE", 4);  // -(65+1), -(256+1)
  EXPECT_EQ(run(arc_decode_squeezed, tree + std::string("\x04", 1), 2).data, "AA");  // bits 0 0 1
  EXPECT_EQ(run(arc_decode_squeezed, tree + std::string("\x04", 1), 2).result, DECODE_OK);
  EXPECT_EQ(run(arc_decode_squeezed, std::string("\x01\x00\x05\x00\xFE\xFE", 6) + "\x00", 2).result, DECODE_BAD_DATA);
  EXPECT_EQ(run(arc_decode_squeezed, std::string("\x01\x01", 2), 0).result, DECODE_BAD_DATA);  // 257 nodes
  EXPECT_EQ(run(arc_decode_squeezed, std::string("\x00\x00", 2), 0).result, DECODE_OK);
  EXPECT_EQ(run(arc_decode_squeezed, tree + std::string("\x04", 1), 3).result, DECODE_TRUNCATED);
}

TEST(ArcDecodersTest, CrunchedNeedsItsWidthByte) {
  EXPECT_EQ(run(arc_decode_crunched, "", 0).result, DECODE_OK);
  EXPECT_EQ(run(arc_decode_crunched, "\x0D", 1).result, DECODE_BAD_DATA);
  EXPECT_EQ(run(arc_decode_crunched, "\x0C", 1).result, DECODE_TRUNCATED);
}

// A damaged stream that clears the table and then reaches, through the
// entry defined right after the clear, chains redefined since: the string
// it would spell does not fit what the table says, and the decoder stops
// with bad data instead of writing outside its buffer.
TEST(ArcDecodersTest, CrunchedChainThroughRedefinedEntriesIsBadData) {
  const std::string packed(
      "\x0C\x25\x00\x0A\x01\x00\x00\x00\x00\x00\x00\x03\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04"
      "\x04\x04\x04\x04\x04\x04\x04\x04\x08\xD2\xD2\x0C\x00\x00\x0D\x01\x00\x04\x04\x04\x04\x04\x04\x04"
      "\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04"
      "\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x00\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04"
      "\x0A",
      97);
  EXPECT_EQ(run(arc_decode_crunched, packed, 339232).result, DECODE_BAD_DATA);
}

TEST(ArcDecodersTest, CrushedRoundTripsThroughFullAndRecycledTables) {
  for (std::size_t size : {0u, 1u, 2u, 700u, 100000u, 3u << 20}) {
    SCOPED_TRACE(size);
    std::string data = mixed(size, static_cast<std::uint32_t>(size) + 1);
    std::string packed = arc_test::crush_encode(data);
    Decoded d = run(pak_decode_crushed, packed, data.size());
    EXPECT_EQ(d.result, DECODE_OK);
    EXPECT_TRUE(d.data == data);
    // Cut short, the data end too early; with a larger size the end code
    // comes too soon.
    if (size > 1000) {
      EXPECT_EQ(run(pak_decode_crushed, packed.substr(0, packed.size() / 2), data.size()).result, DECODE_TRUNCATED);
      EXPECT_EQ(run(pak_decode_crushed, packed, data.size() + 1).result, DECODE_TRUNCATED);
      EXPECT_EQ(run(pak_decode_crushed, packed, data.size() - 1).result, DECODE_BAD_DATA);
    }
  }
}

TEST(ArcDecodersTest, DistilledRoundTripsAndRejectsBadTrees) {
  for (std::size_t size : {0u, 1u, 5u, 700u, 100000u, 3u << 20}) {
    SCOPED_TRACE(size);
    std::string data = mixed(size, static_cast<std::uint32_t>(size) + 7);
    std::string packed = arc_test::distill_encode(data);
    Decoded d = run(pak_decode_distilled, packed, data.size());
    EXPECT_EQ(d.result, DECODE_OK);
    EXPECT_TRUE(d.data == data);
    if (size > 1000) {
      EXPECT_EQ(run(pak_decode_distilled, packed.substr(0, packed.size() / 2), data.size()).result, DECODE_TRUNCATED);
      EXPECT_EQ(run(pak_decode_distilled, packed, data.size() - 1).result, DECODE_BAD_DATA);
    }
  }
  // Trees: odd, too many nodes, a pair that points to itself, a leaf
  // beyond the 315 symbols.
  const std::string bad[] = {
      std::string("\x03\x00\x08", 3) + std::string(3, '\0'),
      std::string("\x76\x02\x0A", 3) + std::string(800, '\0'),
      std::string("\x02\x00\x08\x00\x00", 5),
      std::string("\x02\x00\x10\x40\x01\x00\x00", 7),
  };
  for (const std::string& b : bad) EXPECT_EQ(run(pak_decode_distilled, b, 1).result, DECODE_BAD_DATA);
}

TEST(ArcDecodersTest, DistilledWindowStartsWithSpaces) {
  // A tree of two leaves: 0 -> the match of length 60, 1 -> the end; a
  // match at the very start reaches back into the window's spaces.
  arc_test::LowBitWriter w;
  w.put(2, 16);
  w.put(10, 8);
  w.put(2 + 314, 10);  // 0: length 60
  w.put(2 + 256, 10);  // 1: end
  w.put(0, 1);         // the match
  w.put(0x00, 3);      // distance symbol 0, no extra bits yet: distance 1
  w.put(1, 1);         // the end
  Decoded d = run(pak_decode_distilled, w.finish(), 60);
  EXPECT_EQ(d.result, DECODE_OK);
  EXPECT_EQ(d.data, std::string(60, ' '));
}

// ARC 4's crunching as its compressor does it: each new string at once
// into the place its hash gives (or past the end of that place's chain),
// until the table is full; 12-bit codes, high bits first. Written for this
// test (no tool here makes methods 5 to 7), so it shows that the decoder
// takes the codes of such a compressor, its own-string case and a full
// table included.
std::string crunch_hashed(const std::string& data, bool fast) {
  struct Entry {
    bool used = false;
    std::uint16_t next = 0, predecessor = 0;
    std::uint8_t follower = 0;
  };
  std::vector<Entry> table(4096);
  auto hash = [&](unsigned predecessor, unsigned follower) -> unsigned {
    std::uint32_t sum = (predecessor + follower) & 0xFFFF;
    if (fast) return (sum * 15073u) & 0xFFF;
    std::uint32_t v = sum | 0x800;
    return ((v * v) >> 6) & 0xFFF;
  };
  auto find = [&](unsigned predecessor, unsigned follower) -> int {
    unsigned place = hash(predecessor, follower);
    while (table[place].used) {
      if (table[place].predecessor == predecessor && table[place].follower == follower) return static_cast<int>(place);
      if (table[place].next == 0) break;
      place = table[place].next;
    }
    return -1;
  };
  auto add = [&](unsigned predecessor, unsigned follower) {
    unsigned place = hash(predecessor, follower);
    if (table[place].used) {
      while (table[place].next != 0) place = table[place].next;
      unsigned free_place = (place + 101) & 0xFFF;
      while (table[free_place].used) free_place = (free_place + 1) & 0xFFF;
      table[place].next = static_cast<std::uint16_t>(free_place);
      place = free_place;
    }
    table[place] = Entry{true, 0, static_cast<std::uint16_t>(predecessor), static_cast<std::uint8_t>(follower)};
  };
  for (unsigned c = 0; c < 256; ++c) add(0xFFFF, c);
  std::vector<unsigned> codes;
  unsigned left = 4096 - 256;
  if (!data.empty()) {
    unsigned current = static_cast<unsigned>(find(0xFFFF, static_cast<unsigned char>(data[0])));
    for (std::size_t i = 1; i < data.size(); ++i) {
      unsigned c = static_cast<unsigned char>(data[i]);
      int longer = find(current, c);
      if (longer >= 0) {
        current = static_cast<unsigned>(longer);
        continue;
      }
      codes.push_back(current);
      if (left > 0) {
        add(current, c);
        --left;
      }
      current = static_cast<unsigned>(find(0xFFFF, c));
    }
    codes.push_back(current);
  }
  std::string out;
  for (std::size_t i = 0; i < codes.size(); i += 2) {
    out += static_cast<char>(codes[i] >> 4);
    if (i + 1 < codes.size()) {
      out += static_cast<char>(((codes[i] & 0xF) << 4) | (codes[i + 1] >> 8));
      out += static_cast<char>(codes[i + 1] & 0xFF);
    } else {
      out += static_cast<char>((codes[i] & 0xF) << 4);
    }
  }
  return out;
}

TEST(ArcDecodersTest, HashedCrunchingOfEachMethodRoundTrips) {
  for (int method : {5, 6, 7}) {
    for (std::size_t size : {0u, 1u, 2u, 3u, 5000u, 400000u}) {
      SCOPED_TRACE(std::to_string(method) + " " + std::to_string(size));
      std::string data = mixed(size, static_cast<std::uint32_t>(size) * 3 + 1);
      // "aaaa...": a string whose code the decoder meets before it has it.
      if (size == 5000) data.replace(0, 100, std::string(100, 'a'));
      std::string packed = crunch_hashed(method == 5 ? data : arc_test::rle90_encode(data), method == 7);
      MemorySource in(packed);
      MemorySink out;
      EXPECT_EQ(arc_decode_crunched_hashed(method, in, out, data.size()), DECODE_OK);
      EXPECT_TRUE(out.data() == data);
    }
  }
}

}  // namespace
}  // namespace koldar
