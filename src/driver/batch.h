// The per-directory batch: every selected file of a visited directory is
// classified, given its destination below the target, and acted on.
#ifndef KOLDAR_DRIVER_BATCH_H_
#define KOLDAR_DRIVER_BATCH_H_

#include <cstddef>
#include <string>

#include "walk/listing.h"

namespace koldar {

// The destination buffer holds 136 characters; a longer destination is
// refused like one that cannot be created.
constexpr std::size_t DESTINATION_MAX = 136;

// The walker's callback: 0 stop this walk (Ctrl-C), 1 go on, 2 stop the run.
int process_directory(const char* drive, const char* directory, DirEntry* entries, int count, int first);

// The TargetKind of one file, with its handler row, implicit rule and
// rule-list value (each -1 or empty when none applies).
int classify_file(const std::string& drive, const std::string& directory, const std::string& base_name,
                  const std::string& extension, std::string* value, int* handler_index, int* rule_index);

// 0 not_copy, 1 copy_only, 2 copy_exec, 3 exec, or -1; *value is the
// matching entry's value text.
int match_rule_lists(const std::string& file_name, std::string* value);

// prepare_destination's answer for a destination too long to be held: the
// file is refused (its message is out) and the run goes on.
constexpr int DESTINATION_REFUSED = 3;

// Builds and creates the destination directory of one file into
// *destination (ending with a backslash): 1 go on, 2 stop the run, or
// DESTINATION_REFUSED.
int prepare_destination(int kind, int handler_index, int rule_index, const std::string& directory,
                        const std::string& base_name, const std::string& value, std::string* destination);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_BATCH_H_
