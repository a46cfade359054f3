// Random access to the bytes of an archive: the file through the host layer,
// or bytes in memory for tests and fuzz targets. Readers of the formats ask
// for exact ranges and get a clear failure at the end of the file, never
// stale or missing bytes.
#ifndef KOLDAR_EXPAND_CODEC_ARCHIVE_INPUT_H_
#define KOLDAR_EXPAND_CODEC_ARCHIVE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expand/codec/codec.h"

namespace koldar {

class ArchiveInput {
 public:
  virtual ~ArchiveInput() = default;
  virtual std::uint64_t size() const = 0;
  // Up to count bytes from offset: the number read (short only at the end
  // of the file), -1 on a read error.
  virtual std::ptrdiff_t read_at(std::uint64_t offset, void* buffer, std::size_t count) = 0;
  // Exactly count bytes from offset; false when the file ends first or
  // cannot be read.
  bool read_exact(std::uint64_t offset, void* buffer, std::size_t count);
};

// A file opened through dos(), read in large pieces: a small read is
// served from a window of 64 KiB read at once, so the headers and data of
// a run of small members cost one read for them all.
class DosArchiveInput : public ArchiveInput {
 public:
  DosArchiveInput() = default;
  ~DosArchiveInput() override;
  DosArchiveInput(const DosArchiveInput&) = delete;
  DosArchiveInput& operator=(const DosArchiveInput&) = delete;
  // A DOS error code (0 on success).
  int open(const char* dos_path);
  std::uint64_t size() const override { return size_; }
  std::ptrdiff_t read_at(std::uint64_t offset, void* buffer, std::size_t count) override;

 private:
  // Reads count bytes at offset straight from the file into out.
  std::ptrdiff_t read_file(std::uint64_t offset, std::uint8_t* out, std::size_t count);

  int handle_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = UINT64_MAX;  // of the handle, UINT64_MAX when unknown
  std::vector<std::uint8_t> window_;    // the bytes from window_start_ on
  std::uint64_t window_start_ = 0;
};

class MemoryArchiveInput : public ArchiveInput {
 public:
  explicit MemoryArchiveInput(std::string_view data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  std::ptrdiff_t read_at(std::uint64_t offset, void* buffer, std::size_t count) override;

 private:
  std::string_view data_;
};

// The bytes [offset, offset + length) of an archive as a ByteSource, read
// ahead in pieces of 64 KiB: the packed data of one member for a decoder.
// The source ends at the end of the range; a range that runs past the end
// of the file ends there (the decoder then answers DECODE_TRUNCATED).
class RangeSource : public ByteSource {
 public:
  RangeSource(ArchiveInput* input, std::uint64_t offset, std::uint64_t length);
  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t count) override;
  // Bytes handed out so far.
  std::uint64_t consumed() const { return consumed_; }

 private:
  ArchiveInput* input_;
  std::uint64_t next_;       // file offset of the next byte to fetch
  std::uint64_t remaining_;  // bytes of the range not yet fetched
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0, end_ = 0;
  std::uint64_t consumed_ = 0;
  bool failed_ = false;
};

}  // namespace koldar

#endif  // KOLDAR_EXPAND_CODEC_ARCHIVE_INPUT_H_
