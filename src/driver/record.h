// What the run did with each file, kept for its report (VENTIS_REPORT):
// plain records, filled as a file is handled and written out as one line
// when it is done. Nothing is recorded when there is no report: every
// function that takes a record does nothing with a null one.
#ifndef KOLDAR_DRIVER_RECORD_H_
#define KOLDAR_DRIVER_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "expand/writer/archive_result.h"
#include "platform/line_file.h"

namespace koldar {

// What was done with a file, as the report names it (FILE_ACTION_NAMES).
enum FileAction : int {
  ACTION_LEFT = 0,       // not touched (not an archive, a rule, inside the target, a copy not needed or declined)
  ACTION_COPIED = 1,
  ACTION_RUN = 2,        // a program run (copied and run, run in place, a self-extractor run)
  ACTION_EXPANDED = 3,   // by a handler row or an implicit rule
  ACTION_CONVERTED = 4,  // a self-extractor into the archive it carries
  ACTION_REFUSED = 5,    // nothing was run: a limit, a destination that cannot be entered or made
  ACTION_FAILED = 6,     // what was run or copied failed
  ACTION_STOPPED = 7,    // the run stopped at the file before acting on it (the answer Q, a full disk)
};
inline constexpr int FILE_ACTION_COUNT = 8;
extern const char* const FILE_ACTION_NAMES[FILE_ACTION_COUNT];

// One command line run for a file.
struct CommandRecord {
  std::string line;    // as it was run (Shift-JIS)
  int exit_code = 0;   // -1 when nothing could be started
  std::vector<ArchiveResult> archives;  // what our own expander did, one per archive it opened
};

struct FileRecord {
  std::string path;         // DOS path of the file
  int kind = 0;             // its TargetKind
  std::string destination;  // the DOS directory it went to, once made
  FileAction action = ACTION_LEFT;
  bool settled = false;     // a failure or refusal decided the action
  bool counted = false;     // counted among the files converted
  std::vector<CommandRecord> commands;
  std::vector<std::string> lines;  // the run's own lines about the file (Shift-JIS)
  std::int64_t started_ns = 0;     // steady clock
};

// What the file is being handled with; a failure or refusal recorded
// before stays (the first of them decides).
void record_action(FileRecord* record, FileAction action);
// A line the run wrote about the file (without its line end); refusal:
// nothing was run or made for it, which settles the action as refused.
void record_line(FileRecord* record, const std::string& line, bool refusal);

// The report of a run, while it is written.
struct RunReport {
  LineFile file;
  bool open = false;
  std::int32_t files = 0;  // file lines written
  std::int32_t directories_refused = 0;  // directory lines written
  std::int32_t actions[FILE_ACTION_COUNT] = {};
  bool totals_written = false;
  std::int64_t started_ns = 0;
};

}  // namespace koldar

#endif  // KOLDAR_DRIVER_RECORD_H_
