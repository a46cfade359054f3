#include "expand/ish/volumes.h"

#include <cstring>

#include "expand/ish/stream.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace koldar {

IshScanResult ish_scan(ArchiveInput& input, std::vector<IshSegment>* segments) {
  IshLineReader reader(input, 0, input.size());
  reader.set_headers_only(true);  // until a header
  std::array<std::uint8_t, ISH_HEADER_BYTES> payload;
  std::uint8_t bytes[ISH_MAX_LINE_BYTES];
  IshSegment* current = nullptr;
  bool current_has_data = false;
  while (reader.next()) {
    if (reader.skipped() || reader.too_long() || reader.length() == 0) continue;
    const std::uint8_t* text = reader.text();
    if ((text[0] == '!' || text[0] == '#') && ish_decode_header_line(text, reader.length(), &payload)) {
      if (current != nullptr && !current_has_data && current->header.raw == payload) {
        current->begin = reader.end_offset();
        continue;
      }
      if (current != nullptr) current->end = reader.offset();
      if (segments->size() == ISH_MAX_SEGMENTS) return ISH_SCAN_TOO_MANY;
      IshSegment segment;
      segment.header = ish_parse_header(payload);
      segment.header_offset = reader.offset();
      segment.begin = reader.end_offset();
      segment.end = input.size();
      segments->push_back(std::move(segment));
      current = &segments->back();
      current_has_data = false;
      reader.set_headers_only(!current->header.mode_known);
      continue;
    }
    // Until a file's first data line, a header like its own is a repeat.
    if (current != nullptr && !current_has_data && current->header.mode_known) {
      IshMode mode = current->header.mode;
      const IshModeInfo& info = ish_mode_info(mode);
      if (ish_decode_line(mode, text, reader.length(), bytes) && ish_line_intact(bytes, info.line_bytes) &&
          bytes[0] != 0) {
        current_has_data = true;
        reader.set_headers_only(true);
      }
    }
  }
  if (reader.failed()) return ISH_SCAN_READ_ERROR;
  return ISH_SCAN_OK;
}

bool ish_same_set(const IshHeader& a, const IshHeader& b) {
  return std::memcmp(a.raw.data() + 12, b.raw.data() + 12, 11) == 0 && a.size == b.size &&
         a.file_crc16 == b.file_crc16 && a.file_crc32 == b.file_crc32 && a.volume_size == b.volume_size;
}

std::string ish_directory_of(std::string_view path) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < path.size(); i += sjis_char_length(path, i)) {
    char c = path[i];
    if (sjis_char_length(path, i) == 1 && (c == '\\' || c == '/' || c == ':')) cut = i + 1;
  }
  return std::string(path.substr(0, cut));
}

void ish_find_volumes_nearby(std::string_view archive_path, const IshHeader& set, std::vector<IshVolume>* volumes) {
  auto complete = [volumes]() {
    for (std::size_t v = 1; v < volumes->size(); ++v)
      if (!(*volumes)[v].found) return false;
    return true;
  };
  if (complete() || dos() == nullptr) return;
  std::string directory = ish_directory_of(archive_path);
  std::string self(archive_path);
  char self_true[128];
  if (dos()->true_name(self.c_str(), self_true) != DOSERR_NONE) self_true[0] = 0;
  std::string spec = directory + "*.*";
  FindRecord record;
  std::vector<std::string> names;
  for (int error = dos()->find_first(spec.c_str(), 0, &record); error == DOSERR_NONE;
       error = dos()->find_next(&record))
    names.emplace_back(record.name);
  for (const std::string& name : names) {
    std::string path = directory + name;
    char other_true[128];
    if (dos()->true_name(path.c_str(), other_true) == DOSERR_NONE && std::strcmp(other_true, self_true) == 0) continue;
    DosArchiveInput input;
    if (input.open(path.c_str()) != DOSERR_NONE) continue;
    std::vector<IshSegment> segments;
    // A file that cannot be read to its end still gives the volumes before.
    ish_scan(input, &segments);
    for (IshSegment& segment : segments) {
      const IshHeader& h = segment.header;
      if (h.volume == 0 || h.volume >= volumes->size() || (*volumes)[h.volume].found || !ish_same_set(h, set))
        continue;
      IshVolume& volume = (*volumes)[h.volume];
      volume.found = true;
      volume.path = path;
      volume.segment = segment;
    }
    if (complete()) return;
  }
}

}  // namespace koldar
