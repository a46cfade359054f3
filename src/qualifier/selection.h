// Conversion of the selection qualifiers that stand on their own: SORT into
// the sort switch and keys, SINCE and BEFORE into date bounds. Each reports
// its first problem with the facility it is given and returns 0; 1 otherwise.
#ifndef KOLDAR_QUALIFIER_SELECTION_H_
#define KOLDAR_QUALIFIER_SELECTION_H_

#include <cstdint>

#include "qualifier/convert.h"
#include "walk/filters.h"
#include "walk/listing.h"
#include "walk/path_values.h"

namespace koldar {

// Present: sorting on with the given keys (the default NAME when none), at
// most SORT_KEYS_MAX of them, the rest left unread. Negated: sorting off.
// Otherwise both stay as the caller set them.
int qual_sort_selection(std::int16_t* sort_switch, SortKeys* keys, const char* facility);
// Present: *given = 1 and the date (the default TODAY when no value).
// Otherwise *given = 0.
int qual_date_selection(const char* name, std::int16_t* given, DateValue* date, const char* facility);

// INPUT or OUTPUT into at most capacity PathSpec records (no more than 10):
// markers handled, environment prefixes resolved, made absolute. 1, or 0
// after the first refusal has been reported.
int qual_path_list(const char* name, std::int16_t* count, PathSpec* specs, int capacity, const char* facility);

// Every EXCLUDE value built into a record, at most EXCLUSIONS_MAX. 1, or 0
// after the refusal has been reported.
int qual_exclusions(std::int16_t* count, ExclusionRecord* records, const char* facility);

// SORT, SINCE, BEFORE and EXCLUDE in this order; 1, or 0 after the first
// problem has been reported.
int qual_selection(std::int16_t* sort_switch, SortKeys* keys, std::int16_t* since_given, DateValue* since,
                   std::int16_t* before_given, DateValue* before, std::int16_t* exclusion_count,
                   ExclusionRecord* exclusions, const char* facility);

}  // namespace koldar

#endif  // KOLDAR_QUALIFIER_SELECTION_H_
