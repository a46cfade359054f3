#include "walk/listing.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"
#include "walk/settings.h"

namespace koldar {

namespace {

DirEntry entry_from_record(const FindRecord& record) {
  DirEntry entry;
  entry.time = record.time;
  entry.date = record.date;
  entry.size = record.size;
  std::memcpy(entry.name, record.name, sizeof entry.name);
  entry.name[sizeof entry.name - 1] = '\0';
  entry.attribute = record.attrib;
  return entry;
}

// Unsigned byte order, so a Shift-JIS lead byte sorts after ASCII and the two
// bytes of a double-byte character compare as two bytes.
int compare_bytes(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return int(*x) - int(*y);
}

int sign(long difference) { return difference < 0 ? -1 : 1; }

}  // namespace

namespace {

void sort_listing(EntryComparator comparator, Listing* listing) {
  if (comparator != nullptr && listing->size() > 1) {
    std::sort(listing->begin(), listing->end(),
              [comparator](const DirEntry& a, const DirEntry& b) { return comparator(a, b) < 0; });
  }
}

// One pass over the directory; a null listing takes nothing. 0, or the
// listing's answer when find-first found nothing or the system refused to
// go on reading (both listings are then empty).
int read_directory(const char* path, EntryFilter first_filter, Listing* first, EntryFilter second_filter,
                   Listing* second) {
  if (first != nullptr) first->clear();
  if (second != nullptr) second->clear();
  FindRecord record;
  if (const int error = dos()->find_first(path, ATTR_ALL, &record); error != DOSERR_NONE) {
    return error == DOSERR_ACCESS_DENIED ? LISTING_DENIED : LISTING_NOT_FOUND;
  }
  for (;;) {
    const DirEntry entry = entry_from_record(record);
    if (first != nullptr && (first_filter == nullptr || first_filter(entry) != 0)) first->push_back(entry);
    if (second != nullptr && (second_filter == nullptr || second_filter(entry) != 0)) second->push_back(entry);
    const int next = dos()->find_next(&record);
    if (next == DOSERR_NONE) continue;
    if (next != DOSERR_ACCESS_DENIED) return 0;
    if (first != nullptr) first->clear();
    if (second != nullptr) second->clear();
    return LISTING_DENIED;
  }
}

}  // namespace

int list_directory(const char* path, EntryFilter filter, EntryComparator comparator, Listing* out) {
  if (const int failed = read_directory(path, filter, out, nullptr, nullptr); failed != 0) return failed;
  sort_listing(comparator, out);
  return static_cast<int>(out->size());
}

ListingPair list_directory_pair(const char* path, EntryFilter subdirectory_filter, EntryFilter file_filter,
                                EntryComparator comparator, Listing* subdirectories, Listing* files) {
  if (const int failed = read_directory(path, subdirectory_filter, subdirectories, file_filter, files); failed != 0) {
    return {failed, failed};
  }
  sort_listing(comparator, subdirectories);
  sort_listing(comparator, files);
  return {static_cast<int>(subdirectories->size()), static_cast<int>(files->size())};
}

int compare_entries_by(const SortKeys& keys, const DirEntry& a, const DirEntry& b) {
  for (int i = 0; i < keys.count && i < SORT_KEYS_MAX; ++i) {
    const int code = keys.keys[i];
    const int direction = (code & 1) != 0 ? -1 : 1;
    switch (code & ~1) {
      case SORT_NAME: {
        const int d = compare_bytes(a.name, b.name);
        if (d != 0) return direction * d;
        break;
      }
      case SORT_EXT: {
        const char* ext_a = std::strchr(a.name, '.');
        const char* ext_b = std::strchr(b.name, '.');
        if (ext_a == nullptr && ext_b == nullptr) break;
        // An entry without extension comes first whichever direction.
        if (ext_a == nullptr) return -1;
        if (ext_b == nullptr) return 1;
        const int d = compare_bytes(ext_a, ext_b);
        if (d != 0) return direction * d;
        break;
      }
      case SORT_TIME: {
        long d = long(a.date) - long(b.date);
        if (d == 0) d = long(a.time) - long(b.time);
        if (d != 0) return sign(direction * d);
        break;
      }
      case SORT_SIZE: {
        if (a.size != b.size) return sign(direction * (a.size < b.size ? -1L : 1L));
        break;
      }
      default:  // DIR and RDIR only group; unknown codes are skipped
        break;
    }
  }
  return 0;
}

int compare_entries(const DirEntry& a, const DirEntry& b) {
  return compare_entries_by(walk_settings().sort_keys, a, b);
}

void group_directories(Listing* listing, int direction) {
  auto is_directory = [](const DirEntry& e) { return (e.attribute & ATTR_DIRECTORY) != 0; };
  auto first_other = direction >= 0
      ? std::stable_partition(listing->begin(), listing->end(), is_directory)
      : std::stable_partition(listing->begin(), listing->end(),
                              [&](const DirEntry& e) { return !is_directory(e); });
  auto directories_begin = direction >= 0 ? listing->begin() : first_other;
  auto directories_end = direction >= 0 ? first_other : listing->end();
  if (directories_begin != directories_end) {
    std::sort(directories_begin, directories_end,
              [](const DirEntry& a, const DirEntry& b) { return compare_entries(a, b) < 0; });
  }
}

}  // namespace koldar
