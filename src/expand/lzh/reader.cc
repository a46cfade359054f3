// LZH and LZS archives: the header chain from the archive's start to its end
// byte, every member checked by its CRC-16 and length. The static-Huffman
// methods (-lh4- to -lh7-, -lhx-) have their decoder here (decoder.h), the
// older ones (-lh1-, -lz5-, -lzs-, -pm1-, -pm2-) go through liblhasa's
// decoders; stored members are copied here.
#include "expand/lzh/reader.h"

#include <lha_decoder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "expand/lzh/decoder.h"
#include "expand/lzh/header.h"
#include "expand/lzh/macbinary.h"
#include "unsfx/exe_image.h"
#include "unsfx/unsfx_probe.h"

namespace koldar {

namespace {

constexpr std::size_t PIECE = 65536;

enum MethodKind { METHOD_STORED, METHOD_STATIC_HUFFMAN, METHOD_LHASA, METHOD_UNKNOWN };

MethodKind method_kind(const std::string& method) {
  static const char* const STORED[] = {"-lh0-", "-lz4-", "-pm0-"};
  static const char* const LHASA[] = {"-lh1-", "-lz5-", "-lzs-", "-pm1-", "-pm2-"};
  for (const char* name : STORED)
    if (method == name) return METHOD_STORED;
  if (lzh_static_method(method) != nullptr) return METHOD_STATIC_HUFFMAN;
  for (const char* name : LHASA)
    if (method == name) return METHOD_LHASA;
  return METHOD_UNKNOWN;
}

// One decoder for each thread, kept from member to member and from archive
// to archive: its window and tables are allocated once.
LzhDecoder& static_huffman_decoder() {
  thread_local LzhDecoder decoder;
  return decoder;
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

// The archive file as the reader of program images sees it.
class ImageBytes : public ExeBytes {
 public:
  explicit ImageBytes(ArchiveInput& input) : input_(input) {}
  std::uint64_t size() override { return input_.size(); }
  bool read(std::uint64_t offset, void* buffer, std::size_t count) override {
    return input_.read_exact(offset, buffer, count);
  }

 private:
  ArchiveInput& input_;
};

// Keeps the first bytes written to it.
class HeadSink : public ByteSink {
 public:
  explicit HeadSink(std::size_t wanted) : wanted_(wanted) {}
  bool write(const std::uint8_t* data, std::size_t count) override {
    std::size_t take = std::min(count, wanted_ - bytes.size());
    bytes.insert(bytes.end(), data, data + take);
    return true;
  }
  std::vector<std::uint8_t> bytes;

 private:
  std::size_t wanted_;
};

// The member's stamp as seconds of its own local time, for comparing with
// a MacBinary header's.
std::optional<std::int64_t> local_seconds(const MemberInfo& info) {
  if (!info.has_dos_stamp) return std::nullopt;
  std::int64_t year = 1980 + (info.dos_date >> 9), month = (info.dos_date >> 5) & 0x0F, day = info.dos_date & 0x1F;
  // Days from 1970-01-01 to the date (the civil calendar, March-based years).
  std::int64_t y = month <= 2 ? year - 1 : year;
  std::int64_t era_day = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + era_day - 719468;
  return days * 86400 + (info.dos_time >> 11) * 3600 + ((info.dos_time >> 5) & 0x3F) * 60 + (info.dos_time & 0x1F) * 2;
}

class LzhReader {
 public:
  LzhReader(ArchiveInput& input, MemberWriter& writer) : input_(input), writer_(writer) {}
  // The members from start on. What follows the end byte is named in a
  // line (tail_after_end), except behind a Windows or OS/2 program's
  // overlay, where the program's own data (its signature) may follow.
  void run(std::uint64_t start, bool tail_after_end = true);

 private:
  void member(const LzhHeader& header);
  // A MacLHa member that holds a MacBinary file: its data fork, then its
  // resource fork as an AppleDouble file beside it.
  bool macbinary_member(const LzhHeader& header);
  // Decodes the whole member into sink through its checks and ends the
  // member begun; true when it checked out.
  bool decode_member(const LzhHeader& header, ByteSink* sink);
  DecodeResult copy_stored(const LzhHeader& header, ByteSink* sink, std::uint64_t limit);
  // liblhasa keeps the CRC of what it decodes: *crc.
  DecodeResult decode_lhasa(const LzhHeader& header, ByteSink* sink, std::uint64_t limit, std::uint16_t* crc);
  // Unpacks the member's data into sink: all of them, or only the first
  // limit bytes. For liblhasa's methods *lhasa_crc gets liblhasa's CRC of
  // them, and none is computed here.
  DecodeResult unpack(const LzhHeader& header, ByteSink* sink, std::uint64_t limit = UINT64_MAX,
                      std::uint16_t* lhasa_crc = nullptr);

  ArchiveInput& input_;
  MemberWriter& writer_;
  std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(PIECE);
};

void LzhReader::run(std::uint64_t start, bool tail_after_end) {
  std::uint64_t position = start;
  for (std::uint32_t number = 1;; ++number) {
    if (writer_.stop_requested()) return;
    LzhHeader header;
    std::string problem;
    std::uint64_t at = position;
    LzhHeaderStatus status =
        read_lzh_header(input_, position, number, &header, &problem, &at, writer_.archive_names());
    if (status == LZH_HEADER_END) {
      // An end byte first, with more behind it: no archive at all.
      if (number == 1 && position + 1 < input_.size())
        writer_.problem(PROBLEM_FATAL, nullptr, position, "not an LZH archive: it begins with an end byte");
      else if (tail_after_end)
        note_bytes_after_end(writer_, input_, position + 1);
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
    if (!header.comment.empty()) writer_.remark(header.comment);
    position = header.data_offset + header.packed_size;
  }
}

void LzhReader::member(const LzhHeader& header) {
  if (header.os == 'm' && header.info.kind == MEMBER_FILE && macbinary_member(header)) return;
  ByteSink* sink = nullptr;
  if (!writer_.begin_member(header.info, &sink)) return;
  if (header.info.kind != MEMBER_FILE) {
    writer_.end_member(OUTCOME_OK, "");
    return;
  }
  decode_member(header, sink);
}

bool LzhReader::macbinary_member(const LzhHeader& header) {
  const MemberInfo& info = header.info;
  if (header.original_size < MACBINARY_HEADER_SIZE || method_kind(header.method) == METHOD_UNKNOWN ||
      info.path.empty() || header.file_name_utf16)
    return false;
  HeadSink head(MACBINARY_HEADER_SIZE);
  unpack(header, &head, MACBINARY_HEADER_SIZE);
  MacBinary mac;
  if (head.bytes.size() != MACBINARY_HEADER_SIZE ||
      !macbinary_header(head.bytes.data(), header.file_name, header.original_size, local_seconds(info), &mac))
    return false;
  MemberInfo data = info;
  data.size = mac.data_length;
  ByteSink* sink = nullptr;
  if (!writer_.begin_member(data, &sink)) return true;
  ForkSink data_fork(sink, mac.data_offset, mac.data_length);
  if (!decode_member(header, &data_fork) || mac.resource_length == 0) return true;
  MemberInfo resource = info;
  const std::string& name = info.path.back().bytes;
  resource.path.back().bytes = "._" + name;
  std::size_t name_at = resource.stored_name.size() >= name.size() ? resource.stored_name.size() - name.size() : 0;
  resource.stored_name.insert(name_at, "._");
  std::string apple = appledouble_header(mac);
  resource.size = apple.size() + mac.resource_length;
  if (!writer_.begin_member(resource, &sink)) return true;
  if (!sink->write(reinterpret_cast<const std::uint8_t*>(apple.data()), apple.size())) {
    writer_.end_member(OUTCOME_STOPPED, decode_result_text(DECODE_STOPPED));
    return true;
  }
  ForkSink resource_fork(sink, mac.resource_offset, mac.resource_length);
  decode_member(header, &resource_fork);
  return true;
}

bool LzhReader::decode_member(const LzhHeader& header, ByteSink* sink) {
  MethodKind kind = method_kind(header.method);
  if (kind == METHOD_UNKNOWN) {
    writer_.end_member(OUTCOME_UNSUPPORTED, "method " + printable(header.method) + " is not supported");
    return false;
  }
  // Every byte's CRC once: ours, or liblhasa's own.
  CheckingSink check(sink, kind == METHOD_LHASA ? CHECK_NONE : CHECK_CRC16_ARC);
  std::uint16_t lhasa_crc = 0;
  DecodeResult result = unpack(header, &check, UINT64_MAX, &lhasa_crc);
  std::uint16_t crc = kind == METHOD_LHASA ? lhasa_crc : static_cast<std::uint16_t>(check.check());
  switch (result) {
    case DECODE_OK: break;
    case DECODE_STOPPED: writer_.end_member(OUTCOME_STOPPED, decode_result_text(result)); return false;
    case DECODE_UNSUPPORTED:
      writer_.end_member(OUTCOME_UNSUPPORTED, "method " + printable(header.method) + " is not supported");
      return false;
    default:
      writer_.end_member(OUTCOME_BAD_DATA, std::string(decode_result_text(result)) + " (" +
                                               std::to_string(check.count()) + " of " +
                                               std::to_string(header.original_size) + " bytes)");
      return false;
  }
  if (check.count() != header.original_size) {
    writer_.end_member(OUTCOME_BAD_DATA, std::to_string(check.count()) + " bytes decoded, header says " +
                                             std::to_string(header.original_size));
    return false;
  }
  if (crc != header.crc) {
    writer_.end_member(OUTCOME_BAD_DATA, "CRC is " + hex4(crc) + ", header says " + hex4(header.crc));
    return false;
  }
  writer_.end_member(OUTCOME_OK, "");
  return true;
}

DecodeResult LzhReader::copy_stored(const LzhHeader& header, ByteSink* sink, std::uint64_t limit) {
  RangeSource source(&input_, header.data_offset, std::min(header.packed_size, header.original_size));
  std::uint64_t left = std::min(header.original_size, limit);
  while (left > 0) {
    std::ptrdiff_t got = source.read(out_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE)));
    if (got < 0) return DECODE_READ_ERROR;
    if (got == 0) return DECODE_TRUNCATED;
    if (!sink->write(out_.data(), static_cast<std::size_t>(got))) return DECODE_STOPPED;
    left -= static_cast<std::uint64_t>(got);
  }
  return DECODE_OK;
}

DecodeResult LzhReader::unpack(const LzhHeader& header, ByteSink* sink, std::uint64_t limit,
                               std::uint16_t* lhasa_crc) {
  switch (method_kind(header.method)) {
    case METHOD_STORED: return copy_stored(header, sink, limit);
    case METHOD_STATIC_HUFFMAN: {
      RangeSource source(&input_, header.data_offset, header.packed_size);
      return static_huffman_decoder().decode(*lzh_static_method(header.method), source, header.original_size, *sink,
                                             limit);
    }
    default: {
      std::uint16_t crc = 0;
      DecodeResult result = decode_lhasa(header, sink, limit, &crc);
      if (lhasa_crc != nullptr) *lhasa_crc = crc;
      return result;
    }
  }
}

DecodeResult LzhReader::decode_lhasa(const LzhHeader& header, ByteSink* sink, std::uint64_t limit, std::uint16_t* crc) {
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
  std::uint64_t left = std::min(header.original_size, limit);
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
  *crc = lha_decoder_get_crc(decoder);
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
  HeadCachedInput cached(input, head);
  // A program for Windows or OS/2 carries its archive after its image.
  ImageBytes image_bytes(cached);
  ExeImage image = mz ? exe_image(image_bytes) : ExeImage{};
  LzhSpan span;
  if (image.kind != EXE_NONE && image.end < size && overlay_lzh(image_bytes, image.end, &span)) {
    LzhReader(cached, writer).run(span.start, false);
    return;
  }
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
  LzhReader(cached, writer).run(start);
}

}  // namespace koldar
