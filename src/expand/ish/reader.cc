// The ISH reader: every encoded file of a text, and every multi-volume set
// whose volumes are in the text or beside it in its directory, handed to the
// writer once decoded, repaired where the parity lines allow, and checked.
#include "expand/ish/reader.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "expand/ish/decode.h"
#include "expand/ish/stream.h"
#include "expand/ish/volumes.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

std::string hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string hex32(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

MemberInfo member_of(const IshSegment& segment, std::uint32_t number, ArchiveNames names) {
  const IshHeader& h = segment.header;
  MemberInfo info;
  info.number = number;
  info.header_offset = segment.header_offset;
  info.stored_name = archive_name_utf8(h.name, NAME_UNMARKED, names);
  info.stored_name_utf8 = true;
  // A name of a file control block: DOS keeps such names in upper case.
  std::string upper = info.stored_name;
  for (char& c : upper) c = ascii_upper(c);
  info.path = split_member_name(upper, true);
  info.kind = MEMBER_FILE;
  info.size = h.size;
  info.method = h.mode_known ? ish_mode_info(h.mode).name : "";
  if (h.has_stamp()) {
    info.has_dos_stamp = true;
    info.dos_time = h.dos_time();
    info.dos_date = h.dos_date();
  }
  return info;
}

// The header's own faults, before anything is decoded: a text for the
// problem line, or "" when the header can be used.
std::string header_fault(const IshHeader& h) {
  if (!h.mode_known) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the header names no known encoding (bytes per line %u, block %u, bits %u, mode %u)", h.line,
                  h.block, h.byte, h.ibyte);
    return text;
  }
  if (h.name.empty()) return "the header holds no file name";
  if (h.volume != 0) {
    std::uint32_t count = h.volume_count();
    if (count == 0 || h.volume > count) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "the header's volume fields do not fit (volume %u, %" PRIu32 " bytes, %" PRIu32 " per volume)",
                    h.volume, h.size, h.volume_size);
      return text;
    }
  }
  return "";
}

// The bytes of a whole set pass through, counted into its two CRCs.
class SetSink : public ByteSink {
 public:
  explicit SetSink(ByteSink* next) : crc32_(next, CHECK_CRC32_ZIP) {}
  bool write(const std::uint8_t* data, std::size_t count) override {
    crc16_ = ish_crc16(crc16_, data, count);
    return crc32_.write(data, count);
  }
  std::uint16_t crc16() const { return static_cast<std::uint16_t>(~crc16_); }
  std::uint32_t crc32() const { return crc32_.check(); }

 private:
  CheckingSink crc32_;
  std::uint16_t crc16_ = ISH_CRC_INIT;
};

std::string repaired_remark(const std::string& name, int lines) {
  return name + ": " + std::to_string(lines) + (lines == 1 ? " damaged line repaired" : " damaged lines repaired");
}

// Ends the member begun last from a decoder's result.
void end_from(MemberWriter& writer, const IshStreamDecoder& decoder, const std::string& prefix) {
  if (decoder.sink_refused())
    writer.end_member(OUTCOME_STOPPED, decoder.why());
  else
    writer.end_member(OUTCOME_BAD_DATA, prefix + decoder.why());
}

void decode_single(ArchiveInput& input, const IshSegment& segment, const MemberInfo& info, MemberWriter& writer) {
  ByteSink* sink = nullptr;
  if (!writer.begin_member(info, &sink)) return;
  IshStreamDecoder decoder(segment.header.mode, segment.header.size, sink);
  if (!ish_decode_lines(input, segment.begin, segment.end, segment.header.mode, decoder)) {
    writer.end_member(OUTCOME_BAD_DATA, "the ISH file cannot be read");
    return;
  }
  if (decoder.state() != IshStreamDecoder::DONE) {
    end_from(writer, decoder, "");
    return;
  }
  if (decoder.repaired_lines() > 0) writer.remark(repaired_remark(info.stored_name, decoder.repaired_lines()));
  writer.end_member(OUTCOME_OK, "");
}

std::string volume_list(const std::vector<std::uint32_t>& missing) {
  std::string list;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) list += i + 1 == missing.size() ? " and " : ", ";
    list += std::to_string(missing[i]);
  }
  return list;
}

void decode_set(ArchiveInput& input, std::string_view archive_path, std::vector<IshSegment>& segments,
                std::vector<bool>& used, std::size_t first, const MemberInfo& info, MemberWriter& writer) {
  const IshHeader& set = segments[first].header;
  const std::uint32_t count = set.volume_count();
  std::vector<IshVolume> volumes(count + 1);
  for (std::size_t j = first; j < segments.size(); ++j) {
    const IshHeader& h = segments[j].header;
    if (used[j] && j != first) continue;
    if (h.volume == 0 || h.volume > count || !ish_same_set(h, set)) continue;
    used[j] = true;
    if (volumes[h.volume].found) continue;
    volumes[h.volume].found = true;
    volumes[h.volume].segment = segments[j];
  }
  ish_find_volumes_nearby(archive_path, set, &volumes);
  std::vector<std::uint32_t> missing;
  for (std::uint32_t v = 1; v <= count; ++v)
    if (!volumes[v].found) missing.push_back(v);
  if (!missing.empty()) {
    std::string directory = ish_directory_of(archive_path);
    std::string text = (missing.size() == 1 ? "volume " : "volumes ") + volume_list(missing) + " of " +
                       std::to_string(count) + (missing.size() == 1 ? " is" : " are") +
                       " missing (looked for in this file and the other files of " +
                       (directory.empty() ? std::string("the current directory") : directory) + ")";
    writer.problem(PROBLEM_DAMAGED, &info, info.header_offset, text);
    return;
  }
  for (std::uint32_t v = 1; v <= count; ++v) {
    std::string fault = header_fault(volumes[v].segment.header);
    if (!fault.empty()) {
      writer.problem(PROBLEM_DAMAGED, &info, volumes[v].segment.header_offset,
                     "volume " + std::to_string(v) + ": " + fault);
      return;
    }
  }
  ByteSink* sink = nullptr;
  if (!writer.begin_member(info, &sink)) return;
  SetSink joined(sink);
  int repaired = 0;
  for (std::uint32_t v = 1; v <= count; ++v) {
    const IshVolume& volume = volumes[v];
    const IshHeader& h = volume.segment.header;
    std::string where = "volume " + std::to_string(v) + (volume.path.empty() ? "" : " (in " + volume.path + ")");
    std::unique_ptr<DosArchiveInput> other;
    ArchiveInput* from = &input;
    if (!volume.path.empty()) {
      other = std::make_unique<DosArchiveInput>();
      if (other->open(volume.path.c_str()) != DOSERR_NONE) {
        writer.end_member(OUTCOME_BAD_DATA, where + ": the file cannot be opened");
        return;
      }
      from = other.get();
    }
    IshStreamDecoder decoder(h.mode, h.volume_end() - h.volume_begin(), &joined);
    if (!ish_decode_lines(*from, volume.segment.begin, volume.segment.end, h.mode, decoder)) {
      writer.end_member(OUTCOME_BAD_DATA, where + ": the file cannot be read");
      return;
    }
    if (decoder.state() != IshStreamDecoder::DONE) {
      end_from(writer, decoder, where + ": ");
      return;
    }
    if (decoder.crc() != h.volume_crc16) {
      writer.end_member(OUTCOME_BAD_DATA,
                        where + ": CRC is " + hex16(decoder.crc()) + ", its header says " + hex16(h.volume_crc16));
      return;
    }
    repaired += decoder.repaired_lines();
  }
  if (joined.crc16() != set.file_crc16 || joined.crc32() != set.file_crc32) {
    writer.end_member(OUTCOME_BAD_DATA, "the joined volumes have CRC " + hex16(joined.crc16()) + " and CRC-32 " +
                                            hex32(joined.crc32()) + ", the header says " + hex16(set.file_crc16) +
                                            " and " + hex32(set.file_crc32));
    return;
  }
  if (repaired > 0) writer.remark(repaired_remark(info.stored_name, repaired));
  writer.end_member(OUTCOME_OK, "");
}

}  // namespace

void read_ish(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer) {
  std::vector<IshSegment> segments;
  IshScanResult scan = ish_scan(input, &segments);
  if (scan == ISH_SCAN_READ_ERROR) {
    writer.problem(PROBLEM_FATAL, nullptr, 0, "the file cannot be read");
    return;
  }
  if (segments.empty()) {
    writer.problem(PROBLEM_FATAL, nullptr, 0, "no ISH header found: this is no ISH text");
    return;
  }
  std::vector<bool> used(segments.size(), false);
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (used[i]) continue;
    if (writer.stop_requested()) return;
    used[i] = true;
    const IshSegment& segment = segments[i];
    MemberInfo info = member_of(segment, ++number, writer.archive_names());
    std::string fault = header_fault(segment.header);
    if (!fault.empty()) {
      writer.problem(PROBLEM_DAMAGED, &info, segment.header_offset, fault);
      continue;
    }
    if (segment.header.volume == 0)
      decode_single(input, segment, info, writer);
    else
      decode_set(input, archive_path, segments, used, i, info, writer);
  }
  if (scan == ISH_SCAN_TOO_MANY) {
    char text[96];
    std::snprintf(text, sizeof text, "more than %zu encoded files: the rest of the text is not read",
                  ISH_MAX_SEGMENTS);
    writer.problem(PROBLEM_DAMAGED, nullptr, segments.back().end, text);
  }
}

}  // namespace koldar
