// The pieces the ARC and PAK decoders share: buffered reading of the packed
// bytes (whole bytes, or bits taken low bit first), the bounded output that
// never passes the member's unpacked size, and the RLE90 stage that several
// methods put after their main step.
#ifndef KOLDAR_EXPAND_ARC_DECODE_UTIL_H_
#define KOLDAR_EXPAND_ARC_DECODE_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expand/codec/codec.h"

namespace koldar::arc_detail {

constexpr std::size_t INPUT_BUFFER = 16384;
constexpr std::size_t OUTPUT_BUFFER = 65536;

// Packed bytes one at a time from a source, read in pieces.
class InputBytes {
 public:
  explicit InputBytes(ByteSource& source) : source_(source) {}
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  // The next byte, or -1 at the end of the data (or on a read error, which
  // failed() then tells).
  int next() {
    if (position_ == end_ && !refill()) return -1;
    return buffer_[position_++];
  }
  bool failed() const { return failed_; }

 private:
  bool refill() {
    if (ended_) return false;
    std::ptrdiff_t n = source_.read(buffer_, sizeof buffer_);
    if (n <= 0) {
      ended_ = true;
      failed_ = n < 0;
      return false;
    }
    position_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }

  ByteSource& source_;
  std::uint8_t buffer_[INPUT_BUFFER];
  std::size_t position_ = 0, end_ = 0;
  bool ended_ = false, failed_ = false;
};

// Bits taken low bit first from each byte; a value of n bits has its first
// bit read as its lowest bit.
class LowBitReader {
 public:
  explicit LowBitReader(ByteSource& source) : bytes_(source) {}

  // The next n bits (n <= 24) into *value; false when the data end first.
  bool read(unsigned n, std::uint32_t* value) {
    if (count_ < n && !fill(n)) return false;
    *value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t(1) << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return true;
  }
  // The next n bits (n <= 24) without taking them, and how many of them
  // are real (fewer only at the end of the data; the rest read as 0).
  std::uint32_t peek(unsigned n, unsigned* available) {
    if (count_ < n) fill(n);
    *available = count_ < n ? count_ : n;
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t(1) << n) - 1));
  }
  void skip(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  bool failed() const { return bytes_.failed(); }

 private:
  bool fill(unsigned n) {
    while (count_ <= 56) {
      int b = bytes_.next();
      if (b < 0) break;
      bits_ |= std::uint64_t(b) << count_;
      count_ += 8;
    }
    return count_ >= n;
  }

  InputBytes bytes_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// The unpacked bytes of one member on their way to the sink: at most size
// bytes pass; a byte beyond that marks the data as longer than the header
// says.
class BoundedOutput {
 public:
  BoundedOutput(ByteSink& sink, std::uint64_t size) : sink_(sink), size_(size) {}
  BoundedOutput(const BoundedOutput&) = delete;
  BoundedOutput& operator=(const BoundedOutput&) = delete;

  // False once the output cannot go on (too long, or the sink refused).
  bool put(std::uint8_t byte) {
    if (used_ == OUTPUT_BUFFER && !flush()) return false;
    if (total_ == size_) {
      too_long_ = true;
      return false;
    }
    buffer_[used_++] = byte;
    ++total_;
    return true;
  }
  bool write(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
      std::size_t n;
      if (!room(count, &n)) return false;
      std::memcpy(buffer_ + used_, data, n);
      used_ += n;
      total_ += n;
      data += n;
      count -= n;
    }
    return true;
  }
  bool fill(std::uint8_t byte, std::size_t count) {
    while (count > 0) {
      std::size_t n;
      if (!room(count, &n)) return false;
      std::memset(buffer_ + used_, byte, n);
      used_ += n;
      total_ += n;
      count -= n;
    }
    return true;
  }
  std::uint64_t total() const { return total_; }
  bool full() const { return total_ == size_; }

  // The result of the member once its stream has ended with stream_result
  // (DECODE_OK when the stream itself ended well): the decoder's own fault
  // first, then a refused write, then a length that differs.
  DecodeResult finish(DecodeResult stream_result, bool read_failed) {
    if (read_failed) return DECODE_READ_ERROR;
    if (stopped_) return DECODE_STOPPED;
    if (stream_result != DECODE_OK) return stream_result;
    if (too_long_) return DECODE_BAD_DATA;
    if (!flush()) return DECODE_STOPPED;
    return total_ == size_ ? DECODE_OK : DECODE_TRUNCATED;
  }

 private:
  // How much of count goes into the buffer now (*n, at least 1): what the
  // buffer has room for after a flush, and no more than the declared size
  // leaves; false when the flush fails or the size is already reached.
  bool room(std::size_t count, std::size_t* n) {
    if (used_ == OUTPUT_BUFFER && !flush()) return false;
    *n = OUTPUT_BUFFER - used_;
    if (*n > count) *n = count;
    if (*n > size_ - total_) {
      *n = static_cast<std::size_t>(size_ - total_);
      if (*n == 0) {
        too_long_ = true;
        return false;
      }
    }
    return true;
  }
  bool flush() {
    if (stopped_) return false;
    if (used_ > 0 && !sink_.write(buffer_, used_)) {
      stopped_ = true;
      return false;
    }
    used_ = 0;
    return true;
  }

  ByteSink& sink_;
  std::uint64_t size_;
  std::uint64_t total_ = 0;
  std::uint8_t buffer_[OUTPUT_BUFFER];
  std::size_t used_ = 0;
  bool too_long_ = false, stopped_ = false;
};

// RLE90: 90 00 is a literal 90; 90 n (n > 0) repeats the byte before until
// it has appeared n times in all.
class Rle90Stage {
 public:
  explicit Rle90Stage(BoundedOutput& out) : out_(out) {}

  bool put(std::uint8_t c) {
    if (flag_) {
      flag_ = false;
      if (c == 0) {
        last_ = 0x90;
        have_last_ = true;
        return out_.put(0x90);
      }
      if (!have_last_) {
        bad_ = true;  // a repeat with nothing before it
        return false;
      }
      return c == 1 || out_.fill(last_, c - 1u);
    }
    if (c == 0x90) {
      flag_ = true;
      return true;
    }
    last_ = c;
    have_last_ = true;
    return out_.put(c);
  }
  bool write(const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!put(data[i])) return false;
    return true;
  }
  // The stream's own result for BoundedOutput::finish: a repeat without a
  // byte before it is damage, a flag byte left at the end a cut-off stream.
  DecodeResult result(DecodeResult inner) const {
    if (bad_) return DECODE_BAD_DATA;
    if (inner != DECODE_OK) return inner;
    return flag_ ? DECODE_TRUNCATED : DECODE_OK;
  }

 private:
  BoundedOutput& out_;
  std::uint8_t last_ = 0;
  bool have_last_ = false, flag_ = false, bad_ = false;
};

// The stage after the main step of a method: straight out, or through RLE90.
struct DirectStage {
  BoundedOutput& out;
  bool put(std::uint8_t c) { return out.put(c); }
  bool write(const std::uint8_t* data, std::size_t count) { return out.write(data, count); }
  DecodeResult result(DecodeResult inner) const { return inner; }
};

}  // namespace koldar::arc_detail

#endif  // KOLDAR_EXPAND_ARC_DECODE_UTIL_H_
