#include "expand/ish/stream.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace koldar {

namespace {

constexpr std::size_t READ_PIECE = 256 * 1024;
constexpr std::size_t OUT_PIECE = 64 * 1024;

constexpr std::array<std::uint8_t, 256> make_keep() {
  std::array<std::uint8_t, 256> keep{};
  for (int c = 0; c < 256; ++c) keep[c] = (c >= 0x20 && c != 0x7F) ? 1 : 0;
  return keep;
}
constexpr std::array<std::uint8_t, 256> KEEP = make_keep();

std::string block_text(std::uint64_t block, std::uint64_t blocks) {
  char text[64];
  std::snprintf(text, sizeof text, "block %" PRIu64 " of %" PRIu64, block + 1, blocks);
  return text;
}

// True when bytes[0..count) hold a byte below 0x20 or 0x7F; eight bytes
// at a time (an exact test of whether any byte of a word is below n:
// (x - n*0x01..01) & ~x & 0x80..80).
bool has_control(const std::uint8_t* bytes, std::size_t count) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, bytes + i, 8);
    std::uint64_t del = x ^ (0x7F * ONES);
    if ((((x - 0x20 * ONES) & ~x) | ((del - ONES) & ~del)) & HIGH) return true;
  }
  for (; i < count; ++i)
    if (bytes[i] < 0x20 || bytes[i] == 0x7F) return true;
  return false;
}

// "4, 9, 11-60": runs of three or more numbers as ranges.
std::string number_list(const std::vector<int>& numbers) {
  std::string list;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!list.empty()) list += ", ";
    if (j - i >= 2) {
      list += std::to_string(numbers[i]) + "-" + std::to_string(numbers[j]);
      i = j + 1;
    } else {
      list += std::to_string(numbers[i]);
      ++i;
    }
  }
  return list;
}

}  // namespace

IshLineReader::IshLineReader(ArchiveInput& input, std::uint64_t begin, std::uint64_t end)
    : input_(input), next_fetch_(begin), end_(std::min(end, input.size())), position_(begin) {}

bool IshLineReader::fill() {
  if (failed_ || next_fetch_ >= end_) return false;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(READ_PIECE, end_ - next_fetch_));
  if (buffer_.size() < want) buffer_.resize(want);
  std::ptrdiff_t got = input_.read_at(next_fetch_, buffer_.data(), want);
  if (got <= 0) {
    failed_ = true;
    return false;
  }
  start_ = 0;
  stop_ = static_cast<std::size_t>(got);
  next_fetch_ += static_cast<std::uint64_t>(got);
  return true;
}

bool IshLineReader::next() {
  text_ = line_;
  length_ = 0;
  too_long_ = false;
  skipped_ = false;
  line_offset_ = position_;
  bool any = false;
  bool whole = true;  // the line is still inside the buffer as read
  bool cr = false;    // the piece read last ended with a CR
  for (;;) {
    if (start_ == stop_ && !fill()) {
      if (failed_) return false;
      break;  // the last line, without a line end
    }
    const std::uint8_t* from = buffer_.data() + start_;
    const std::size_t available = stop_ - start_;
    if (cr && from[0] != '\n') break;  // that CR alone ended the line
    cr = false;
    any = true;
    const void* lf = std::memchr(from, '\n', available);
    const std::size_t span =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - from) : available;
    const std::size_t used = span + (lf != nullptr ? 1 : 0);
    // Most lines end with LF or CR LF and hold no other CR.
    if (whole && lf != nullptr) {
      const void* first_cr = std::memchr(from, '\r', span);
      if (first_cr == nullptr || first_cr == from + span - 1) {
        if (headers_only_) {
          std::size_t k = 0;
          while (k < span && KEEP[from[k]] == 0) ++k;
          if (k == span || (from[k] != '!' && from[k] != '#')) {
            skipped_ = true;
            start_ += used;
            position_ += used;
            return true;
          }
        }
        // Without control bytes the line is used where it is.
        const std::size_t n = first_cr != nullptr ? span - 1 : span;
        if (n <= ISH_TEXT_LINE_LIMIT && !has_control(from, n)) {
          text_ = from;
          length_ = n;
          start_ += used;
          position_ += used;
          break;
        }
      }
    }
    whole = false;
    std::size_t length = length_;
    std::size_t i = 0;
    bool ended = false;  // by a CR alone
    for (; i < span; ++i) {
      const std::uint8_t c = from[i];
      if (c == '\r') {
        if (i + 1 == available) {
          cr = true;  // the next piece tells
        } else if (from[i + 1] != '\n') {
          ++i;
          ended = true;
          break;
        }
        continue;
      }
      if (!too_long_) {
        line_[length] = c;
        length += KEEP[c];
        if (length > ISH_TEXT_LINE_LIMIT) {
          too_long_ = true;
          length = ISH_TEXT_LINE_LIMIT;
        }
      }
    }
    length_ = length;
    if (ended) {
      start_ += i;
      position_ += i;
      break;
    }
    start_ += used;
    position_ += used;
    if (lf != nullptr) break;
  }
  if (!any) return false;
  while (length_ > 0 && text_[length_ - 1] == ' ') --length_;
  return true;
}

IshStreamDecoder::IshStreamDecoder(IshMode mode, std::uint64_t part_size, ByteSink* sink)
    : part_size_(part_size), sink_(sink) {
  l_ = ish_mode_info(mode).line_bytes;
  n_ = l_ - 2;
  d_ = l_ - 3;
  std::uint64_t stream = part_size + 2;
  total_lines_ = (stream + static_cast<std::uint64_t>(d_) - 1) / static_cast<std::uint64_t>(d_);
  total_blocks_ = (total_lines_ + static_cast<std::uint64_t>(d_) - 1) / static_cast<std::uint64_t>(d_);
  lines_.reset(l_);
  out_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(OUT_PIECE, part_size)));
}

int IshStreamDecoder::data_lines_of(std::uint64_t block) const {
  std::uint64_t before = block * static_cast<std::uint64_t>(d_);
  std::uint64_t left = total_lines_ - before;
  return static_cast<int>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(d_)));
}

void IshStreamDecoder::fail(std::string why) {
  state_ = FAILED;
  why_ = std::move(why);
}

void IshStreamDecoder::add_line(const std::uint8_t* bytes) {
  if (state_ != RUNNING) return;
  int number = bytes[0];
  if (number == 0 || number == l_ - 1 || number > l_) return;
  if (open_ && number <= last_number_) {
    if (lines_.present[number] && std::memcmp(lines_.lines[number], bytes, static_cast<std::size_t>(l_)) == 0) return;
    close_block();
    if (state_ != RUNNING) return;
  }
  int data = data_lines_of(block_);
  if (number > data && number < n_) return;  // a data line this block does not have
  std::memcpy(lines_.lines[number], bytes, static_cast<std::size_t>(l_));
  lines_.present[number] = true;
  open_ = true;
  any_line_ = true;
  last_number_ = number;
  if (number == l_) close_block();
}

void IshStreamDecoder::close_block() {
  int data = data_lines_of(block_);
  IshRepair repair = ish_repair_block(lines_, data);
  if (!repair.ok) {
    std::string why = block_text(block_, total_blocks_) + " cannot be repaired (";
    if (repair.parity_mismatch) {
      why += "its parity lines disagree with its data lines)";
    } else {
      std::vector<int> data_lines;
      bool vertical = false;
      for (int i = 0; i < repair.missing_count && i <= ISH_MAX_LINE_BYTES; ++i) {
        if (repair.missing[i] == n_)
          vertical = true;
        else
          data_lines.push_back(repair.missing[i]);
      }
      std::vector<std::string> parts;
      if (!data_lines.empty())
        parts.push_back((data_lines.size() == 1 ? "data line " : "data lines ") + number_list(data_lines));
      if (vertical) parts.push_back("the vertical parity line");
      if (repair.missing_count >= 2 && repair.diagonal_missing) parts.push_back("the diagonal parity line");
      why += "missing or damaged: ";
      for (std::size_t i = 0; i < parts.size(); ++i) why += (i > 0 ? ", " : "") + parts[i];
      why += ")";
    }
    fail(why);
    return;
  }
  repaired_lines_ += repair.repaired;
  for (int r = 1; r <= data; ++r) {
    emit(lines_.lines[r] + 1, static_cast<std::size_t>(d_));
    if (state_ != RUNNING) return;
  }
  ++block_;
  open_ = false;
  last_number_ = 0;
  lines_.reset(l_);
  if (block_ < total_blocks_) return;
  if (!flush()) return;
  std::uint16_t stored = static_cast<std::uint16_t>(stored_crc_[0] << 8 | stored_crc_[1]);
  if (stored != crc()) {
    char text[80];
    std::snprintf(text, sizeof text, "CRC is %04X, the text says %04X", crc(), stored);
    fail(text);
    return;
  }
  state_ = DONE;
}

void IshStreamDecoder::emit(const std::uint8_t* data, std::size_t count) {
  // The part's bytes, then its CRC, then zeros.
  if (position_ < part_size_) {
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, part_size_ - position_));
    crc_ = ish_crc16(crc_, data, take);
    std::size_t done = 0;
    while (done < take) {
      std::size_t room = OUT_PIECE - out_.size();
      std::size_t piece = std::min(room, take - done);
      out_.insert(out_.end(), data + done, data + done + piece);
      done += piece;
      if (out_.size() == OUT_PIECE && !flush()) return;
    }
    data += take;
    count -= take;
    position_ += take;
  }
  while (count > 0 && position_ < part_size_ + 2) {
    stored_crc_[position_ - part_size_] = *data++;
    --count;
    ++position_;
  }
  position_ += count;
}

bool IshStreamDecoder::flush() {
  if (out_.empty()) return true;
  if (!sink_->write(out_.data(), out_.size())) {
    sink_refused_ = true;
    fail("output stopped");
    return false;
  }
  out_.clear();
  return true;
}

void IshStreamDecoder::finish() {
  if (state_ != RUNNING) return;
  if (open_) close_block();
  if (state_ != RUNNING) return;
  if (!any_line_)
    fail("no data lines follow the header");
  else
    fail("the text ends before " + block_text(block_, total_blocks_));
}

bool ish_decode_lines(ArchiveInput& input, std::uint64_t begin, std::uint64_t end, IshMode mode,
                      IshStreamDecoder& decoder) {
  IshLineReader reader(input, begin, end);
  const IshModeInfo& info = ish_mode_info(mode);
  const std::size_t text_length = static_cast<std::size_t>(info.text_length);
  std::uint8_t bytes[ISH_MAX_LINE_BYTES];
  while (decoder.state() == IshStreamDecoder::RUNNING && reader.next()) {
    if (reader.length() != text_length || reader.too_long()) continue;
    const std::uint8_t* text = reader.text();
    if (text[0] == '!' || text[0] == '#') continue;  // a header again, or a text line
    if (!ish_decode_line(mode, text, text_length, bytes)) continue;
    if (!ish_line_intact(bytes, info.line_bytes)) continue;
    decoder.add_line(bytes);
  }
  if (reader.failed()) return false;
  decoder.finish();
  return true;
}

}  // namespace koldar
