// The directory walker: visits the tree of one source specification depth
// first and hands every visited directory, with the filtered and ordered
// list of its files, to a per-directory callback.
#ifndef KOLDAR_WALK_WALKER_H_
#define KOLDAR_WALK_WALKER_H_

#include <string>

#include "dosfs/paths.h"
#include "walk/listing.h"

namespace koldar {

// drive: such as C:; directory: with leading and trailing backslash;
// entries: the accepted files (null when count is 0), owned by the walker
// until the callback returns; first: 1 for the start directory of the walk.
// Result: 1 go on, 0 stop this walk, 2 stop the run, 4 go on and keep
// descending in search mode.
using DirCallback = int (*)(const char* drive, const char* directory, DirEntry* entries, int count,
                            int first);

constexpr int WALK_STOP_WALK = 0;
constexpr int WALK_CONTINUE = 1;
constexpr int WALK_STOP_RUN = 2;
constexpr int WALK_KEEP_DESCENDING = 4;

// The longest directory part the walker enters, as a walk start or from
// above: the directory part of the standard path split, 63 characters
// between its leading and trailing backslash as MS-DOS keeps a current
// directory. A deeper one is refused with a line naming it.
constexpr std::size_t WALK_DIRECTORY_MAX = PATH_DIRECTORY_MAX;

// spec: a directory, or a directory and a name pattern. first is 1 on the
// caller's call. subdir_filter: a fragment such as \DOC\ that a directory
// part must contain to be handed over, or empty; keep_below: the fragment
// was followed by "\*\".
int walk_tree(const std::string& spec, int recurse, int first, DirCallback callback,
              const std::string& subdir_filter, int keep_below);

}  // namespace koldar

#endif  // KOLDAR_WALK_WALKER_H_
