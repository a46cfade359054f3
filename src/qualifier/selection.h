// Conversion of the selection qualifiers that stand on their own: SORT into
// the sort switch and keys, SINCE and BEFORE into date bounds. Each reports
// its first problem with the facility it is given and returns 0; 1 otherwise.
#ifndef KOLDAR_QUALIFIER_SELECTION_H_
#define KOLDAR_QUALIFIER_SELECTION_H_

#include <cstdint>

#include "qualifier/convert.h"
#include "walk/listing.h"

namespace koldar {

// Present: sorting on with the given keys (the default NAME when none), at
// most SORT_KEYS_MAX of them, the rest left unread. Negated: sorting off.
// Otherwise both stay as the caller set them.
int qual_sort_selection(std::int16_t* sort_switch, SortKeys* keys, const char* facility);
// Present: *given = 1 and the date (the default TODAY when no value).
// Otherwise *given = 0.
int qual_date_selection(const char* name, std::int16_t* given, DateValue* date, const char* facility);

}  // namespace koldar

#endif  // KOLDAR_QUALIFIER_SELECTION_H_
