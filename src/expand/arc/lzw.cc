// The LZW methods of ARC: 5, 6 and 7 (static 12-bit codes whose table
// places are chosen by a hash) and 8 and 9 (codes growing from 9 bits to
// 12 or 13, with a clear code, read in groups as the Unix compress
// program writes them).
#include <cstring>
#include <memory>

#include "expand/arc/decode_util.h"
#include "expand/arc/decoders.h"

namespace koldar {

using namespace arc_detail;

namespace {

// ---- Methods 5, 6, 7 ----

constexpr unsigned HASHED_TABLE = 4096;
constexpr std::uint16_t NO_PREDECESSOR = 0xFFFF;

struct HashedEntry {
  bool used;
  std::uint16_t next;         // the next place of a collision chain, 0 for none
  std::uint16_t predecessor;  // NO_PREDECESSOR for the one-byte strings
  std::uint8_t follower;
};

class HashedTable {
 public:
  explicit HashedTable(bool fast) : fast_(fast) {
    std::memset(entries_, 0, sizeof entries_);
    for (unsigned c = 0; c < 256; ++c) add(NO_PREDECESSOR, static_cast<std::uint8_t>(c));
  }

  // Places the string (predecessor, follower) where the compressor placed
  // it: at its hash, or past the end of that place's collision chain.
  void add(std::uint16_t predecessor, std::uint8_t follower) {
    unsigned place = hash(predecessor, follower);
    if (entries_[place].used) {
      while (entries_[place].next != 0) place = entries_[place].next;
      unsigned free_place = (place + 101) & (HASHED_TABLE - 1);
      while (entries_[free_place].used) free_place = (free_place + 1) & (HASHED_TABLE - 1);
      entries_[place].next = static_cast<std::uint16_t>(free_place);
      place = free_place;
    }
    HashedEntry& e = entries_[place];
    e.used = true;
    e.next = 0;
    e.predecessor = predecessor;
    e.follower = follower;
  }
  const HashedEntry& operator[](unsigned code) const { return entries_[code]; }

 private:
  unsigned hash(std::uint16_t predecessor, std::uint8_t follower) const {
    // The sum is a 16-bit one, as the compressor computed it.
    std::uint32_t sum = static_cast<std::uint16_t>(predecessor + follower);
    if (fast_) return (sum * 15073u) & (HASHED_TABLE - 1);
    std::uint32_t v = sum | 0x800;
    return ((v * v) >> 6) & (HASHED_TABLE - 1);
  }

  bool fast_;
  HashedEntry entries_[HASHED_TABLE];
};

// 12-bit codes, high bits first: two codes in three bytes.
class TwelveBitReader {
 public:
  explicit TwelveBitReader(ByteSource& source) : bytes_(source) {}
  // False at the end of the data (a half code at the end is padding).
  bool read(unsigned* code) {
    if (half_) {
      half_ = false;
      int b = bytes_.next();
      if (b < 0) return false;
      *code = ((held_ & 0x0Fu) << 8) | static_cast<unsigned>(b);
      return true;
    }
    int b0 = bytes_.next();
    if (b0 < 0) return false;
    int b1 = bytes_.next();
    if (b1 < 0) return false;
    held_ = static_cast<unsigned>(b1);
    half_ = true;
    *code = (static_cast<unsigned>(b0) << 4) | (held_ >> 4);
    return true;
  }
  bool failed() const { return bytes_.failed(); }

 private:
  InputBytes bytes_;
  unsigned held_ = 0;
  bool half_ = false;
};


template <typename Stage>
DecodeResult decode_hashed_codes(bool fast, TwelveBitReader& codes, Stage& stage) {
  auto table = std::make_unique<HashedTable>(fast);
  std::uint8_t stack[HASHED_TABLE + 1];
  unsigned code = 0;
  if (!codes.read(&code)) return DECODE_OK;  // nothing at all
  const HashedTable& t = *table;
  if (!t[code].used || t[code].predecessor != NO_PREDECESSOR) return DECODE_BAD_DATA;
  std::uint8_t first = t[code].follower;
  unsigned old_code = code;
  if (!stage.put(first)) return DECODE_OK;
  unsigned free_codes = HASHED_TABLE - 256;
  while (codes.read(&code)) {
    unsigned in_code = code;
    std::size_t depth = 0;
    if (!t[code].used) {
      // The string being defined by this very step: the one before and
      // its own first byte.
      stack[depth++] = first;
      code = old_code;
    }
    while (t[code].predecessor != NO_PREDECESSOR) {
      if (depth == HASHED_TABLE) return DECODE_BAD_DATA;
      stack[depth++] = t[code].follower;
      code = t[code].predecessor;
    }
    first = t[code].follower;
    stack[depth++] = first;
    while (depth > 0)
      if (!stage.put(stack[--depth])) return DECODE_OK;
    if (free_codes > 0) {
      table->add(static_cast<std::uint16_t>(old_code), first);
      --free_codes;
    }
    old_code = in_code;
  }
  return DECODE_OK;
}

template <typename Stage>
DecodeResult decode_hashed(bool fast, ByteSource& in, Stage& stage, bool* read_failed) {
  TwelveBitReader codes(in);
  DecodeResult r = decode_hashed_codes(fast, codes, stage);
  *read_failed = codes.failed();
  return r;
}

// ---- Methods 8, 9 ----

constexpr unsigned CLEAR_CODE = 256;
constexpr unsigned FIRST_FREE = 257;
constexpr unsigned INITIAL_BITS = 9;

// Codes of n bits, low bit first, read the way compress reads them: in
// groups of n bytes (eight codes); a change of width, and a clear code,
// drop the rest of the current group.
class GroupedCodeReader {
 public:
  GroupedCodeReader(ByteSource& source, unsigned max_bits)
      : bytes_(source), max_bits_(max_bits), max_max_code_(1u << max_bits) {}

  // The next code, or -1 at the end of the data. free_entry is the next
  // table entry the decoder will make.
  int read(unsigned free_entry) {
    if (clear_ || offset_ >= size_ || free_entry > max_code_) {
      if (free_entry > max_code_) {
        ++bits_;
        max_code_ = bits_ == max_bits_ ? max_max_code_ : (1u << bits_) - 1;
      }
      if (clear_) {
        bits_ = INITIAL_BITS;
        max_code_ = (1u << bits_) - 1;
        clear_ = false;
      }
      unsigned got = 0;
      while (got < bits_) {
        int b = bytes_.next();
        if (b < 0) break;
        group_[got++] = static_cast<std::uint8_t>(b);
      }
      if (got == 0) return -1;
      std::memset(group_ + got, 0, sizeof group_ - got);
      offset_ = 0;
      // Only whole codes count.
      size_ = got * 8 < bits_ - 1 ? 0 : got * 8 - (bits_ - 1);
      if (offset_ >= size_) return -1;
    }
    unsigned byte = offset_ >> 3;
    std::uint32_t window = group_[byte] | (std::uint32_t(group_[byte + 1]) << 8) | (std::uint32_t(group_[byte + 2]) << 16);
    unsigned code = (window >> (offset_ & 7)) & ((1u << bits_) - 1);
    offset_ += bits_;
    return static_cast<int>(code);
  }
  void clear() { clear_ = true; }
  bool failed() const { return bytes_.failed(); }

 private:
  InputBytes bytes_;
  unsigned max_bits_;
  unsigned max_max_code_;
  unsigned bits_ = INITIAL_BITS;
  unsigned max_code_ = (1u << INITIAL_BITS) - 1;
  bool clear_ = false;
  std::uint8_t group_[16 + 3] = {};
  unsigned offset_ = 0, size_ = 0;
};

struct DynamicTable {
  std::uint16_t prefix[8192];
  std::uint8_t suffix[8192];
  std::uint16_t length[8192];
};

template <typename Stage>
DecodeResult decode_dynamic(unsigned max_bits, ByteSource& in, Stage& stage, bool* read_failed) {
  GroupedCodeReader codes(in, max_bits);
  auto table = std::make_unique<DynamicTable>();
  DynamicTable& t = *table;
  for (unsigned c = 0; c < 256; ++c) {
    t.prefix[c] = 0;
    t.suffix[c] = static_cast<std::uint8_t>(c);
    t.length[c] = 1;
  }
  const unsigned max_max_code = 1u << max_bits;
  unsigned free_entry = FIRST_FREE;
  std::uint8_t string[8192 + 1];

  DecodeResult result = DECODE_OK;
  int code = codes.read(free_entry);
  if (code < 0) {
    *read_failed = codes.failed();
    return DECODE_OK;
  }
  if (code >= 256) {
    *read_failed = codes.failed();
    return DECODE_BAD_DATA;
  }
  unsigned old_code = static_cast<unsigned>(code);
  std::uint8_t last_first = static_cast<std::uint8_t>(code);
  if (!stage.put(last_first)) {
    *read_failed = codes.failed();
    return DECODE_OK;
  }
  for (;;) {
    code = codes.read(free_entry);
    if (code < 0) break;
    if (static_cast<unsigned>(code) == CLEAR_CODE) {
      codes.clear();
      free_entry = FIRST_FREE - 1;
      code = codes.read(free_entry);
      if (code < 0) break;
    }
    unsigned in_code = static_cast<unsigned>(code);
    unsigned c = in_code;
    std::size_t length;
    if (c >= free_entry) {
      if (c > free_entry) {
        result = DECODE_BAD_DATA;
        break;
      }
      // The string this step defines: the one before and its first byte.
      length = t.length[old_code] + 1u;
      if (length > sizeof string) {
        result = DECODE_BAD_DATA;
        break;
      }
      string[length - 1] = last_first;
      c = old_code;
      --length;
    } else {
      length = t.length[c];
      if (length > sizeof string) {
        result = DECODE_BAD_DATA;
        break;
      }
    }
    // The chain from c holds length bytes in a sound stream; after a clear
    // a damaged one can reach entries redefined since, whose chains are
    // longer, shorter or circular, so the walk stays inside the buffer and
    // must end exactly at its start.
    std::uint8_t* p = string + length;
    while (c >= 256 && p > string + 1) {
      *--p = t.suffix[c];
      c = t.prefix[c];
    }
    if (c >= 256 || p != string + 1) {
      result = DECODE_BAD_DATA;
      break;
    }
    *--p = static_cast<std::uint8_t>(c);
    if (static_cast<unsigned>(code) >= free_entry) ++length;
    last_first = string[0];
    if (!stage.write(string, length)) break;
    if (free_entry < max_max_code) {
      t.prefix[free_entry] = static_cast<std::uint16_t>(old_code);
      t.suffix[free_entry] = last_first;
      t.length[free_entry] = static_cast<std::uint16_t>(t.length[old_code] + 1u);
      ++free_entry;
    }
    old_code = in_code;
  }
  *read_failed = codes.failed();
  return result;
}

}  // namespace

DecodeResult arc_decode_crunched_hashed(int method, ByteSource& in, ByteSink& out, std::uint64_t size) {
  BoundedOutput output(out, size);
  bool fast = method == 7;
  bool failed = false;
  if (method == 5) {
    DirectStage direct{output};
    DecodeResult r = decode_hashed(fast, in, direct, &failed);
    return output.finish(r, failed);
  }
  Rle90Stage rle(output);
  DecodeResult r = decode_hashed(fast, in, rle, &failed);
  return output.finish(rle.result(r), failed);
}

DecodeResult arc_decode_crunched(ByteSource& in, ByteSink& out, std::uint64_t size) {
  BoundedOutput output(out, size);
  Rle90Stage rle(output);
  std::uint8_t width = 0;
  std::ptrdiff_t n = in.read(&width, 1);
  if (n < 0) return output.finish(DECODE_OK, true);
  if (n == 0) return output.finish(DECODE_OK, false);
  if (width != 12) return output.finish(DECODE_BAD_DATA, false);
  bool failed = false;
  DecodeResult r = decode_dynamic(12, in, rle, &failed);
  return output.finish(rle.result(r), failed);
}

DecodeResult arc_decode_squashed(ByteSource& in, ByteSink& out, std::uint64_t size) {
  BoundedOutput output(out, size);
  DirectStage direct{output};
  bool failed = false;
  DecodeResult r = decode_dynamic(13, in, direct, &failed);
  return output.finish(r, failed);
}

}  // namespace koldar
