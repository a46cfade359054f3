// Path specifications: source, target and exclusion values with the
// program's own markers "\*\" (walk all subdirectories from here) and
// "\...\" (any directory below here whose path holds the following
// directory name), and an environment-variable prefix NAME: in front.
#ifndef KOLDAR_WALK_PATH_VALUES_H_
#define KOLDAR_WALK_PATH_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace koldar {

// path, text and fragment are fields of 81 bytes: at most 80 characters.
inline constexpr std::size_t PATHSPEC_TEXT_MAX = 80;
// Environment prefixes resolved in a row before a value counts as unset
// (a variable whose value names itself would never end).
inline constexpr int PATHSPEC_ENV_DEPTH_MAX = 16;

struct PathSpec {
  std::string path;      // marker removed, "\...\" replaced, made absolute
  std::string text;      // the value as given
  std::string fragment;  // from "\...\": upper case, ends in "\"; or empty
  std::int16_t recursive = 0;
  std::int16_t keep_below = 0;
  std::uint16_t name_length = 0;
  std::uint8_t name_kind = 0;
  std::uint16_t extension_length = 0;
  std::uint8_t extension_kind = 0;
};

// 1, or 0 when the value holds "\...\*\" or is longer than 80 characters.
// Writes path and recursive: the first "\*\" is cut out of the path.
int strip_recursion_marker(std::string_view value, PathSpec* spec);
// Writes fragment (the part with its first "\*\" cut out) and keep_below.
void split_subdir_marker(std::string_view part, PathSpec* spec);
// 1, or 0 when "..." is misused (or the result would not fit its field).
// Rewrites path, writes fragment and keep_below.
int expand_subdir_syntax(PathSpec* spec);
// 1 (a directory), 2 (a file or pattern in an existing directory), or
// STS_NOTENV, STS_INVDRIVE, STS_INVDIRECTORY, STS_INVFILE (also for a
// result longer than 80 characters). *out is written only for 1 and 2 and
// may be spec itself.
int resolve_env_spec(const std::string& spec, std::string* out);
// Splits an absolute walk specification. The walk pattern is name followed
// by extension (".*" when the specification has none). 1, or 0 when the
// specification does not split within its limits (over 80 characters, a
// directory over 65).
int split_walk_spec(std::string_view spec, std::string* drive, std::string* directory, std::string* name,
                    std::string* extension);

}  // namespace koldar

#endif  // KOLDAR_WALK_PATH_VALUES_H_
