// Directory listings: every entry of one directory read through
// find-first/find-next, filtered, and sorted by the run's sort keys.
#ifndef KOLDAR_WALK_LISTING_H_
#define KOLDAR_WALK_LISTING_H_

#include <cstdint>
#include <vector>

namespace koldar {

// One directory entry as find-next reports it.
struct DirEntry {
  std::uint16_t time = 0;  // packed DOS time
  std::uint16_t date = 0;  // packed DOS date
  std::uint32_t size = 0;
  char name[13] = {};      // 8.3 form, upper case, NUL-terminated
  std::uint8_t attribute = 0;
};

// Sort key codes: an even code sorts ascending, the odd code after it is the
// same key reversed.
enum SortKeyCode : std::uint16_t {
  SORT_NAME = 0,
  SORT_RNAME = 1,
  SORT_EXT = 2,
  SORT_REXT = 3,
  SORT_TIME = 4,
  SORT_RTIME = 5,
  SORT_SIZE = 6,
  SORT_RSIZE = 7,
  SORT_DIR = 8,
  SORT_RDIR = 9,
};

constexpr int SORT_KEYS_MAX = 5;

struct SortKeys {
  std::uint16_t count = 0;  // 0 .. SORT_KEYS_MAX
  std::uint16_t keys[SORT_KEYS_MAX] = {};
};

using EntryFilter = int (*)(const DirEntry& entry);
using EntryComparator = int (*)(const DirEntry& a, const DirEntry& b);

// The entries of one directory, in the order the listing put them.
using Listing = std::vector<DirEntry>;

constexpr int LISTING_NOT_FOUND = -1;   // the system found no entry at all
constexpr int LISTING_DENIED = -2;      // the directory is there but cannot be read

// path: a drive, a directory and "*.*". Keeps the entries the filter (if
// any) accepts, sorts them with the comparator (if any), and returns their
// count, LISTING_DENIED when the system refuses to read the directory, or
// LISTING_NOT_FOUND when find-first finds nothing else for the path.
int list_directory(const char* path, EntryFilter filter, EntryComparator comparator, Listing* out);

// Both listings of a directory from one pass of find-first/find-next: each
// entry is offered to both filters. Counts as list_directory gives them.
struct ListingPair {
  int subdirectory_count = 0;
  int file_count = 0;
};
ListingPair list_directory_pair(const char* path, EntryFilter subdirectory_filter, EntryFilter file_filter,
                                EntryComparator comparator, Listing* subdirectories, Listing* files);

// Orders by the sort keys of the walk settings; directory keys are neutral.
int compare_entries(const DirEntry& a, const DirEntry& b);
// The same over an explicit key block.
int compare_entries_by(const SortKeys& keys, const DirEntry& a, const DirEntry& b);

// Moves the directories of a listing to the front (direction +1) or the
// back (-1), each group keeping its order, and sorts the directory group
// again with compare_entries.
void group_directories(Listing* listing, int direction);

}  // namespace koldar

#endif  // KOLDAR_WALK_LISTING_H_
