// LZH and LZS archives: the header chain from the archive's start to its end
// byte, every member checked by its CRC-16 and length. The packed data of
// the compressing methods go through liblhasa's decoders; stored members are
// copied here.
#include "expand/lzh/reader.h"

#include <lha_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "expand/lzh/header.h"
#include "unsfx/unsfx_probe.h"

namespace koldar {

namespace {

constexpr std::size_t PIECE = 65536;

enum MethodKind { METHOD_STORED, METHOD_DECODED, METHOD_UNKNOWN };

MethodKind method_kind(const std::string& method) {
  static const char* const STORED[] = {"-lh0-", "-lz4-", "-pm0-"};
  static const char* const DECODED[] = {"-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                        "-lhx-", "-lz5-", "-lzs-", "-pm1-", "-pm2-"};
  for (const char* name : STORED)
    if (method == name) return METHOD_STORED;
  for (const char* name : DECODED)
    if (method == name) return METHOD_DECODED;
  return METHOD_UNKNOWN;
}

// The method as a line can show it: bytes that are no printable ASCII
// become "?".
std::string printable(const std::string& method) {
  std::string shown = method;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return shown;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

bool is_com_path(std::string_view path) {
  if (path.size() < 4) return false;
  std::string_view tail = path.substr(path.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'c' && (tail[2] | 0x20) == 'o' && (tail[3] | 0x20) == 'm';
}

// The packed bytes for a decoder's read callback, taken from the member's
// range in large pieces.
struct Feed {
  explicit Feed(RangeSource* source) : source(source) {}
  RangeSource* source;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(PIECE);
  std::size_t start = 0, end = 0;
  bool failed = false;
  bool exhausted = false;
};

std::size_t feed_packed(void* out, std::size_t length, void* user) {
  Feed& feed = *static_cast<Feed*>(user);
  auto* to = static_cast<std::uint8_t*>(out);
  // The decoders ask for a few bytes at a time.
  if (length <= feed.end - feed.start) {
    std::memcpy(to, feed.buffer.data() + feed.start, length);
    feed.start += length;
    return length;
  }
  std::size_t done = 0;
  while (done < length) {
    if (feed.start == feed.end) {
      if (feed.failed || feed.exhausted) break;
      std::ptrdiff_t got = feed.source->read(feed.buffer.data(), feed.buffer.size());
      if (got < 0) {
        feed.failed = true;
        break;
      }
      if (got == 0) {
        feed.exhausted = true;
        break;
      }
      feed.start = 0;
      feed.end = static_cast<std::size_t>(got);
    }
    std::size_t n = std::min(length - done, feed.end - feed.start);
    std::memcpy(to + done, feed.buffer.data() + feed.start, n);
    feed.start += n;
    done += n;
  }
  return done;
}

// The archive with its first bytes, read once for the self-extractor test,
// kept in memory: a small archive is read by a single read.
class HeadCachedInput : public ArchiveInput {
 public:
  HeadCachedInput(ArchiveInput& input, const std::vector<unsigned char>& head) : input_(input), head_(head) {}
  std::uint64_t size() const override { return input_.size(); }
  std::ptrdiff_t read_at(std::uint64_t offset, void* buffer, std::size_t count) override {
    if (offset >= head_.size() || count > head_.size() - offset) return input_.read_at(offset, buffer, count);
    if (count > 0) std::memcpy(buffer, head_.data() + offset, count);
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  ArchiveInput& input_;
  const std::vector<unsigned char>& head_;
};

class LzhReader {
 public:
  LzhReader(ArchiveInput& input, MemberWriter& writer) : input_(input), writer_(writer) {}
  void run(std::uint64_t start);

 private:
  void member(const LzhHeader& header);
  DecodeResult copy_stored(const LzhHeader& header, ByteSink* sink);
  DecodeResult decode(const LzhHeader& header, ByteSink* sink);

  ArchiveInput& input_;
  MemberWriter& writer_;
  std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(PIECE);
};

void LzhReader::run(std::uint64_t start) {
  std::uint64_t position = start;
  for (std::uint32_t number = 1;; ++number) {
    if (writer_.stop_requested()) return;
    LzhHeader header;
    std::string problem;
    std::uint64_t at = position;
    LzhHeaderStatus status = read_lzh_header(input_, position, number, &header, &problem, &at);
    if (status == LZH_HEADER_END) {
      // An end byte first, with more behind it: no archive at all.
      if (number == 1 && position + 1 < input_.size())
        writer_.problem(PROBLEM_FATAL, nullptr, position, "not an LZH archive: it begins with an end byte");
      return;
    }
    if (status != LZH_HEADER_OK) {
      if (number == 1 && status == LZH_HEADER_NONE)
        writer_.problem(PROBLEM_FATAL, nullptr, at, "not an LZH archive: " + problem);
      else
        writer_.problem(PROBLEM_DAMAGED, &header.info, at, problem);
      return;
    }
    std::uint64_t size = input_.size();
    if (header.data_offset > size || header.packed_size > size - header.data_offset) {
      writer_.problem(PROBLEM_DAMAGED, &header.info, header.data_offset,
                      "the packed data (" + std::to_string(header.packed_size) +
                          " bytes) run past the end of the archive");
      return;
    }
    member(header);
    position = header.data_offset + header.packed_size;
  }
}

void LzhReader::member(const LzhHeader& header) {
  ByteSink* sink = nullptr;
  if (!writer_.begin_member(header.info, &sink)) return;
  if (header.info.kind != MEMBER_FILE) {
    writer_.end_member(OUTCOME_OK, "");
    return;
  }
  MethodKind kind = method_kind(header.method);
  if (kind == METHOD_UNKNOWN) {
    writer_.end_member(OUTCOME_UNSUPPORTED, "method " + printable(header.method) + " is not supported");
    return;
  }
  CheckingSink check(sink, CHECK_CRC16_ARC);
  DecodeResult result = kind == METHOD_STORED ? copy_stored(header, &check) : decode(header, &check);
  switch (result) {
    case DECODE_OK: break;
    case DECODE_STOPPED: writer_.end_member(OUTCOME_STOPPED, decode_result_text(result)); return;
    case DECODE_UNSUPPORTED:
      writer_.end_member(OUTCOME_UNSUPPORTED, "method " + printable(header.method) + " is not supported");
      return;
    default:
      writer_.end_member(OUTCOME_BAD_DATA, std::string(decode_result_text(result)) + " (" +
                                               std::to_string(check.count()) + " of " +
                                               std::to_string(header.original_size) + " bytes)");
      return;
  }
  if (check.count() != header.original_size) {
    writer_.end_member(OUTCOME_BAD_DATA, std::to_string(check.count()) + " bytes decoded, header says " +
                                             std::to_string(header.original_size));
    return;
  }
  if ((check.check() & 0xFFFF) != header.crc) {
    writer_.end_member(OUTCOME_BAD_DATA, "CRC is " + hex4(check.check()) + ", header says " + hex4(header.crc));
    return;
  }
  writer_.end_member(OUTCOME_OK, "");
}

DecodeResult LzhReader::copy_stored(const LzhHeader& header, ByteSink* sink) {
  RangeSource source(&input_, header.data_offset, std::min(header.packed_size, header.original_size));
  std::uint64_t left = header.original_size;
  while (left > 0) {
    std::ptrdiff_t got = source.read(out_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE)));
    if (got < 0) return DECODE_READ_ERROR;
    if (got == 0) return DECODE_TRUNCATED;
    if (!sink->write(out_.data(), static_cast<std::size_t>(got))) return DECODE_STOPPED;
    left -= static_cast<std::uint64_t>(got);
  }
  return DECODE_OK;
}

DecodeResult LzhReader::decode(const LzhHeader& header, ByteSink* sink) {
  if (header.original_size == 0) return DECODE_OK;
  if (header.original_size > SIZE_MAX) return DECODE_UNSUPPORTED;
  std::string name = header.method;
  LHADecoderType* type = lha_decoder_for_name(name.data());
  if (type == nullptr) return DECODE_UNSUPPORTED;
  RangeSource source(&input_, header.data_offset, header.packed_size);
  Feed feed(&source);
  LHADecoder* decoder =
      lha_decoder_new(type, feed_packed, &feed, static_cast<std::size_t>(header.original_size));
  if (decoder == nullptr) return DECODE_STOPPED;
  std::uint64_t left = header.original_size;
  DecodeResult result = DECODE_OK;
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE));
    std::size_t got = lha_decoder_read(decoder, out_.data(), want);
    if (got == 0 || got > want) {
      result = feed.failed ? DECODE_READ_ERROR : feed.exhausted ? DECODE_TRUNCATED : DECODE_BAD_DATA;
      break;
    }
    if (!sink->write(out_.data(), got)) {
      result = DECODE_STOPPED;
      break;
    }
    left -= got;
  }
  lha_decoder_free(decoder);
  return result;
}

}  // namespace

void read_lzh(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer) {
  std::uint64_t size = input.size();
  if (size == 0) {
    writer.problem(PROBLEM_FATAL, nullptr, 0, "not an LZH archive: the file is empty");
    return;
  }
  std::uint64_t start = 0;
  // The first 64 KiB: the self-extractor probe looks at the first 16 KiB,
  // and most archives of this kind fit whole.
  std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, PIECE)));
  if (!input.read_exact(0, head.data(), head.size())) {
    writer.problem(PROBLEM_FATAL, nullptr, 0, "the archive cannot be read");
    return;
  }
  bool mz = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
  if (mz || is_com_path(archive_path)) {
    // A self-extractor: the archive begins at the first member header
    // among the file's first bytes, as the self-extractor probe finds it.
    std::size_t window = std::min(head.size(), UNSFX_BUFFER_SIZE);
    std::size_t found = lharc_header_search(head.data(), window);
    if (found >= window) {
      writer.problem(PROBLEM_FATAL, nullptr, 0, "no LZH archive found in this self-extractor");
      return;
    }
    start = found;
  }
  HeadCachedInput cached(input, head);
  LzhReader(cached, writer).run(start);
}

}  // namespace koldar
