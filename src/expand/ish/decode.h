// ISH text, line by line: the four line codecs (jis7, jis8, shift_jis,
// non-kana), the line and file CRC, the header and the repair of a block
// from its two parity lines.
//
// Every line of ISH text decodes to L bytes: byte 0 is the line's number in
// its block (0 in a header), bytes 1..L-3 carry data, bytes L-2 and L-1 the
// line's CRC, high byte first. The symbols of a line carry the bits of
// those bytes least significant bit first.
#ifndef KOLDAR_EXPAND_ISH_DECODE_H_
#define KOLDAR_EXPAND_ISH_DECODE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace koldar {

enum IshMode : int { ISH_JIS7 = 0, ISH_JIS8 = 1, ISH_SJIS = 2, ISH_NONKANA = 3 };

struct IshModeInfo {
  const char* name;        // "jis7", "jis8", "shift_jis", "non-kana"
  std::uint8_t byte;       // header byte 10
  std::uint8_t ibyte;      // header byte 11, the mode's number
  int line_bytes;          // L, bytes a line decodes to
  int text_length;         // bytes of the line's text
};
const IshModeInfo& ish_mode_info(IshMode mode);

constexpr int ISH_MAX_LINE_BYTES = 73;   // L of shift_jis
constexpr int ISH_MAX_TEXT_LENGTH = 79;  // jis8 and non-kana text
constexpr int ISH_HEADER_BYTES = 67;     // header payload kept: bytes 0..L-3 of a jis8 header

// The alphabets: the byte of each symbol value.
namespace ish_alphabet {
template <std::size_t N>
struct Table {
  std::array<std::uint8_t, N> bytes{};
  std::size_t count = 0;
  constexpr void add(int from, int to) {
    for (int c = from; c <= to; ++c) bytes[count++] = static_cast<std::uint8_t>(c);
  }
};
constexpr Table<91> make_j7() {
  Table<91> t;
  for (int c = 0x21; c <= 0x7E; ++c)
    if (c != 0x23 && c != 0x2E && c != 0x60) t.add(c, c);
  return t;
}
constexpr Table<128> make_j8() {
  Table<128> t;
  for (int c : {0x23, 0x25, 0x26, 0x27, 0x29, 0x2B, 0x2C, 0x3F, 0x2F, 0x32}) t.add(c, c);
  t.add(0x34, 0x3E);
  t.add(0x41, 0x49);
  for (int c : {0x4B, 0x4C, 0x4E, 0x4F, 0x52}) t.add(c, c);
  t.add(0x54, 0x5E);
  t.add(0x61, 0x6E);
  t.add(0x70, 0x76);
  for (int c : {0x78, 0x79, 0x7A, 0x7C}) t.add(c, c);
  t.add(0xA1, 0xAC);
  t.add(0xAE, 0xB2);
  t.add(0xB4, 0xBE);
  t.add(0xC0, 0xCC);
  t.add(0xCE, 0xD2);
  t.add(0xD4, 0xDE);
  return t;
}
// Shift-JIS symbols after a byte that is not a lead byte.
constexpr Table<182> make_sj1() {
  Table<182> t;
  t.add(0x40, 0x5F);
  t.add(0x61, 0x7E);
  t.add(0x27, 0x2F);
  t.add(0x89, 0x97);
  t.add(0x30, 0x30);
  t.add(0x99, 0x9F);
  t.add(0xA1, 0xE9);
  t.add(0x31, 0x3F);
  return t;
}
// Shift-JIS symbols right after a lead byte.
constexpr Table<182> make_sj2() {
  Table<182> t;
  t.add(0x40, 0x5F);
  t.add(0x61, 0x7E);
  t.add(0x80, 0x9F);
  t.add(0xA1, 0xF8);
  return t;
}
// J7 followed by the 32 lead bytes of the rows of kanji (non-kana mode).
constexpr Table<123> make_njx() {
  Table<123> t;
  Table<91> j7 = make_j7();
  for (std::size_t i = 0; i < j7.count; ++i) t.add(j7.bytes[i], j7.bytes[i]);
  t.add(0x89, 0x97);
  t.add(0x99, 0x9F);
  t.add(0xE0, 0xE9);
  return t;
}
inline constexpr Table<91> J7 = make_j7();
inline constexpr Table<128> J8 = make_j8();
inline constexpr Table<182> SJ1 = make_sj1();
inline constexpr Table<182> SJ2 = make_sj2();
inline constexpr Table<123> NJX = make_njx();
static_assert(J7.count == 91 && J8.count == 128 && SJ1.count == 182 && SJ2.count == 182 && NJX.count == 123);
}  // namespace ish_alphabet

// A lead byte of shift_jis text: the symbol after it is read from SJ2.
constexpr bool ish_is_lead(std::uint8_t c) { return (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xE9); }

// Decodes one line of text (control bytes already removed) in a mode into
// out[ish_mode_info(mode).line_bytes]. False when the text is not a line of
// that mode: its length, a byte outside the alphabet, a value out of range.
// The line's CRC is not looked at.
bool ish_decode_line(IshMode mode, const std::uint8_t* text, std::size_t length, std::uint8_t* out);

// The CRC of ISH (polynomial 0x1021 high bit first, initial 0xFFFF): the
// raw register. A line is intact when the register over all its L bytes
// is 0x1D0F; the CRC stored in a line or after a file is the complement
// of the register over the bytes before it.
std::uint16_t ish_crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t count);
constexpr std::uint16_t ISH_CRC_INIT = 0xFFFF;
constexpr std::uint16_t ISH_CRC_RESIDUE = 0x1D0F;
inline bool ish_line_intact(const std::uint8_t* bytes, int line_bytes) {
  return ish_crc16(ISH_CRC_INIT, bytes, static_cast<std::size_t>(line_bytes)) == ISH_CRC_RESIDUE;
}

// A header line: text beginning with "!" decodes as a jis7 line, with "#"
// as a jis8 line; it is a header when its CRC is right and byte 0 is 0.
// payload receives bytes 0..L-3, zero-padded to ISH_HEADER_BYTES.
bool ish_decode_header_line(const std::uint8_t* text, std::size_t length,
                            std::array<std::uint8_t, ISH_HEADER_BYTES>* payload);

struct IshHeader {
  std::array<std::uint8_t, ISH_HEADER_BYTES> raw{};
  bool mode_known = false;   // bytes 6..11 are one of the four modes
  IshMode mode = ISH_JIS7;
  std::uint8_t volume = 0;   // 0: a single file; 1..n: a volume of a set
  std::uint32_t size = 0;    // of the whole file
  std::uint16_t line = 0, block = 0;
  std::uint8_t byte = 0, ibyte = 0;
  std::string name;          // "NAME.EXT" as stored (Shift-JIS, case kept)
  std::uint8_t os = 0, tstamp = 0;
  std::uint32_t time = 0;    // bytes 27..30: DOS time word, then DOS date word
  std::uint16_t file_crc16 = 0;  // of the whole file (sets)
  std::uint32_t file_crc32 = 0;  // of the whole file (sets)
  std::uint32_t volume_size = 0; // bytes per volume (sets)
  std::uint16_t volume_crc16 = 0;

  std::uint16_t dos_time() const { return static_cast<std::uint16_t>(time & 0xFFFF); }
  std::uint16_t dos_date() const { return static_cast<std::uint16_t>(time >> 16); }
  // A stamp is given (tstamp bit 0) and is a valid DOS date and time.
  bool has_stamp() const;
  // Volumes in the set: 0 when the set's fields do not make one.
  std::uint32_t volume_count() const;
  // The bytes [volume_begin, volume_end) of the file that this volume holds.
  std::uint64_t volume_begin() const;
  std::uint64_t volume_end() const;
};

// Reads the fields of a header payload.
IshHeader ish_parse_header(const std::array<std::uint8_t, ISH_HEADER_BYTES>& payload);

// A block being put back together: every line of it by its number
// (1..L), present or not. Rows 1..N (N = L-2) are the data lines and the
// vertical parity line, each taken as its bytes 0..N-1; line L is the
// diagonal parity line.
struct IshBlock {
  int line_bytes = 0;  // L
  std::uint8_t lines[ISH_MAX_LINE_BYTES + 1][ISH_MAX_LINE_BYTES] = {};
  bool present[ISH_MAX_LINE_BYTES + 1] = {};

  void reset(int l) {
    line_bytes = l;
    for (bool& p : present) p = false;
  }
};

struct IshRepair {
  bool ok = false;
  int repaired = 0;        // data lines rebuilt
  int missing[ISH_MAX_LINE_BYTES + 1] = {};  // numbers of the missing rows (data and vertical)
  int missing_count = 0;
  bool diagonal_missing = false;
  bool parity_mismatch = false;  // rebuilt, but the parity lines disagree with the data
};

// Rebuilds the missing data lines of a block with data_lines data lines
// (1..L-3; rows past data_lines in a short last block count as rows of
// their number and zeros). Up to two missing rows can be rebuilt when the
// diagonal line is there, one without it.
IshRepair ish_repair_block(IshBlock& block, int data_lines);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_ISH_DECODE_H_
