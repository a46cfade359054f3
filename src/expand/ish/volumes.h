// Where the encoded files of an ISH text are, and the volumes of a
// multi-volume set: in the text itself and in the other files of its
// directory.
#ifndef KOLDAR_EXPAND_ISH_VOLUMES_H_
#define KOLDAR_EXPAND_ISH_VOLUMES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expand/codec/archive_input.h"
#include "expand/ish/decode.h"

namespace koldar {

// One encoded file or volume of a text: its header and the range of lines
// after it, up to the next header that starts another one.
struct IshSegment {
  IshHeader header;
  std::uint64_t header_offset = 0;  // of its first header line
  std::uint64_t begin = 0;          // just past its last header line
  std::uint64_t end = 0;            // where the next one starts, or the end of the text
};

// At most this many encoded files and volumes are taken from one text.
constexpr std::size_t ISH_MAX_SEGMENTS = 65536;

enum IshScanResult : int { ISH_SCAN_OK = 0, ISH_SCAN_READ_ERROR = 1, ISH_SCAN_TOO_MANY = 2 };

// Finds the headers of a text. A header is written three times: the same
// header again before any data line of its file is a repeat, not a new
// file.
IshScanResult ish_scan(ArchiveInput& input, std::vector<IshSegment>* segments);

// Volumes of one set: same name, size, CRCs of the whole file and volume
// size.
bool ish_same_set(const IshHeader& a, const IshHeader& b);

// A volume found for a set: in the given text (path empty) or in another
// file of its directory.
struct IshVolume {
  bool found = false;
  std::string path;  // DOS path of the other file, empty for the given text
  IshSegment segment;
};

// Looks through the other files of the directory of archive_path (DOS
// path) for the volumes still missing from volumes[1..count] of the set of
// `set`, until every one is found. The file archive_path itself is left
// out.
void ish_find_volumes_nearby(std::string_view archive_path, const IshHeader& set, std::vector<IshVolume>* volumes);

// The directory part of a DOS path, with its drive and final backslash
// ("C:\DL\" for "C:\DL\A.ISH", "" for "A.ISH").
std::string ish_directory_of(std::string_view path);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_ISH_VOLUMES_H_
