// Encoders of PAK's crushed (10) and distilled (11) methods, written only
// for the tests and benchmarks of the decoders: no PAK is available here,
// so large crushed and distilled members are made by these. They follow
// the decoders' model step by step (the crushed encoder keeps the same
// table, usage counters, ring and replacement scan), so what they show is
// that the decoders hold together over long data and full tables, not that
// they match PAK beyond the real samples of the corpus.
#ifndef KOLDAR_EXPAND_ARC_PAK_ENCODERS_TEST_UTIL_H_
#define KOLDAR_EXPAND_ARC_PAK_ENCODERS_TEST_UTIL_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <queue>
#include <string>
#include <vector>

namespace koldar::arc_test {

class LowBitWriter {
 public:
  void put(std::uint32_t value, unsigned n) {
    bits_ |= std::uint64_t(value & ((std::uint64_t(1) << n) - 1)) << count_;
    count_ += n;
    while (count_ >= 8) {
      out_ += static_cast<char>(bits_ & 0xFF);
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  std::string finish() {
    if (count_ > 0) out_ += static_cast<char>(bits_ & 0xFF);
    bits_ = 0;
    count_ = 0;
    return std::move(out_);
  }

 private:
  std::string out_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// RLE90 as ARC packs: runs of three or more become byte, 90, count.
inline std::string rle90_encode(const std::string& data) {
  std::string out;
  std::size_t i = 0;
  while (i < data.size()) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    std::size_t run = 1;
    while (i + run < data.size() && run < 255 && static_cast<unsigned char>(data[i + run]) == c) ++run;
    if (c == 0x90) {
      out += "\x90";
      out += '\0';
    } else {
      out += static_cast<char>(c);
    }
    if (run >= 3) {
      out += "\x90";
      out += static_cast<char>(run);
    } else if (run == 2) {
      if (c == 0x90) {
        out += "\x90";
        out += '\0';
      } else {
        out += static_cast<char>(c);
      }
    }
    i += run;
  }
  return out;
}

// Crushed: greedy longest match in the table as the decoder will hold it
// when it reads the code.
inline std::string crush_encode(const std::string& input) {
  constexpr int TABLE = 8192, FIRST = 257, RING = 500;
  const std::string data = rle90_encode(input);
  struct State {
    std::int16_t parent[TABLE];
    std::uint8_t byte[TABLE];
    std::uint8_t usage[TABLE];
    std::int16_t child[TABLE][256];
    bool ring[RING];
  };
  auto st = std::make_unique<State>();
  State& s = *st;
  for (int c = 0; c < TABLE; ++c) {
    s.parent[c] = -1;
    s.byte[c] = static_cast<std::uint8_t>(c);
    s.usage[c] = 0;
    for (int b = 0; b < 256; ++b) s.child[c][b] = -1;
  }
  for (bool& r : s.ring) r = false;
  int entries = FIRST, bump = 2, ring_index = 0, ring_strings = 0, scan = FIRST, previous = -1;
  unsigned width = 1;
  bool literal_bit = true;
  LowBitWriter out;
  auto encodable = [&](int code) {
    return literal_bit ? code - 256 < (1 << width) : code < (1 << width);
  };
  auto emit = [&](int symbol) {
    if (literal_bit) {
      if (symbol < 256) {
        out.put(0, 1);
        out.put(static_cast<std::uint32_t>(symbol), 8);
      } else {
        out.put(1, 1);
        out.put(static_cast<std::uint32_t>(symbol - 256), width);
      }
    } else {
      out.put(static_cast<std::uint32_t>(symbol < 256 ? symbol ^ 0xFF : symbol), width);
    }
  };
  std::size_t pos = 0;
  while (pos < data.size()) {
    int code = static_cast<unsigned char>(data[pos]);
    std::size_t length = 1;
    while (pos + length < data.size()) {
      int next = s.child[code][static_cast<unsigned char>(data[pos + length])];
      if (next < 0 || !encodable(next)) break;
      code = next;
      ++length;
    }
    if (!literal_bit && !encodable(code ^ 0)) std::abort();
    emit(code);
    for (int c = code; c >= 0; c = s.parent[c]) s.usage[c] = 4;
    if (s.ring[ring_index]) --ring_strings;
    s.ring[ring_index] = code >= 256;
    if (code >= 256) ++ring_strings;
    ring_index = (ring_index + 1) % RING;
    bool want = ring_strings < 375;
    if (want != literal_bit) {
      literal_bit = want;
      bump = (1 << width) - (literal_bit ? 0 : 256);
    }
    if (previous >= 0) {
      std::uint8_t first = static_cast<std::uint8_t>(data[pos]);
      int slot;
      if (entries < TABLE) {
        slot = entries++;
      } else {
        int least = -1, least_usage = 256, index = scan;
        do {
          if (++index == TABLE) index = FIRST;
          if (s.usage[index] < least_usage) {
            least = index;
            least_usage = s.usage[index];
          }
          --s.usage[index];
          if (s.usage[index] == 0) break;
        } while (index != scan);
        scan = index;
        slot = least;
        // The string being coded, or the one before, must not change.
        for (int c = code; c >= 0; c = s.parent[c])
          if (c == slot) std::abort();
        for (int c = previous; c >= 0; c = s.parent[c])
          if (c == slot) std::abort();
        if (s.child[s.parent[slot]][s.byte[slot]] == slot) s.child[s.parent[slot]][s.byte[slot]] = -1;
      }
      s.parent[slot] = static_cast<std::int16_t>(previous);
      s.byte[slot] = first;
      s.usage[slot] = 2;
      s.child[previous][first] = static_cast<std::int16_t>(slot);
    }
    if (entries - FIRST >= bump && width < 13) {
      ++width;
      bump = (1 << width) - (literal_bit ? 0 : 256);
    }
    previous = code;
    pos += length;
  }
  emit(256);
  return out.finish();
}

// Distilled: LZ77 by hash chains in the 8 KiB window, then one Huffman
// tree over the 315 symbols of the member.
inline std::string distill_encode(const std::string& data) {
  constexpr unsigned SYMBOLS = 315;
  static constexpr std::uint8_t DISTANCE_CODE[64] = {
      0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05, 0x09, 0x0d, 0x15,
      0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07, 0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27,
      0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b, 0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b,
      0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff,
  };
  auto distance_length = [](unsigned s) -> unsigned {
    return s == 0 ? 3 : s < 4 ? 4 : s < 12 ? 5 : s < 24 ? 6 : s < 48 ? 7 : 8;
  };
  auto extra_bits = [](std::uint64_t written) {
    unsigned e = 0;
    for (unsigned x = 6; x <= 12; ++x)
      if (written + 60 >= (std::uint64_t(1) << x)) e = x - 5;
    return e;
  };
  struct Token {
    std::uint16_t symbol;
    std::uint16_t distance;  // matches only
  };
  std::vector<Token> tokens;
  constexpr unsigned HASH = 1u << 15;
  constexpr std::size_t RING = 1u << 14;  // more than the window: older links are never followed
  std::vector<std::int64_t> head(HASH, -1);
  std::vector<std::int64_t> chain(RING, -1);
  auto hash3 = [&](std::size_t i) {
    return ((static_cast<unsigned char>(data[i]) << 10) ^ (static_cast<unsigned char>(data[i + 1]) << 5) ^
            static_cast<unsigned char>(data[i + 2])) & (HASH - 1);
  };
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t best_length = 0, best_distance = 0;
    if (pos + 3 <= data.size()) {
      std::size_t limit = std::size_t(64) << extra_bits(pos);
      std::size_t max_length = std::min<std::size_t>(60, data.size() - pos);
      int tries = 32;
      for (std::int64_t cand = head[hash3(pos)], next; cand >= 0 && tries-- > 0; cand = next) {
        next = chain[static_cast<std::size_t>(cand) & (RING - 1)];
        if (next >= cand) next = -1;  // a link of a slot used again since
        std::size_t distance = pos - static_cast<std::size_t>(cand);
        if (distance > limit) break;
        std::size_t l = 0;
        while (l < max_length && data[static_cast<std::size_t>(cand) + l] == data[pos + l]) ++l;
        if (l > best_length) {
          best_length = l;
          best_distance = distance;
          if (l == max_length) break;
        }
      }
    }
    std::size_t step = best_length >= 3 ? best_length : 1;
    if (best_length >= 3)
      tokens.push_back(Token{static_cast<std::uint16_t>(best_length + 254), static_cast<std::uint16_t>(best_distance)});
    else
      tokens.push_back(Token{static_cast<unsigned char>(data[pos]), 0});
    for (std::size_t k = 0; k < step; ++k, ++pos) {
      if (pos + 3 <= data.size()) {
        unsigned h = hash3(pos);
        chain[pos & (RING - 1)] = head[h];
        head[h] = static_cast<std::int64_t>(pos);
      }
    }
  }
  tokens.push_back(Token{256, 0});

  // The tree: Huffman over the symbols used (two at least), with the code
  // lengths kept below 32 by flattening the counts when needed.
  std::vector<std::uint64_t> freq(SYMBOLS, 0);
  for (const Token& t : tokens) ++freq[t.symbol];
  if (std::count_if(freq.begin(), freq.end(), [](std::uint64_t f) { return f > 0; }) < 2) freq[freq[0] == 0 ? 0 : 1] = 1;
  struct Node {
    int left = -1, right = -1, symbol = -1;
  };
  std::vector<Node> nodes;
  std::vector<std::uint32_t> code(SYMBOLS, 0);
  std::vector<unsigned> length(SYMBOLS, 0);
  int root = -1;
  for (;;) {
    nodes.clear();
    using Item = std::pair<std::uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (unsigned sym = 0; sym < SYMBOLS; ++sym)
      if (freq[sym] > 0) {
        nodes.push_back(Node{-1, -1, static_cast<int>(sym)});
        queue.push({freq[sym], static_cast<int>(nodes.size() - 1)});
      }
    while (queue.size() > 1) {
      Item a = queue.top();
      queue.pop();
      Item b = queue.top();
      queue.pop();
      nodes.push_back(Node{a.second, b.second, -1});
      queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
    }
    root = queue.top().second;
    unsigned deepest = 0;
    std::vector<std::pair<int, std::pair<std::uint32_t, unsigned>>> stack = {{root, {0, 0}}};
    while (!stack.empty()) {
      auto [n, cl] = stack.back();
      stack.pop_back();
      if (nodes[n].symbol >= 0) {
        code[nodes[n].symbol] = cl.first;
        length[nodes[n].symbol] = cl.second;
        deepest = std::max(deepest, cl.second);
        continue;
      }
      if (cl.second >= 31) {
        deepest = 32;
        break;
      }
      stack.push_back({nodes[n].left, {cl.first, cl.second + 1}});
      stack.push_back({nodes[n].right, {cl.first | (1u << cl.second), cl.second + 1}});
    }
    if (deepest < 32) break;
    for (std::uint64_t& f : freq)
      if (f > 0) f = (f + 1) / 2;
  }
  // Pairs: the root's at N - 2, the others below it.
  int internal = static_cast<int>(std::count_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.symbol < 0; }));
  unsigned count = static_cast<unsigned>(2 * internal);
  std::vector<unsigned> values(count, 0);
  std::vector<int> pair_of(nodes.size(), -1);
  int next_pair = static_cast<int>(count) - 2;
  std::vector<int> order = {root};
  pair_of[static_cast<std::size_t>(root)] = next_pair;
  next_pair -= 2;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Node& n = nodes[static_cast<std::size_t>(order[i])];
    int kids[2] = {n.left, n.right};
    for (int side = 0; side < 2; ++side) {
      const Node& k = nodes[static_cast<std::size_t>(kids[side])];
      unsigned v;
      if (k.symbol >= 0) {
        v = count + static_cast<unsigned>(k.symbol);
      } else {
        pair_of[static_cast<std::size_t>(kids[side])] = next_pair;
        v = static_cast<unsigned>(next_pair);
        next_pair -= 2;
        order.push_back(kids[side]);
      }
      values[static_cast<std::size_t>(pair_of[static_cast<std::size_t>(order[i])] + side)] = v;
    }
  }
  unsigned width = 1;
  while ((1u << width) <= count + SYMBOLS) ++width;
  LowBitWriter out;
  out.put(count, 16);
  out.put(width, 8);
  for (unsigned v : values) out.put(v, width);
  std::uint64_t written = 0;
  for (const Token& t : tokens) {
    out.put(code[t.symbol], length[t.symbol]);
    if (t.symbol < 256) {
      ++written;
    } else if (t.symbol > 256) {
      unsigned e = extra_bits(written);
      unsigned d = t.distance - 1u;
      unsigned sym = d >> e;
      out.put(DISTANCE_CODE[sym], distance_length(sym));
      out.put(d & ((1u << e) - 1), e);
      written += t.symbol - 254u;
    }
  }
  return out.finish();
}

}  // namespace koldar::arc_test

#endif  // KOLDAR_EXPAND_ARC_PAK_ENCODERS_TEST_UTIL_H_
