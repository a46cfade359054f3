// The actions on one classified file: copy, copy and run, run in place,
// expand by handler row or implicit rule, convert or run a self-extractor;
// with the run's error policy, its questions and its counters.
#ifndef KOLDAR_DRIVER_ACTIONS_H_
#define KOLDAR_DRIVER_ACTIONS_H_

#include <string>

#include "driver/run_settings.h"

namespace koldar {

// The classification of one file; each kind is one bit.
enum TargetKind : int {
  TARGET_SKIP = 1,
  TARGET_COPY = 2,
  TARGET_COPY_EXEC = 4,
  TARGET_EXEC = 8,
  TARGET_EXTRACT = 0x20,
  TARGET_RULE = 0x40,
};

// What is done with one file, and by what.
struct Classification {
  TargetKind kind = TARGET_SKIP;
  int handler_index = -1;  // its handler_table row, or -1
  int rule_index = -1;     // its implicit rule, or -1
  std::string value;       // the matching rule-list entry's value (a sub-directory of the target), or empty
};

// One selected file of a visited directory.
struct SourceFile {
  std::string drive;      // such as C:
  std::string directory;  // with leading and trailing backslash
  std::string base_name;  // the name up to its first dot
  std::string extension;  // from that dot on, or empty

  std::string name() const { return base_name + extension; }
  std::string path() const { return drive + directory + name(); }
};

// The file of that name, its name split at its first dot.
SourceFile source_file(const std::string& drive, const std::string& directory, const std::string& name);

// The line every forced stop writes to the standard error stream.
extern const char FORCED_STOP_LINE[];

// destination: a directory path ending with a backslash. 1 go on with the
// next file, 2 stop the run. Counts the file in state->counters when its
// action succeeded.
int expand_file(const RunConfig& config, RunState* state, const Classification& target, const SourceFile& file,
                std::string* destination);

// 1 go on (free bytes stored), 2 stop. Ends the process on an unreadable drive.
int check_disk_space(const RunConfig& config, RunState* state, const std::string& path, unsigned long* free_bytes);
// 1 when a self-extracting archive is a target at all, else 0.
int self_extractor_mode(const RunConfig& config, int* copy_flag, int* run_flag);
// A fresh temporary name keeping the file name's extension, such as
// KOLDTMP1.EXE; ends the process on a name without a dot.
// With a directory, the name is also one that does not exist there.
void make_exec_name(const RunConfig& config, const std::string& file_name, std::string* name,
                    const std::string* directory = nullptr);
int copy_confirmed(const RunConfig& config, RunState* state, const std::string& source,
                   const std::string& destination_file, int* copied);
int copy_and_run(const RunConfig& config, RunState* state, const std::string& source, const std::string& temporary_file,
                 std::string destination);
int run_in_place(const RunConfig& config, RunState* state, const std::string& source, std::string destination);
int expand_self_extractor(const RunConfig& config, RunState* state, int index, const std::string& source,
                          const std::string& temporary_file, std::string destination, int run_flag);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_ACTIONS_H_
