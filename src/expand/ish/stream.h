// ISH text as lines, and one encoded stream put back together from its
// lines: blocks of data lines closed by two parity lines, repaired where
// lines are missing, written out block by block and checked at the end.
#ifndef KOLDAR_EXPAND_ISH_STREAM_H_
#define KOLDAR_EXPAND_ISH_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expand/codec/archive_input.h"
#include "expand/codec/codec.h"
#include "expand/ish/decode.h"

namespace koldar {

// The lines of [begin, end) of a text: lines end with LF, CR LF or a CR
// alone (the texts of old Macintosh systems); every byte below 0x20 and
// 0x7F is dropped (ESC, TAB, a final ^Z), and so are blanks at the end.
// A line longer than ISH_TEXT_LINE_LIMIT bytes after that is no ISH line;
// it is handed out cut there, marked too_long().
constexpr std::size_t ISH_TEXT_LINE_LIMIT = 160;

class IshLineReader {
 public:
  IshLineReader(ArchiveInput& input, std::uint64_t begin, std::uint64_t end);
  // Moves to the next line; false at the end of the range or when the input
  // cannot be read (failed()).
  bool next();
  // The line's bytes, valid until the next call.
  const std::uint8_t* text() const { return text_; }
  std::size_t length() const { return length_; }
  bool too_long() const { return too_long_; }
  // Hand out only lines that may be headers (first byte "!" or "#"): other
  // lines are passed over without being looked at, marked skipped().
  void set_headers_only(bool on) { headers_only_ = on; }
  bool skipped() const { return skipped_; }
  std::uint64_t offset() const { return line_offset_; }    // of the line's first byte
  std::uint64_t end_offset() const { return position_; }   // just past its LF
  bool failed() const { return failed_; }

 private:
  bool fill();

  ArchiveInput& input_;
  std::uint64_t next_fetch_;
  std::uint64_t end_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0, stop_ = 0;
  std::uint64_t position_;  // file offset of buffer_[start_]
  std::uint8_t line_[ISH_TEXT_LINE_LIMIT + 1];
  const std::uint8_t* text_ = line_;
  std::size_t length_ = 0;
  bool too_long_ = false;
  bool headers_only_ = false;
  bool skipped_ = false;
  std::uint64_t line_offset_ = 0;
  bool failed_ = false;
};

// One stream of an encoded file or volume: part_size bytes of the file,
// their CRC (2 bytes, high first), zeros to the end of the last line;
// blocks of up to D = L-3 data lines, each followed by the vertical and the
// diagonal parity line. Lines are handed over in the order of the text;
// the bytes of the part go to the sink block by block.
class IshStreamDecoder {
 public:
  enum State : int { RUNNING = 0, DONE = 1, FAILED = 2 };

  IshStreamDecoder(IshMode mode, std::uint64_t part_size, ByteSink* sink);

  // A line of the stream's mode whose CRC is right (L bytes). Lines with a
  // number no block of this stream can hold are ignored, and so is a line
  // the block being filled already holds, again.
  void add_line(const std::uint8_t* bytes);
  // The text of the stream ends: the last block open is closed, and the
  // stream must be complete.
  void finish();

  State state() const { return state_; }
  // For FAILED: why, a short English text.
  const std::string& why() const { return why_; }
  // FAILED because the sink refused a write.
  bool sink_refused() const { return sink_refused_; }
  // For DONE: the CRC of the part's bytes (the complement of the register),
  // which matched the CRC in the stream.
  std::uint16_t crc() const { return static_cast<std::uint16_t>(~crc_); }
  int repaired_lines() const { return repaired_lines_; }
  std::uint64_t blocks() const { return total_blocks_; }

 private:
  int data_lines_of(std::uint64_t block) const;
  void close_block();
  void emit(const std::uint8_t* data, std::size_t count);
  bool flush();
  void fail(std::string why);

  int l_, n_, d_;
  std::uint64_t part_size_;
  ByteSink* sink_;
  std::uint64_t total_lines_;
  std::uint64_t total_blocks_;
  std::uint64_t block_ = 0;     // index of the block being filled
  bool open_ = false;           // the block has a line
  int last_number_ = 0;
  bool any_line_ = false;
  IshBlock lines_;
  std::uint64_t position_ = 0;  // of the next byte of the stream
  std::uint16_t crc_ = ISH_CRC_INIT;
  std::uint8_t stored_crc_[2] = {0, 0};
  std::vector<std::uint8_t> out_;
  State state_ = RUNNING;
  std::string why_;
  bool sink_refused_ = false;
  int repaired_lines_ = 0;
};

// Hands the lines of [begin, end) of a text that decode in the mode and
// pass their CRC to the decoder, until it is done or has failed; then
// finishes it. False when the input could not be read.
bool ish_decode_lines(ArchiveInput& input, std::uint64_t begin, std::uint64_t end, IshMode mode,
                      IshStreamDecoder& decoder);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_ISH_STREAM_H_
