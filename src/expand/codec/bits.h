// Pieces the sliding-window decoders share: a reader of bits that refills a
// 64-bit buffer from large input blocks, least significant bit of each byte
// first (ZIP) or most significant first (LZH), and an output window that
// keeps the dictionary of a sliding-window method and hands the unpacked
// bytes to the sink in large blocks, never past the member's size. Both can
// be kept and started anew for every member, so a decoder that lives across
// members allocates its buffers once.
#ifndef KOLDAR_EXPAND_CODEC_BITS_H_
#define KOLDAR_EXPAND_CODEC_BITS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "expand/codec/codec.h"

namespace koldar::codec_detail {

enum class BitOrder { LSB_FIRST, MSB_FIRST };

// The bits on hand: LSB_FIRST keeps the unread bits at the bottom of the
// buffer, the next bit lowest; MSB_FIRST keeps them at the top, the next
// bit highest. Either way a value of n bits is the next n bits in the
// order the format reads them: its first bit lowest (LSB_FIRST) or highest
// (MSB_FIRST). A plain value, so that a decoder's inner loop can keep it
// in registers (BitReader::cursor()).
template <BitOrder ORDER>
struct BitCursor {
  std::uint64_t bits = 0;
  unsigned count = 0;
  const std::uint8_t* next = nullptr;  // the first byte not yet in bits

  // At least 56 bits on hand, from the 8 bytes at next (which must be
  // there); count is never more than 63, so that the bytes taken are right.
  void refill_fast() {
    std::uint64_t word;
    std::memcpy(&word, next, 8);
    if constexpr (ORDER == BitOrder::LSB_FIRST) {
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      bits |= word << count;
    } else {
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      bits |= word >> count;
    }
    // The bits of the byte after the last whole one taken are those the
    // next refill puts in the same place.
    next += (63 - count) >> 3;
    count |= 56;
  }
  // The next n bits (n <= 32).
  std::uint32_t peek(unsigned n) const {
    if constexpr (ORDER == BitOrder::LSB_FIRST)
      return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
    else
      return static_cast<std::uint32_t>((bits >> 1) >> (63 - n));  // n == 0 gives 0
  }
  void skip(unsigned n) {
    if constexpr (ORDER == BitOrder::LSB_FIRST)
      bits >>= n;
    else
      bits <<= n;
    count -= n;
  }
  std::uint32_t take(unsigned n) {
    std::uint32_t value = peek(n);
    skip(n);
    return value;
  }
};

// The bits of a stream read from a ByteSource in large blocks.
template <BitOrder ORDER>
class BitReader {
 public:
  BitReader() : buffer_(BLOCK + 8) {}
  explicit BitReader(ByteSource& source) : BitReader() { start(source); }

  // Reads a new stream from source, keeping the buffer.
  void start(ByteSource& source) {
    source_ = &source;
    cursor_ = BitCursor<ORDER>{0, 0, buffer_.data()};
    end_ = buffer_.data();
    zero_bytes_ = 0;
    eof_ = error_ = false;
  }

  // Makes at least 56 bits available (and never more than 63). Past the end
  // of the data the reader supplies zero bits and counts them, so a decoder
  // runs on without a check per bit and asks overrun() at its boundaries.
  void refill() {
    if (end_ - cursor_.next >= 8)
      cursor_.refill_fast();
    else
      refill_slowly();
  }
  // The next n bits (n <= 32), after refill().
  std::uint32_t peek(unsigned n) const { return cursor_.peek(n); }
  void skip(unsigned n) { cursor_.skip(n); }
  std::uint32_t take(unsigned n) { return cursor_.take(n); }
  // Refills on its own: for n <= 32.
  std::uint32_t get(unsigned n) {
    if (cursor_.count < n) refill();
    return cursor_.take(n);
  }
  unsigned available() const { return cursor_.count; }

  // For an inner loop that keeps the bits in registers: a copy to work on
  // with refill_fast() while fast_input(copy) holds, handed back with
  // resume() before the reader is used again.
  BitCursor<ORDER> cursor() const { return cursor_; }
  bool fast_input(const BitCursor<ORDER>& cursor) const { return end_ - cursor.next >= 8; }
  void resume(const BitCursor<ORDER>& cursor) { cursor_ = cursor; }

  // True once bits past the end of the data have been consumed.
  bool overrun() const { return zero_bytes_ * 8 > cursor_.count; }
  bool read_error() const { return error_; }
  // The input was consumed far enough past its end that the decoder must
  // stop: the result to give then.
  DecodeResult end_result() const { return error_ ? DECODE_READ_ERROR : DECODE_TRUNCATED; }

 private:
  static constexpr std::size_t BLOCK = 1 << 16;

  // Near the end of the block: byte by byte, past the end zero bytes. It
  // stops at 63 bits at the most, as the fast path does: a fast refill with
  // nothing taken since must find fewer than 64.
  [[gnu::noinline]] void refill_slowly() {
    while (cursor_.count < 56) {
      if (cursor_.next == end_ && !fill()) {
        zero_bytes_ += 1;
        cursor_.count += 8;
        continue;
      }
      std::uint64_t byte = *cursor_.next++;
      if constexpr (ORDER == BitOrder::LSB_FIRST)
        cursor_.bits |= byte << cursor_.count;
      else
        cursor_.bits |= byte << (56 - cursor_.count);
      cursor_.count += 8;
    }
  }

  bool fill() {
    if (eof_) return false;
    // The unread tail stays in front so that the fast path keeps its 8 bytes.
    std::size_t keep = static_cast<std::size_t>(end_ - cursor_.next);
    std::memmove(buffer_.data(), cursor_.next, keep);
    cursor_.next = buffer_.data();
    std::size_t filled = keep;
    while (filled < BLOCK) {
      std::ptrdiff_t n = source_->read(buffer_.data() + filled, BLOCK - filled);
      if (n < 0) error_ = true;
      if (n <= 0) {
        eof_ = true;
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    end_ = buffer_.data() + filled;
    return filled > 0;
  }

  ByteSource* source_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  BitCursor<ORDER> cursor_;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t zero_bytes_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

using LsbBitReader = BitReader<BitOrder::LSB_FIRST>;
using MsbBitReader = BitReader<BitOrder::MSB_FIRST>;

// The unpacked bytes of one member: a dictionary of up to `history` bytes
// behind the current position and a large block that goes to the sink
// whenever it fills. Made for one member with a sink, it holds zeros before
// the first byte, as the sliding-window methods of ZIP define it; made
// empty and started for each member, it keeps its buffer and never clears
// it, for a method that must never reach before the first byte.
class OutputWindow {
 public:
  OutputWindow() = default;
  OutputWindow(ByteSink& sink, std::uint64_t size, std::size_t history)
      : sink_(&sink), history_(history), buffer_(history + BLOCK + SLACK, 0), pos_(history), remaining_(size) {}

  // A new member of size bytes with a dictionary of history bytes; the
  // buffer grows when it must and keeps what it held.
  void start(ByteSink& sink, std::uint64_t size, std::size_t history) {
    if (buffer_.size() < history + BLOCK + SLACK) {
      buffer_.clear();
      buffer_.shrink_to_fit();
      buffer_.resize(history + BLOCK + SLACK);
    }
    sink_ = &sink;
    history_ = history;
    pos_ = history;
    end_ = history + BLOCK;
    remaining_ = size;
    failed_ = false;
  }

  std::uint64_t remaining() const { return remaining_; }
  bool failed() const { return failed_; }

  // For a decoder's inner loop: where the next byte goes, and how many may
  // go there (never past the member's size) before advance() takes them.
  // The buffer goes on for SLACK bytes beyond the block, for copy_fast.
  static constexpr std::size_t SLACK = 8;
  std::uint8_t* cursor() { return buffer_.data() + pos_; }
  std::size_t room() const { return end_ - pos_ < remaining_ ? end_ - pos_ : static_cast<std::size_t>(remaining_); }
  void advance(std::size_t n) {
    pos_ += n;
    remaining_ -= n;
    if (pos_ == end_) flush();
  }
  // length bytes to out from distance back, eight at a time where they do
  // not overlap within eight: may write up to SLACK - 1 bytes beyond them.
  static void copy_fast(std::uint8_t* out, std::size_t distance, std::size_t length) {
    const std::uint8_t* from = out - distance;
    if (distance >= 8) {
      for (std::size_t i = 0; i < length; i += 8) std::memcpy(out + i, from + i, 8);
    } else if (distance == 1) {
      std::memset(out, *from, length);
    } else {
      for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
    }
  }

  // One byte; the caller has checked remaining() > 0.
  void put(std::uint8_t byte) {
    buffer_[pos_++] = byte;
    --remaining_;
    if (pos_ == end_) flush();
  }
  // length bytes from distance back (1 <= distance <= history), cut at the
  // member's size.
  void copy(std::size_t distance, std::uint64_t length) {
    if (length > remaining_) length = remaining_;
    while (length > 0) {
      std::size_t room = end_ - pos_;
      std::size_t n = length < room ? static_cast<std::size_t>(length) : room;
      std::uint8_t* out = buffer_.data() + pos_;
      const std::uint8_t* from = out - distance;
      if (distance >= n) {
        std::memcpy(out, from, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
      }
      pos_ += n;
      remaining_ -= n;
      length -= n;
      if (pos_ == end_) {
        flush();
        if (failed_) return;
      }
    }
  }
  // Bytes that need no dictionary (a string of the LZW table).
  void write(const std::uint8_t* data, std::size_t count) {
    if (count > remaining_) count = static_cast<std::size_t>(remaining_);
    while (count > 0) {
      std::size_t room = end_ - pos_;
      std::size_t n = count < room ? count : room;
      std::memcpy(buffer_.data() + pos_, data, n);
      pos_ += n;
      remaining_ -= n;
      data += n;
      count -= n;
      if (pos_ == end_) {
        flush();
        if (failed_) return;
      }
    }
  }
  // Hands the rest to the sink; false when the sink refused.
  bool finish() {
    flush();
    return !failed_;
  }

 private:
  static constexpr std::size_t BLOCK = 1 << 18;

  void flush() {
    if (pos_ > history_ && !failed_) {
      if (!sink_->write(buffer_.data() + history_, pos_ - history_)) failed_ = true;
    }
    if (failed_) remaining_ = 0;  // the decoder's loop ends at once
    std::memmove(buffer_.data(), buffer_.data() + pos_ - history_, history_);
    pos_ = history_;
  }

  ByteSink* sink_ = nullptr;
  std::size_t history_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = history_ + BLOCK;
  std::uint64_t remaining_ = 0;
  bool failed_ = false;
};

}  // namespace koldar::codec_detail

#endif  // KOLDAR_EXPAND_CODEC_BITS_H_
