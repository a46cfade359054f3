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

int list_directory(const char* path, EntryFilter filter, EntryComparator comparator, Listing* out) {
  out->clear();
  FindRecord record;
  if (dos()->find_first(path, ATTR_ALL, &record) != DOSERR_NONE) return LISTING_NOT_FOUND;
  do {
    DirEntry entry = entry_from_record(record);
    if (filter != nullptr && filter(entry) == 0) continue;
    out->push_back(entry);
  } while (dos()->find_next(&record) == DOSERR_NONE);
  if (comparator != nullptr && out->size() > 1) {
    std::sort(out->begin(), out->end(),
              [comparator](const DirEntry& a, const DirEntry& b) { return comparator(a, b) < 0; });
  }
  return static_cast<int>(out->size());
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
