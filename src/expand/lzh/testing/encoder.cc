#include "expand/lzh/testing/encoder.h"

#include <algorithm>
#include <bit>
#include <queue>
#include <utility>
#include <vector>

namespace koldar::testing {

void LzhBitWriter::put(std::uint32_t value, unsigned n) {
  for (unsigned i = n; i-- > 0;) {
    bits_ = (bits_ << 1) | ((value >> i) & 1u);
    if (++count_ == 8) {
      bytes_ += static_cast<char>(bits_);
      bits_ = 0;
      count_ = 0;
    }
  }
}

void LzhBitWriter::put_length(unsigned length) {
  if (length < 7) {
    put(length, 3);
    return;
  }
  put(7, 3);
  for (unsigned i = 7; i < length; ++i) put(1, 1);
  put(0, 1);
}

std::string LzhBitWriter::bytes() const {
  std::string out = bytes_;
  if (count_ > 0) out += static_cast<char>(bits_ << (8 - count_));
  return out;
}

namespace {

constexpr unsigned MAX_BITS = 16;
constexpr unsigned LITERAL_SYMBOLS = 510;
constexpr unsigned CODE_LENGTH_SYMBOLS = 19;
constexpr std::size_t MIN_MATCH = 3, MAX_MATCH = 256;

struct Token {
  std::uint16_t symbol;     // a byte, or 253 + the match's length
  std::uint32_t distance;   // for a match: its distance - 1
};

// Huffman code lengths of at most MAX_BITS for the frequencies; with fewer
// than two symbols in use, all lengths are 0 (the caller stores one symbol).
std::vector<std::uint8_t> code_lengths(std::vector<std::uint32_t> freq) {
  std::vector<std::uint8_t> lengths(freq.size(), 0);
  if (std::count_if(freq.begin(), freq.end(), [](std::uint32_t f) { return f > 0; }) < 2) return lengths;
  for (;;) {
    // Nodes: leaves first, then the joined ones; parent links give depths.
    std::vector<int> parent;
    using Entry = std::pair<std::uint64_t, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    std::vector<int> leaf_of(freq.size(), -1);
    for (std::size_t s = 0; s < freq.size(); ++s) {
      if (freq[s] == 0) continue;
      leaf_of[s] = static_cast<int>(parent.size());
      heap.emplace(freq[s], static_cast<int>(parent.size()));
      parent.push_back(-1);
    }
    while (heap.size() > 1) {
      Entry a = heap.top();
      heap.pop();
      Entry b = heap.top();
      heap.pop();
      int node = static_cast<int>(parent.size());
      parent.push_back(-1);
      parent[static_cast<std::size_t>(a.second)] = node;
      parent[static_cast<std::size_t>(b.second)] = node;
      heap.emplace(a.first + b.first, node);
    }
    unsigned longest = 0;
    for (std::size_t s = 0; s < freq.size(); ++s) {
      if (leaf_of[s] < 0) continue;
      unsigned depth = 0;
      for (int n = leaf_of[s]; parent[static_cast<std::size_t>(n)] >= 0; n = parent[static_cast<std::size_t>(n)]) ++depth;
      lengths[s] = static_cast<std::uint8_t>(std::min(depth, 255u));
      longest = std::max(longest, depth);
    }
    if (longest <= MAX_BITS) return lengths;
    // Too deep: flatten the frequencies and build again.
    for (std::uint32_t& f : freq)
      if (f > 0) f = (f + 1) / 2;
  }
}

// Canonical codes for lengths, as the decoder assigns them.
std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t>& lengths) {
  std::vector<std::uint32_t> per_length(MAX_BITS + 2, 0), next(MAX_BITS + 2, 0), codes(lengths.size(), 0);
  for (std::uint8_t l : lengths)
    if (l > 0) ++per_length[l];
  for (unsigned l = 1; l <= MAX_BITS; ++l) next[l + 1] = (next[l] + per_length[l]) << 1;
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] > 0) codes[s] = next[lengths[s]]++;
  return codes;
}

// The one symbol in use (0 when none is).
unsigned only_symbol(const std::vector<std::uint32_t>& freq) {
  for (std::size_t s = 0; s < freq.size(); ++s)
    if (freq[s] > 0) return static_cast<unsigned>(s);
  return 0;
}

// Lengths of the code-length or position code: n, then each, with the run
// of zeros after the third when special.
void put_lengths(LzhBitWriter& out, const std::vector<std::uint8_t>& lengths, unsigned count_bits, bool special) {
  std::size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  out.put(static_cast<std::uint32_t>(n), count_bits);
  for (std::size_t i = 0; i < n;) {
    out.put_length(lengths[i++]);
    if (special && i == 3) {
      std::size_t zeros = 0;
      while (i < 6 && i < lengths.size() && lengths[i] == 0) {
        ++i;
        ++zeros;
      }
      out.put(static_cast<std::uint32_t>(zeros), 2);
    }
  }
}

unsigned position_symbol(std::uint32_t distance) { return static_cast<unsigned>(std::bit_width(distance)); }

void put_block(LzhBitWriter& out, const LzhStaticMethod& method, const std::vector<Token>& tokens) {
  std::vector<std::uint32_t> literal_freq(LITERAL_SYMBOLS, 0), position_freq(method.position_symbols, 0);
  for (const Token& t : tokens) {
    ++literal_freq[t.symbol];
    if (t.symbol >= 256) ++position_freq[position_symbol(t.distance)];
  }
  out.put(static_cast<std::uint32_t>(tokens.size()), 16);

  std::vector<std::uint8_t> literal_lengths = code_lengths(literal_freq);
  if (std::all_of(literal_lengths.begin(), literal_lengths.end(), [](std::uint8_t l) { return l == 0; })) {
    out.put(0, 5);
    out.put(0, 5);
    out.put(0, 9);
    out.put(only_symbol(literal_freq), 9);
  } else {
    // The literal code's lengths as symbols of the code-length code.
    std::size_t n = literal_lengths.size();
    while (n > 0 && literal_lengths[n - 1] == 0) --n;
    std::vector<std::pair<unsigned, unsigned>> stream;  // symbol, run of zeros
    for (std::size_t i = 0; i < n;) {
      if (literal_lengths[i] != 0) {
        stream.emplace_back(literal_lengths[i++] + 2u, 0);
        continue;
      }
      std::size_t run = 0;
      while (i < n && literal_lengths[i] == 0) {
        ++i;
        ++run;
      }
      if (run <= 2) {
        for (std::size_t k = 0; k < run; ++k) stream.emplace_back(0, 1);
      } else if (run <= 18) {
        stream.emplace_back(1, static_cast<unsigned>(run));
      } else if (run == 19) {
        stream.emplace_back(0, 1);
        stream.emplace_back(1, 18);
      } else {
        stream.emplace_back(2, static_cast<unsigned>(run));
      }
    }
    std::vector<std::uint32_t> length_freq(CODE_LENGTH_SYMBOLS, 0);
    for (const auto& item : stream) ++length_freq[item.first];
    std::vector<std::uint8_t> length_lengths = code_lengths(length_freq);
    std::vector<std::uint32_t> length_codes = canonical_codes(length_lengths);
    bool single = std::all_of(length_lengths.begin(), length_lengths.end(), [](std::uint8_t l) { return l == 0; });
    if (single) {
      out.put(0, 5);
      out.put(only_symbol(length_freq), 5);
    } else {
      put_lengths(out, length_lengths, 5, true);
    }
    out.put(static_cast<std::uint32_t>(n), 9);
    for (const auto& [symbol, run] : stream) {
      if (!single) out.put(length_codes[symbol], length_lengths[symbol]);
      if (symbol == 1) out.put(run - 3, 4);
      if (symbol == 2) out.put(run - 20, 9);
    }
  }

  std::vector<std::uint8_t> position_lengths = code_lengths(position_freq);
  bool single_position =
      std::all_of(position_lengths.begin(), position_lengths.end(), [](std::uint8_t l) { return l == 0; });
  if (single_position) {
    out.put(0, method.count_bits);
    out.put(only_symbol(position_freq), method.count_bits);
  } else {
    put_lengths(out, position_lengths, method.count_bits, false);
  }

  std::vector<std::uint32_t> literal_codes = canonical_codes(literal_lengths);
  std::vector<std::uint32_t> position_codes = canonical_codes(position_lengths);
  for (const Token& t : tokens) {
    out.put(literal_codes[t.symbol], literal_lengths[t.symbol]);
    if (t.symbol < 256) continue;
    unsigned p = position_symbol(t.distance);
    out.put(position_codes[p], position_lengths[p]);
    if (p > 1) out.put(t.distance - (1u << (p - 1)), p - 1);
  }
}

}  // namespace

std::string lzh_encode(const LzhStaticMethod& method, std::string_view data, const LzhEncodeOptions& options) {
  const std::size_t window = options.max_distance != 0 ? options.max_distance
                                                        : std::size_t{1} << (method.position_symbols - 1);
  const std::size_t block_codes = std::clamp<std::size_t>(options.block_codes, 1, 65535);
  constexpr std::size_t HASH_SIZE = 1 << 16;
  std::vector<std::int64_t> head(HASH_SIZE, -1), prev(data.size(), -1);
  auto hash_at = [&](std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k])); };
    return ((b(i) << 10) ^ (b(i + 1) << 5) ^ b(i + 2)) & (HASH_SIZE - 1);
  };
  auto insert = [&](std::size_t i) {
    if (i + MIN_MATCH > data.size()) return;
    std::uint32_t h = hash_at(i);
    prev[i] = head[h];
    head[h] = static_cast<std::int64_t>(i);
  };

  LzhBitWriter out;
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < data.size();) {
    std::size_t best_length = 0, best_distance = 0;
    if (i + MIN_MATCH <= data.size()) {
      std::size_t limit = std::min(MAX_MATCH, data.size() - i);
      unsigned chain = 0;
      for (std::int64_t j = head[hash_at(i)]; j >= 0 && chain < options.max_chain; j = prev[static_cast<std::size_t>(j)], ++chain) {
        std::size_t distance = i - static_cast<std::size_t>(j);
        if (distance > window) break;
        std::size_t length = 0;
        while (length < limit && data[static_cast<std::size_t>(j) + length] == data[i + length]) ++length;
        if (length > best_length) {
          best_length = length;
          best_distance = distance;
          if (length == limit) break;
        }
      }
    }
    if (best_length >= MIN_MATCH) {
      tokens.push_back({static_cast<std::uint16_t>(best_length + 253), static_cast<std::uint32_t>(best_distance - 1)});
      for (std::size_t k = 0; k < best_length; ++k) insert(i + k);
      i += best_length;
    } else {
      tokens.push_back({static_cast<unsigned char>(data[i]), 0});
      insert(i);
      ++i;
    }
    if (tokens.size() == block_codes) {
      put_block(out, method, tokens);
      tokens.clear();
    }
  }
  if (!tokens.empty()) put_block(out, method, tokens);
  return out.bytes();
}

}  // namespace koldar::testing
