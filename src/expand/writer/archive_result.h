// What an expander did with one archive, as a plain record: the member
// writer fills it as it goes, hands it over whole when the archive is done,
// and whoever ran the expander reads it (koldar's report of a run). Its
// lines are the lines the console was given, in their order, so the record
// says all that the run showed of the archive.
#ifndef KOLDAR_EXPAND_WRITER_ARCHIVE_RESULT_H_
#define KOLDAR_EXPAND_WRITER_ARCHIVE_RESULT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace koldar {

enum MemberFate : int {
  FATE_WRITTEN = 0,  // in the destination with its data (made, replaced, or there already)
  FATE_KEPT = 1,     // not written: what was there in its place is kept
  FATE_REFUSED = 2,  // not written for any other reason (its name, its kind, damage, the disk)
};

// One member that was written or has a line of its own.
struct MemberResult {
  std::uint32_t number = 0;  // 1 for the first member of the archive
  std::string name;          // as the archive stores it
  bool name_utf8 = false;    // name is UTF-8, else Shift-JIS
  MemberFate fate = FATE_REFUSED;
  std::uint64_t size = 0;          // the bytes of a written file
  std::vector<std::string> lines;  // Shift-JIS, without their line ends
};

struct ArchiveResult {
  std::string archive;      // its DOS path, as the lines name it
  std::string destination;  // DOS directory the members went to
  int exit_code = 0;        // the expander's exit code for this archive
  std::vector<MemberResult> members;  // in the order they were met
  std::vector<std::string> lines;     // the archive's own lines, of no one member
};

}  // namespace koldar

#endif  // KOLDAR_EXPAND_WRITER_ARCHIVE_RESULT_H_
