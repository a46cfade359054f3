// The pieces every decoder of the expanders is written against: a source
// of packed bytes, a sink for the unpacked bytes, and the checks the
// archive formats use.
//
// A decoder reads its member's packed data from a ByteSource (which ends
// where the member's packed data end) and writes exactly the member's
// unpacked size into a ByteSink: never a byte more, whatever the data say,
// so a hostile member cannot fill the disk beyond what its header declared.
#ifndef KOLDAR_EXPAND_CODEC_CODEC_H_
#define KOLDAR_EXPAND_CODEC_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace koldar {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to count bytes into buffer: the number read, 0 at the end of the
  // data, -1 when the archive cannot be read.
  virtual std::ptrdiff_t read(std::uint8_t* buffer, std::size_t count) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be taken (disk full, write error, Ctrl-C):
  // the decoder stops at once and answers DECODE_STOPPED.
  virtual bool write(const std::uint8_t* data, std::size_t count) = 0;
};

enum DecodeResult : int {
  DECODE_OK = 0,         // exactly the unpacked size was written
  DECODE_BAD_DATA = 1,   // the packed data are not valid for the method
  DECODE_TRUNCATED = 2,  // the packed data end before the unpacked size is reached
  DECODE_READ_ERROR = 3, // the source failed
  DECODE_STOPPED = 4,    // the sink refused a write
  DECODE_UNSUPPORTED = 5,
};

// A short English text for a decode result, for problem lines.
const char* decode_result_text(DecodeResult result);

// CRC-16/ARC (reflected polynomial 0xA001, initial 0), the check of LZH and
// ARC members: crc16_arc(0, "123456789", 9) == 0xBB3D.
std::uint16_t crc16_arc(std::uint16_t crc, const std::uint8_t* data, std::size_t count);
// CRC-32 of ZIP (zlib's): crc32_zip(0, "123456789", 9) == 0xCBF43926.
std::uint32_t crc32_zip(std::uint32_t crc, const std::uint8_t* data, std::size_t count);

// Bytes in memory as a source: tests and fuzz targets.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t count) override;

 private:
  std::string_view data_;
};

// Collects what is written, up to an optional limit past which writes are
// refused.
class MemorySink : public ByteSink {
 public:
  explicit MemorySink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool write(const std::uint8_t* data, std::size_t count) override;
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  std::size_t limit_;
};

enum CheckKind : int { CHECK_NONE = 0, CHECK_CRC16_ARC = 1, CHECK_CRC32_ZIP = 2 };

// Passes writes on (to next, or nowhere when it is null) while keeping the
// running check of one kind and the count of the bytes.
class CheckingSink : public ByteSink {
 public:
  CheckingSink(ByteSink* next, CheckKind kind) : next_(next), kind_(kind) {}
  bool write(const std::uint8_t* data, std::size_t count) override;
  // The CRC so far (a CRC-16 in the low 16 bits for CHECK_CRC16_ARC).
  std::uint32_t check() const { return check_; }
  std::uint64_t count() const { return count_; }

 private:
  ByteSink* next_;
  CheckKind kind_;
  std::uint32_t check_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace koldar

#endif  // KOLDAR_EXPAND_CODEC_CODEC_H_
