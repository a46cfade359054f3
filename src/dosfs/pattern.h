// The wildcard pattern language of file names: "*", "?", "[..]" sets with
// ranges and negation, the apostrophe escape, and Shift-JIS double-byte
// characters taken as one character. A pattern is compiled once into a byte
// code and matched against many names.
#ifndef KOLDAR_DOSFS_PATTERN_H_
#define KOLDAR_DOSFS_PATTERN_H_

#include <string>
#include <string_view>

namespace koldar {

// The byte code. Any other byte of 0x20 or more is a literal; a lead byte
// followed by a non-NUL byte is a double-byte literal.
enum PatternCode : unsigned char {
  PAT_END = 0x00,
  PAT_STAR = 0x01,    // any sequence, the empty one included
  PAT_ANY = 0x02,     // exactly one character
  PAT_SET = 0x03,     // N, N item bytes: one character in the set
  PAT_NOTSET = 0x04,  // N, N item bytes: one character not in the set
  PAT_RANGE = 0x05,   // inside a set: lo, hi
};

// The fatal messages.
inline constexpr const char PAT_MSG_CHARACTER[] = "Invalid character in string";
inline constexpr const char PAT_MSG_KANJI[] = "kanji cannot be used in [..]";
inline constexpr const char PAT_MSG_IN_SET[] = "in set";
inline constexpr const char PAT_MSG_INTERNAL[] = "internal";
// N is one byte: a set whose items take more than 255 bytes cannot be coded.
inline constexpr const char PAT_MSG_SET_SIZE[] = "too many characters in [..]";

// Compiles the source (up to its first NUL) into *compiled. The compiled
// form may hold NUL bytes (the N of an empty set), so it is kept with its
// length; *compiled ends at PAT_END, which is not stored.
// Returns null, or the fatal message without ending the process (for the
// fuzzer and for callers that report errors themselves).
const char* pattern_compile_checked(std::string_view source, std::string* compiled);
// As above, but an invalid pattern ends the program through pattern_fatal.
void pattern_compile(std::string_view source, std::string* compiled);

// 1 when the whole name (up to its first NUL) matches the whole compiled
// pattern, else 0; byte-exact. A damaged pattern gives -1 and *error.
// Runs in time bounded by pattern length x name length: a star is never
// retried once a later star has been reached.
int pattern_match_checked(std::string_view name, std::string_view compiled, const char** error);
// As above; a damaged pattern ends the program through pattern_fatal.
int pattern_match(std::string_view name, std::string_view compiled);

// Normalises a file-name pattern to name + extension (an empty name "*",
// an empty extension ".*"), writes it back over *spec and compiles it.
void name_pattern_prepare(std::string* spec, std::string* compiled);

// Writes the message and a newline to the standard error stream and exits
// with status 1 (exit handlers still run).
[[noreturn]] void pattern_fatal(const char* message);

}  // namespace koldar

#endif  // KOLDAR_DOSFS_PATTERN_H_
