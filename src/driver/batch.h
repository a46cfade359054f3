// The per-directory batch: every selected file of a visited directory is
// classified, given its destination below the target, and acted on.
#ifndef KOLDAR_DRIVER_BATCH_H_
#define KOLDAR_DRIVER_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/actions.h"
#include "driver/mirror.h"
#include "driver/run_settings.h"
#include "walk/listing.h"

namespace koldar {

// The destination buffer holds 136 characters; a longer destination is
// refused like one that cannot be created.
constexpr std::size_t DESTINATION_MAX = 136;

// One directory the walker hands over: 0 stop this walk (Ctrl-C), 1 go on,
// 2 stop the run.
int process_directory(const RunConfig& config, RunState* state, const char* drive, const char* directory,
                      DirEntry* entries, int count);

// What is done with one file: its TargetKind, with its handler row,
// implicit rule and rule-list value (each -1 or empty when none applies).
Classification classify_file(const RunConfig& config, const SourceFile& file);

// 0 not_copy, 1 copy_only, 2 copy_exec, 3 exec, or -1; *value is the
// matching entry's value text.
int match_rule_lists(const std::string& file_name, std::string* value);

// prepare_destination's answer for a destination too long to be held: the
// file is refused (its message is out) and the run goes on.
constexpr int DESTINATION_REFUSED = 3;

// The names of one source directory's components (mirror.h), looked up
// once for all its files and only when a file needs its destination.
struct SourceNames {
  bool known = false;
  std::vector<MirroredName> names;
  const std::vector<MirroredName>& of(const SourceFile& file);
  // The target's directories that mirror the source's, as made or found for
  // an earlier file of the directory, and the host layer's layout mark then
  // (0: none yet): while the mark stays, they are there still and are not
  // looked at again for each file.
  std::string mirrored_made;
  std::uint64_t mirrored_mark = 0;
};

// Builds and creates the destination directory of one file into
// *destination (ending with a backslash): 1 go on, 2 stop the run, or
// DESTINATION_REFUSED. A file without a base name (a directory's own
// counterpart under /EMPTY) never gets a directory of its name. The
// directories that mirror the source's carry its host names where those
// are long (mirror.h); *destination then holds their DOS names in the
// target. source_names, when given, holds the names of the file's
// directory for the files after it.
int prepare_destination(const RunConfig& config, RunState* state, const Classification& target, const SourceFile& file,
                        std::string* destination, SourceNames* source_names = nullptr);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_BATCH_H_
