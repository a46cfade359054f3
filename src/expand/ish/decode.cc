#include "expand/ish/decode.h"

#include <cstring>

#include "base/little_endian.h"
#include "platform/dos.h"

namespace koldar {

namespace {

constexpr IshModeInfo MODES[] = {
    {"jis7", 16, 13, 63, 78},
    {"jis8", 8, 8, 69, 79},
    {"shift_jis", 16, 15, 73, 78},
    {"non-kana", 16, 14, 69, 79},
};

constexpr std::uint8_t NONE = 0xFF;

// Byte -> symbol value, NONE for a byte outside the alphabet.
template <std::size_t N>
constexpr std::array<std::uint8_t, 256> inverse(const ish_alphabet::Table<N>& table) {
  std::array<std::uint8_t, 256> values{};
  for (std::uint8_t& v : values) v = NONE;
  for (std::size_t i = 0; i < table.count; ++i) values[table.bytes[i]] = static_cast<std::uint8_t>(i);
  return values;
}

constexpr std::array<std::uint8_t, 256> J7_VALUE = inverse(ish_alphabet::J7);
constexpr std::array<std::uint8_t, 256> J8_VALUE = inverse(ish_alphabet::J8);
constexpr std::array<std::uint8_t, 256> SJ1_VALUE = inverse(ish_alphabet::SJ1);
constexpr std::array<std::uint8_t, 256> SJ2_VALUE = inverse(ish_alphabet::SJ2);
constexpr std::array<std::uint8_t, 256> NJX_VALUE = inverse(ish_alphabet::NJX);

// CRC_TABLES[k][x]: the register after the byte x and then k zero bytes,
// from a register of 0; eight bytes are then taken at a time.
constexpr std::array<std::array<std::uint16_t, 256>, 8> make_crc_tables() {
  std::array<std::array<std::uint16_t, 256>, 8> tables{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    tables[0][i] = crc;
  }
  for (int k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t previous = tables[k - 1][i];
      tables[k][i] = static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
    }
  return tables;
}
constexpr std::array<std::array<std::uint16_t, 256>, 8> CRC_TABLES = make_crc_tables();

// Collects the bits of a line, least significant first, four bytes at a
// time; finish() hands out exactly `limit` bytes, dropping the bits past
// them.
class BitPacker {
 public:
  BitPacker(std::uint8_t* out, int limit) : out_(out), limit_(limit) {}
  void put(std::uint32_t value, int bits) {  // bits <= 32
    acc_ |= static_cast<std::uint64_t>(value) << count_;
    count_ += bits;
    if (count_ >= 32) {
      if (done_ + 4 <= sizeof buffer_) {
        std::uint32_t word = static_cast<std::uint32_t>(acc_);
        for (int i = 0; i < 4; ++i) buffer_[done_ + i] = static_cast<std::uint8_t>(word >> (8 * i));
      }
      done_ += 4;
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  // False when fewer than `limit` bytes were put.
  bool finish() {
    while (count_ >= 8 && done_ < sizeof buffer_) {
      buffer_[done_++] = static_cast<std::uint8_t>(acc_);
      acc_ >>= 8;
      count_ -= 8;
    }
    if (done_ < static_cast<std::size_t>(limit_) || done_ > sizeof buffer_) return false;
    std::memcpy(out_, buffer_, static_cast<std::size_t>(limit_));
    return true;
  }

 private:
  std::uint8_t* out_;
  int limit_;
  std::uint8_t buffer_[ISH_MAX_LINE_BYTES + 23];  // the longest line's bits, rounded up to words
  std::size_t done_ = 0;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

bool decode_jis7(const std::uint8_t* text, std::uint8_t* out) {
  BitPacker bits(out, 63);
  for (int i = 0; i < 4; ++i) {
    std::uint8_t v = J7_VALUE[text[i]];
    if (v >= 64) return false;  // NONE too
    bits.put(v, 6);
  }
  for (int i = 4; i < 78; i += 2) {
    std::uint8_t a = J7_VALUE[text[i]], b = J7_VALUE[text[i + 1]];
    if (a == NONE || b == NONE) return false;
    std::uint32_t v = a * 91u + b;
    if (v > 0x1FFF) return false;
    bits.put(v, 13);
  }
  return bits.finish();
}

bool decode_jis8(const std::uint8_t* text, std::uint8_t* out) {
  BitPacker bits(out, 69);
  for (int i = 0; i < 79; ++i) {
    std::uint8_t v = J8_VALUE[text[i]];
    if (v == NONE) return false;
    bits.put(v, 7);
  }
  return bits.finish();
}

// shift_jis symbols through the two states: SJIS_STEP[state][byte] is the
// symbol's value (NONE outside the alphabet) and, above it, the next state
// (1 after a lead byte, whose trail byte is read from SJ2).
constexpr std::array<std::array<std::uint16_t, 256>, 2> make_sjis_step() {
  std::array<std::array<std::uint16_t, 256>, 2> step{};
  for (int c = 0; c < 256; ++c) {
    const std::uint8_t b = static_cast<std::uint8_t>(c);
    step[0][c] = static_cast<std::uint16_t>(SJ1_VALUE[c] | (ish_is_lead(b) ? 0x100 : 0));
    step[1][c] = SJ2_VALUE[c];
  }
  return step;
}
constexpr std::array<std::array<std::uint16_t, 256>, 2> SJIS_STEP = make_sjis_step();

bool decode_sjis(const std::uint8_t* text, std::uint8_t* out) {
  BitPacker bits(out, 73);
  std::uint8_t first = J8_VALUE[text[0]];
  if (first == NONE) return false;
  bits.put(first, 7);
  unsigned state = 0;  // 1: the previous byte was a lead byte
  bool bad = false;
  int i = 1;
  for (int pair = 0; pair < 38; ++pair, i += 2) {
    const std::uint16_t a = SJIS_STEP[state][text[i]];
    state = a >> 8;
    const std::uint16_t b = SJIS_STEP[state][text[i + 1]];
    state = b >> 8;
    // A NONE in a gives a value past 15 bits too.
    const std::uint32_t v = (a & 0xFFu) * 182u + (b & 0xFFu);
    bad |= (b & 0xFF) == NONE || v > 0x7FFF;
    bits.put(v & 0x7FFF, 15);
  }
  if (bad) return false;
  std::uint8_t c = text[i];
  std::uint8_t last;
  if (state != 0) {
    last = SJ2_VALUE[c];
  } else {
    // The encoder moves a lead byte at the end of the line up by 0x40.
    if (c >= 0xC9 && c <= 0xDF) c = static_cast<std::uint8_t>(c - 0x40);
    last = SJ1_VALUE[c];
  }
  if (last >= 128) return false;
  bits.put(last, 7);
  return bits.finish();
}

bool decode_nonkana(const std::uint8_t* text, std::uint8_t* out) {
  constexpr int LENGTH = 79;
  BitPacker bits(out, 69);
  std::uint8_t first = J7_VALUE[text[0]];
  if (first == NONE) return false;
  bits.put(first, 8);
  int i = 1;
  int m = 75;
  while (m >= 0) {
    if (i + 2 > LENGTH) return false;
    std::uint8_t c1 = NJX_VALUE[text[i]];
    if (c1 == NONE) return false;
    if (c1 < 91) {
      std::uint8_t c2 = NJX_VALUE[text[i + 1]];
      if (c2 == NONE) return false;
      bits.put(c1 * 123u + c2, 14);
      i += 2;
      m -= 2;
      if (c2 >= 91) {  // a lead byte: a trail byte follows with 7 bits
        if (i >= LENGTH) return false;
        std::uint8_t t = SJ2_VALUE[text[i]];
        if (t >= 128) return false;
        bits.put(t, 7);
        ++i;
        --m;
      }
    } else {
      std::uint8_t c2 = SJ2_VALUE[text[i + 1]];
      if (c2 == NONE) return false;
      std::uint32_t v = (c1 - 91u) * 182u + c2 + 11193u;
      if (v > 0x3FFF) return false;
      bits.put(v, 14);
      i += 2;
      m -= 2;
    }
  }
  if (m == -2) {
    if (i + 1 > LENGTH) return false;
    std::uint8_t v = J7_VALUE[text[i]];
    if (v >= 64) return false;
    bits.put(v, 6);
    i += 1;
  } else if (m == -1) {
    if (i + 2 > LENGTH) return false;
    std::uint8_t a = J7_VALUE[text[i]], b = J7_VALUE[text[i + 1]];
    if (a == NONE || b == NONE) return false;
    std::uint32_t v = a * 91u + b;
    if (v > 0x1FFF) return false;
    bits.put(v, 13);
    i += 2;
  }
  return i == LENGTH && bits.finish();
}

using little_endian::get16;
using little_endian::get32;
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

const IshModeInfo& ish_mode_info(IshMode mode) { return MODES[mode]; }

bool ish_decode_line(IshMode mode, const std::uint8_t* text, std::size_t length, std::uint8_t* out) {
  if (length != static_cast<std::size_t>(MODES[mode].text_length)) return false;
  switch (mode) {
    case ISH_JIS7: return decode_jis7(text, out);
    case ISH_JIS8: return decode_jis8(text, out);
    case ISH_SJIS: return decode_sjis(text, out);
    case ISH_NONKANA: return decode_nonkana(text, out);
  }
  return false;
}

std::uint16_t ish_crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count) {
  const auto& t = CRC_TABLES;
  while (count >= 8) {
    crc = static_cast<std::uint16_t>(t[7][data[0] ^ (crc >> 8)] ^ t[6][data[1] ^ (crc & 0xFF)] ^ t[5][data[2]] ^
                                     t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]]);
    data += 8;
    count -= 8;
  }
  for (std::size_t i = 0; i < count; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

bool ish_decode_header_line(const std::uint8_t* text, std::size_t length,
                            std::array<std::uint8_t, ISH_HEADER_BYTES>* payload) {
  if (length == 0) return false;
  IshMode mode;
  if (text[0] == '!')
    mode = ISH_JIS7;
  else if (text[0] == '#')
    mode = ISH_JIS8;
  else
    return false;
  std::uint8_t bytes[ISH_MAX_LINE_BYTES];
  if (!ish_decode_line(mode, text, length, bytes)) return false;
  int l = MODES[mode].line_bytes;
  if (bytes[0] != 0 || !ish_line_intact(bytes, l)) return false;
  payload->fill(0);
  std::memcpy(payload->data(), bytes, static_cast<std::size_t>(l - 2));
  return true;
}

bool IshHeader::has_stamp() const {
  if ((tstamp & 1) == 0) return false;
  return dos_stamp_is_date(dos_time(), dos_date());
}

std::uint32_t IshHeader::volume_count() const {
  if (volume_size == 0 || size == 0) return 0;
  std::uint64_t count = (static_cast<std::uint64_t>(size) + volume_size - 1) / volume_size;
  return count > 255 ? 0 : static_cast<std::uint32_t>(count);
}

std::uint64_t IshHeader::volume_begin() const {
  return volume == 0 ? 0 : static_cast<std::uint64_t>(volume_size) * (volume - 1u);
}

std::uint64_t IshHeader::volume_end() const {
  if (volume == 0) return size;
  std::uint64_t end = static_cast<std::uint64_t>(volume_size) * volume;
  return end < size ? end : size;
}

IshHeader ish_parse_header(const std::array<std::uint8_t, ISH_HEADER_BYTES>& payload) {
  IshHeader h;
  h.raw = payload;
  const std::uint8_t* p = payload.data();
  h.volume = p[1];
  h.size = get32(p + 2);
  h.line = get16(p + 6);
  h.block = get16(p + 8);
  h.byte = p[10];
  h.ibyte = p[11];
  for (int m = ISH_JIS7; m <= ISH_NONKANA; ++m) {
    const IshModeInfo& info = MODES[m];
    if (h.byte == info.byte && h.ibyte == info.ibyte && h.line == info.line_bytes && h.block == info.line_bytes - 1) {
      h.mode_known = true;
      h.mode = static_cast<IshMode>(m);
    }
  }
  // The name in the form of a file control block: 8 bytes of name and 3 of
  // extension, each padded with blanks. A Shift-JIS trail byte is never a
  // blank, so the padding ends at the first one.
  auto field = [p](int from, int count) {
    std::string text;
    for (int i = from; i < from + count && p[i] != ' ' && p[i] != 0; ++i) text += static_cast<char>(p[i]);
    return text;
  };
  h.name = field(12, 8);
  std::string extension = field(20, 3);
  if (!h.name.empty() && !extension.empty()) h.name += "." + extension;
  h.os = p[24];
  h.tstamp = p[26];
  // One 32-bit number, (date << 16) | time: the time word comes first. The
  // encoders that write a stamp all put it so, and stamps read this way
  // fit the dates of the files; the one description that names the date
  // word first comes from an encoder that never writes a stamp.
  h.time = get32(p + 27);
  h.file_crc16 = be16(p + 34);
  h.file_crc32 = get32(p + 36);
  h.volume_size = get32(p + 40);
  h.volume_crc16 = be16(p + 44);
  return h;
}

IshRepair ish_repair_block(IshBlock& block, int data_lines) {
  IshRepair result;
  const int l = block.line_bytes;
  const int n = l - 2;  // rows and columns of the square
  const int d = l - 3;  // data lines of a full block
  // Rows a short last block does not send: their number and zeros.
  for (int r = data_lines + 1; r <= d; ++r) {
    std::memset(block.lines[r], 0, static_cast<std::size_t>(n));
    block.lines[r][0] = static_cast<std::uint8_t>(r);
    block.present[r] = true;
  }
  int rows[2] = {0, 0};
  for (int r = 1; r <= n; ++r) {
    if (block.present[r]) continue;
    if (result.missing_count < ISH_MAX_LINE_BYTES + 1) result.missing[result.missing_count] = r;
    if (result.missing_count < 2) rows[result.missing_count] = r;
    ++result.missing_count;
  }
  const bool diagonal = block.present[l];
  result.diagonal_missing = !diagonal;
  if (result.missing_count == 0 || (result.missing_count == 1 && rows[0] == n)) {
    result.ok = true;
    return result;
  }
  if (result.missing_count > 2 || (result.missing_count == 2 && !diagonal)) return result;

  // Sums of the known cells of every column and every diagonal; diagonal t
  // holds the cells (r, (t + r - 1) mod n).
  std::uint8_t column_sum[ISH_MAX_LINE_BYTES] = {};
  std::uint8_t diagonal_sum[ISH_MAX_LINE_BYTES] = {};
  bool known[2][ISH_MAX_LINE_BYTES] = {};
  for (int k = 0; k < result.missing_count; ++k) {
    // Column 0 is the line number, which a missing line has all the same.
    std::memset(block.lines[rows[k]], 0, static_cast<std::size_t>(n));
    block.lines[rows[k]][0] = static_cast<std::uint8_t>(rows[k]);
    known[k][0] = true;
  }
  for (int r = 1; r <= n; ++r) {
    int t = (n + 1 - r) % n;  // the diagonal of column 0
    for (int c = 0; c < n; ++c) {
      std::uint8_t v = block.lines[r][c];
      column_sum[c] = static_cast<std::uint8_t>(column_sum[c] + v);
      diagonal_sum[t] = static_cast<std::uint8_t>(diagonal_sum[t] + v);
      if (++t == n) t = 0;
    }
  }
  // What each diagonal must add up to: the diagonal line holds the negated
  // sums of diagonals 0..n-2; the last follows from the whole square,
  // whose columns add up to 0 but for column 0, the line numbers 1..n.
  std::uint8_t diagonal_target[ISH_MAX_LINE_BYTES] = {};
  if (diagonal) {
    std::uint8_t total = static_cast<std::uint8_t>(n * (n + 1) / 2);
    for (int t = 0; t < n - 1; ++t) {
      diagonal_target[t] = static_cast<std::uint8_t>(-block.lines[l][t + 1]);
      total = static_cast<std::uint8_t>(total + block.lines[l][t + 1]);
    }
    diagonal_target[n - 1] = total;
  }
  auto set_cell = [&](int k, int c, std::uint8_t v) {
    int r = rows[k];
    block.lines[r][c] = v;
    known[k][c] = true;
    column_sum[c] = static_cast<std::uint8_t>(column_sum[c] + v);
    int t = ((c - r + 1) % n + n) % n;
    diagonal_sum[t] = static_cast<std::uint8_t>(diagonal_sum[t] + v);
  };
  int unknown = result.missing_count * (n - 1);
  bool progress = true;
  while (unknown > 0 && progress) {
    progress = false;
    for (int c = 1; c < n; ++c) {
      int open = -1, count = 0;
      for (int k = 0; k < result.missing_count; ++k)
        if (!known[k][c]) open = k, ++count;
      if (count == 1) {
        set_cell(open, c, static_cast<std::uint8_t>(-column_sum[c]));
        --unknown;
        progress = true;
      }
    }
    if (!diagonal) continue;
    for (int t = 0; t < n; ++t) {
      int open = -1, open_c = 0, count = 0;
      for (int k = 0; k < result.missing_count; ++k) {
        int c = (t + rows[k] - 1) % n;
        if (!known[k][c]) open = k, open_c = c, ++count;
      }
      if (count == 1) {
        set_cell(open, open_c, static_cast<std::uint8_t>(diagonal_target[t] - diagonal_sum[t]));
        --unknown;
        progress = true;
      }
    }
  }
  if (unknown > 0) return result;
  for (int k = 0; k < result.missing_count; ++k) {
    block.present[rows[k]] = true;
    if (rows[k] != n) ++result.repaired;
  }
  // Every column and, with the diagonal line, every diagonal must now add
  // up: a line with a right CRC but wrong data would show here.
  for (int c = 1; c < n; ++c)
    if (column_sum[c] != 0) result.parity_mismatch = true;
  if (diagonal)
    for (int t = 0; t < n; ++t)
      if (diagonal_sum[t] != diagonal_target[t]) result.parity_mismatch = true;
  result.ok = !result.parity_mismatch;
  return result;
}

}  // namespace koldar
