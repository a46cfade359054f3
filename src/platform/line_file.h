// A host file that receives whole lines as a run goes: the run's report
// (VENTIS_REPORT). Its path is a host path the user named, not a file on a
// drive, so it may lie wherever the user may write.
//
// Each line reaches the file in one write(2), straight to the kernel with
// nothing held back, so a run killed at any moment leaves every line it
// wrote, whole. A regular file is opened for appending; when the file
// system takes only part of a line (a full disk), that part is cut off
// again and the line tried once more, and when that fails too the file
// stays as it was, ending with its last whole line, and takes no more.
#ifndef KOLDAR_PLATFORM_LINE_FILE_H_
#define KOLDAR_PLATFORM_LINE_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace koldar {

struct LineFile {
  int fd = -1;
  bool regular = false;    // a regular file: a part of a line can be cut off
  std::uint64_t size = 0;  // what a regular file holds: whole lines only
  bool failed = false;     // a line was not taken: no more are written
};

// Creates the file, new. An existing regular file (or a directory, or a
// link to nothing) is refused, never replaced or added to: it may be the
// report of an earlier run. An existing pipe, socket or character device
// (/dev/stderr, a shell's process substitution) is written into. False
// with *error (a few words, no newline) when it cannot be opened.
bool line_file_open(const std::string& host_path, LineFile* file, std::string* error);

// Writes line and a newline as one piece. False with *error when the file
// does not take it (the file then takes no more lines); a reader of a
// pipe that went away never ends the process (SIGPIPE is held back).
bool line_file_write(LineFile* file, std::string_view line, std::string* error);

void line_file_close(LineFile* file);

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_LINE_FILE_H_
