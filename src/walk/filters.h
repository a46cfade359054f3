// Selection filters: which entries of a directory enter the walker's
// listings, and which directories are cut off with their subtrees. The
// exclusions come from EXCLUDE values, one ExclusionRecord each.
#ifndef KOLDAR_WALK_FILTERS_H_
#define KOLDAR_WALK_FILTERS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "walk/listing.h"
#include "walk/path_values.h"

namespace koldar {

struct ExclusionRecord {
  PathSpec spec;             // path, text (the value as given), fragment, markers, measures
  std::string name_pattern;  // such as *.BAK; "*.*" for a directory value
  std::string directory;     // absolute, ending in "\"; empty for a name-only record
  bool name_only = false;    // no directory part: applies in every directory
  bool all_names = false;    // the name pattern is exactly "*.*"
  bool compiled = false;     // compiled_pattern and the measures are set
  std::string compiled_pattern;
};

// Results of exclusion_applies and dir_excluded.
constexpr int EXCLUDE_NO = 0;
constexpr int EXCLUDE_NAME = 1;     // the candidate name is excluded
constexpr int EXCLUDE_SUBTREE = 3;  // the directory and everything below it

// Fills the record from value (record->spec.text already holds it): 1
// usable, 0 not (the caller reports INVDIRECTORY).
int build_exclusion(std::string_view value, ExclusionRecord* record);

// The filter of the file listing and of the subdirectory listing.
int accept_file(const DirEntry& entry);
int accept_subdir(const DirEntry& entry);
// 1 when the entry's stamp lies within the SINCE and BEFORE bounds (both
// inclusive), else 0.
int date_in_range(const DirEntry& entry);

// kind 0 considers only records without a fragment, kind 1 only those with
// one; name-only records never. EXCLUDE_NO or EXCLUDE_SUBTREE.
int dir_excluded(ExclusionRecord* const* records, int count, const std::string& drive,
                 const std::string& directory, int kind);
int excluded_by_any(ExclusionRecord* const* records, int count, const std::string& drive,
                    const std::string& directory, const std::string& candidate);
// candidate null: only the directory tests.
int exclusion_applies(ExclusionRecord* record, const std::string& drive, const std::string& directory,
                      const std::string* candidate);
// 2 the same directory, 1 strictly below the exclusion directory, 0 otherwise.
int dir_relation(const std::string& path, const std::string& exclusion_directory);

// Lets a "?" of a pattern also stand for a missing character: a part of kind
// WILD_ONE shorter than its pattern is padded with blanks.
void pad_for_question(std::string* name, std::string* extension, std::uint16_t name_length,
                      std::uint8_t name_kind, std::uint16_t extension_length, std::uint8_t extension_kind);

// The name of an entry split for pattern tests: README gives README and ".",
// A.B gives A and .B.
void candidate_parts(std::string_view entry_name, std::string* name, std::string* extension);

}  // namespace koldar

#endif  // KOLDAR_WALK_FILTERS_H_
