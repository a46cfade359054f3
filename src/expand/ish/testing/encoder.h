// An ISH encoder for tests, benchmarks and fuzz targets: it writes the
// text the UNIX ish 2.01a5 writes (title line, the header three times,
// blocks of data lines with their two parity lines, a remark line every 50
// lines), in any of the four modes, as one file or as a multi-volume set.
// The lines come tagged by kind, block and number, so a test can remove or
// damage exactly the lines it means to.
#ifndef KOLDAR_EXPAND_ISH_TESTING_ENCODER_H_
#define KOLDAR_EXPAND_ISH_TESTING_ENCODER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expand/ish/decode.h"

namespace koldar::testing {

struct IshEncodeOptions {
  IshMode mode = ISH_JIS7;
  // jis8 data under a jis7 header, as the MS-DOS tools wrote it.
  bool jis7_header = false;
  // The 8.3 name written into the header (Shift-JIS bytes, case kept).
  std::string name = "file.bin";
  // The name in the title and remark lines; empty: name.
  std::string title_name;
  std::string os_text = "UNIX";
  std::string program_text = "UNIX Ver2.01a5";
  std::uint8_t os = 0x30;
  std::uint8_t tstamp = 3;       // 0x1F is written for a set
  std::uint32_t time = 0x5D942A36;  // DOS time word, then DOS date word
  std::int32_t dtime = 0;        // seconds west of UTC
  // 0: one file. Otherwise bytes per volume (ish itself takes k*D*D-2).
  std::uint32_t volume_size = 0;
};

struct IshLine {
  enum Kind : int { TITLE = 0, HEADER = 1, DATA = 2, REMARK = 3 };
  Kind kind = TITLE;
  std::uint64_t block = 0;  // DATA: 0 for the first block
  int number = 0;           // DATA: 1..L (N: vertical parity, L: diagonal parity)
  std::string text;
};

struct IshText {
  std::vector<IshLine> lines;
  // The text with each line ended by eol.
  std::string join(std::string_view eol = "\n") const;
  // The index in lines of a data line, or -1.
  int find(std::uint64_t block, int number) const;
};

// One text per volume; one text for a single file.
std::vector<IshText> ish_encode(std::string_view data, const IshEncodeOptions& options);
// Convenience: the single text of a file, joined with LF.
std::string ish_encode_text(std::string_view data, const IshEncodeOptions& options);

// One line: L bytes (ish_mode_info(mode).line_bytes) as text. In non-kana
// mode byte 0, the line number, must be below 91.
std::string ish_encode_line(IshMode mode, const std::uint8_t* bytes);
// Sets the CRC of a line (its last two bytes).
void ish_seal_line(std::uint8_t* bytes, int line_bytes);
// The decoded header of a file or volume, bytes 0..L-1 with its CRC.
std::vector<std::uint8_t> ish_header_bytes(const IshEncodeOptions& options, int line_bytes, std::uint8_t volume,
                                           std::uint32_t size, std::uint16_t file_crc16, std::uint32_t file_crc32,
                                           std::uint16_t volume_crc16);

}  // namespace koldar::testing

#endif  // KOLDAR_EXPAND_ISH_TESTING_ENCODER_H_
