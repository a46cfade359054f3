// Pattern measures: the length and wildcard kind of a pattern's name part
// and extension part. A "?" or a set stands for exactly one character in
// the pattern language, while MS-DOS lets "?" also stand for a missing
// character; the filters pad candidates with spaces to the measured length.
#ifndef KOLDAR_DOSFS_MEASURE_H_
#define KOLDAR_DOSFS_MEASURE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace koldar {

// Wildcard kind of a pattern part.
enum WildKind : std::uint8_t {
  WILD_NONE = 0,  // no wildcard
  WILD_STAR = 1,  // holds "*"
  WILD_ONE = 2,   // holds "?" or a set but no "*": matches its own length only
};

// The longest pattern measure_pattern accepts (its 130-byte working copy).
inline constexpr std::size_t MEASURE_PATTERN_MAX = 129;

// A part without sets: its byte count; kind 1 at the first "*" (which ends
// the scan), 2 for a "?" before it.
void measure_part(std::string_view part, std::uint16_t* length, std::uint8_t* kind);
// A part with a [..] set: one per single-byte character outside a set, one
// per set; kind 1 when it holds a "*", else 2.
void measure_set_part(std::string_view part, std::uint16_t* length, std::uint8_t* kind);
// Measures the name part (before the first ".") and the extension part
// (from it on, or "." without one). 1 when either part holds a set, 0 when
// neither, -1 when a part has "[" without "]" or the pattern is longer than
// MEASURE_PATTERN_MAX (outputs then unspecified).
int measure_pattern(std::string_view pattern, std::uint16_t* name_length, std::uint8_t* name_kind,
                    std::uint16_t* extension_length, std::uint8_t* extension_kind);
// Measures the name and extension of a file specification as the standard
// split gives them.
void measure_name_ext(std::string_view spec, std::uint16_t* name_length, std::uint8_t* name_kind,
                      std::uint16_t* extension_length, std::uint8_t* extension_kind);

}  // namespace koldar

#endif  // KOLDAR_DOSFS_MEASURE_H_
