#include "expand/codec/archive_input.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"

namespace koldar {

namespace {
constexpr std::size_t READ_AHEAD = 65536;
}

bool ArchiveInput::read_exact(std::uint64_t offset, void* buffer, std::size_t count) {
  if (offset > size() || count > size() - offset) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    std::ptrdiff_t n = read_at(offset, out, count);
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

DosArchiveInput::~DosArchiveInput() {
  if (handle_ >= 0) dos()->close(handle_);
}

int DosArchiveInput::open(const char* dos_path) {
  if (handle_ >= 0) {
    dos()->close(handle_);
    handle_ = -1;
  }
  int handle;
  int error = dos()->open(dos_path, DOS_OPEN_READ, &handle);
  if (error != DOSERR_NONE) return error;
  std::int64_t end = 0;
  error = dos()->seek(handle, 0, DOS_SEEK_END, &end);
  if (error != DOSERR_NONE || end < 0) {
    dos()->close(handle);
    return error != DOSERR_NONE ? error : DOSERR_READ_FAULT;
  }
  handle_ = handle;
  size_ = static_cast<std::uint64_t>(end);
  position_ = size_;
  window_.clear();
  window_start_ = 0;
  return DOSERR_NONE;
}

std::ptrdiff_t DosArchiveInput::read_at(std::uint64_t offset, void* buffer, std::size_t count) {
  if (handle_ < 0) return -1;
  if (offset >= size_ || count == 0) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t at = offset + done;
    if (at >= window_start_ && at - window_start_ < window_.size()) {
      const std::size_t from = static_cast<std::size_t>(at - window_start_);
      const std::size_t n = std::min(count - done, window_.size() - from);
      std::memcpy(out + done, window_.data() + from, n);
      done += n;
      continue;
    }
    // A large read goes straight to the caller; a small one through the window.
    std::ptrdiff_t got = 0;
    if (count - done >= READ_AHEAD) {
      got = read_file(at, out + done, count - done);
      if (got > 0) done += static_cast<std::size_t>(got);
    } else {
      window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(READ_AHEAD, size_ - at)));
      window_start_ = at;
      got = read_file(at, window_.data(), window_.size());
      window_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    if (got < 0) return done > 0 ? static_cast<std::ptrdiff_t>(done) : -1;
    if (got == 0) break;
  }
  return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t DosArchiveInput::read_file(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  void* buffer = out;
  if (position_ != offset) {
    if (dos()->seek(handle_, static_cast<std::int64_t>(offset), DOS_SEEK_SET, nullptr) != DOSERR_NONE) {
      position_ = UINT64_MAX;
      return -1;
    }
    position_ = offset;
  }
  std::size_t done = 0;
  if (dos()->read(handle_, buffer, count, &done) != DOSERR_NONE) {
    position_ = UINT64_MAX;
    return -1;
  }
  position_ += done;
  return static_cast<std::ptrdiff_t>(done);
}

std::ptrdiff_t MemoryArchiveInput::read_at(std::uint64_t offset, void* buffer, std::size_t count) {
  if (offset >= data_.size()) return 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, data_.size() - offset));
  std::memcpy(buffer, data_.data() + offset, n);
  return static_cast<std::ptrdiff_t>(n);
}

RangeSource::RangeSource(ArchiveInput* input, std::uint64_t offset, std::uint64_t length)
    : input_(input), next_(offset), remaining_(length) {}

std::ptrdiff_t RangeSource::read(std::uint8_t* buffer, std::size_t count) {
  if (start_ == end_) {
    if (failed_) return -1;
    if (remaining_ == 0) return 0;
    if (buffer_.empty()) buffer_.resize(READ_AHEAD);
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size()));
    std::ptrdiff_t n = input_->read_at(next_, buffer_.data(), want);
    if (n < 0) {
      failed_ = true;
      return -1;
    }
    if (n == 0) {  // the file ends inside the range
      remaining_ = 0;
      return 0;
    }
    start_ = 0;
    end_ = static_cast<std::size_t>(n);
    next_ += static_cast<std::uint64_t>(n);
    remaining_ -= static_cast<std::uint64_t>(n);
  }
  std::size_t n = std::min(count, end_ - start_);
  std::memcpy(buffer, buffer_.data() + start_, n);
  start_ += n;
  consumed_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

}  // namespace koldar
