// Pieces the ZIP decoders share: a reader of bits, least significant bit
// first, that refills a 64-bit buffer from large input blocks, and an
// output window that keeps the dictionary of a sliding-window method and
// hands the unpacked bytes to the sink in large blocks, never past the
// member's size.
#ifndef KOLDAR_EXPAND_ZIP_BITS_H_
#define KOLDAR_EXPAND_ZIP_BITS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "expand/codec/codec.h"

namespace koldar::zip_detail {

class BitReader {
 public:
  explicit BitReader(ByteSource& source) : source_(source), buffer_(BLOCK + 8) {}

  // Makes at least 57 bits available. Past the end of the data the reader
  // supplies zero bits and counts them, so a decoder runs on without a check
  // per bit and asks overrun() at its boundaries.
  void refill() {
    if (end_ - pos_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, buffer_.data() + pos_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      bits_ |= word << count_;
      pos_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (pos_ == end_ && !fill()) {
        zero_bytes_ += 1;
        count_ += 8;
        continue;
      }
      bits_ |= static_cast<std::uint64_t>(buffer_[pos_++]) << count_;
      count_ += 8;
    }
  }
  // The next n bits (n <= 32), after refill().
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1)); }
  void skip(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(unsigned n) {
    std::uint32_t value = peek(n);
    skip(n);
    return value;
  }
  // Refills on its own: for n <= 32.
  std::uint32_t get(unsigned n) {
    if (count_ < n) refill();
    return take(n);
  }
  unsigned available() const { return count_; }

  // True once bits past the end of the data have been consumed.
  bool overrun() const { return zero_bytes_ * 8 > count_; }
  bool read_error() const { return error_; }
  // The input was consumed far enough past its end that the decoder must
  // stop: the result to give then.
  DecodeResult end_result() const { return error_ ? DECODE_READ_ERROR : DECODE_TRUNCATED; }

 private:
  static constexpr std::size_t BLOCK = 1 << 16;

  bool fill() {
    if (eof_) return false;
    // The unread tail stays in front so that the fast path keeps its 8 bytes.
    std::size_t keep = end_ - pos_;
    std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
    pos_ = 0;
    end_ = keep;
    while (end_ < BLOCK) {
      std::ptrdiff_t n = source_.read(buffer_.data() + end_, BLOCK - end_);
      if (n < 0) error_ = true;
      if (n <= 0) {
        eof_ = true;
        break;
      }
      end_ += static_cast<std::size_t>(n);
    }
    return end_ > pos_;
  }

  ByteSource& source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  std::uint64_t zero_bytes_ = 0;
  bool eof_ = false;
  bool error_ = false;
};

// The unpacked bytes of one member: a dictionary of up to `history` bytes
// behind the current position (zeros before the first byte, as the
// sliding-window methods of ZIP define it) and a large block that goes to
// the sink whenever it fills.
class OutputWindow {
 public:
  OutputWindow(ByteSink& sink, std::uint64_t size, std::size_t history)
      : sink_(sink), history_(history), buffer_(history + BLOCK, 0), pos_(history), remaining_(size) {}

  std::uint64_t remaining() const { return remaining_; }
  bool failed() const { return failed_; }

  // One byte; the caller has checked remaining() > 0.
  void put(std::uint8_t byte) {
    buffer_[pos_++] = byte;
    --remaining_;
    if (pos_ == buffer_.size()) flush();
  }
  // length bytes from distance back (1 <= distance <= history), cut at the
  // member's size.
  void copy(std::size_t distance, std::uint64_t length) {
    if (length > remaining_) length = remaining_;
    while (length > 0) {
      std::size_t room = buffer_.size() - pos_;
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
      if (pos_ == buffer_.size()) flush();
    }
  }
  // Bytes that need no dictionary (a string of the LZW table).
  void write(const std::uint8_t* data, std::size_t count) {
    if (count > remaining_) count = static_cast<std::size_t>(remaining_);
    while (count > 0) {
      std::size_t room = buffer_.size() - pos_;
      std::size_t n = count < room ? count : room;
      std::memcpy(buffer_.data() + pos_, data, n);
      pos_ += n;
      remaining_ -= n;
      data += n;
      count -= n;
      if (pos_ == buffer_.size()) flush();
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
      if (!sink_.write(buffer_.data() + history_, pos_ - history_)) failed_ = true;
    }
    if (failed_) remaining_ = 0;  // the decoder's loop ends at once
    std::memmove(buffer_.data(), buffer_.data() + pos_ - history_, history_);
    pos_ = history_;
  }

  ByteSink& sink_;
  std::size_t history_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_;
  std::uint64_t remaining_;
  bool failed_ = false;
};

}  // namespace koldar::zip_detail

#endif  // KOLDAR_EXPAND_ZIP_BITS_H_
