// DOS names of host entries: the 8.3 validity rule, the Windows-style
// NAME~N.EXT alias, the conversions between created DOS names and host
// names, and FCB-style wildcard matching. Pure functions, shared by the
// POSIX layer and its tests.
#ifndef KOLDAR_PLATFORM_DOS_NAMES_H_
#define KOLDAR_PLATFORM_DOS_NAMES_H_

#include <string>
#include <string_view>

namespace koldar {

// True for a valid upper-case 8.3 name: 1-8 bytes, optionally a dot and
// 1-3 bytes, of letters, digits, the DOS punctuation, half-width katakana
// and whole double-byte characters. "." and ".." are not names.
bool dos_name_valid(std::string_view name);
// True when name holds "*" or "?" outside double-byte characters.
bool dos_name_has_wildcards(std::string_view name);

// The Shift-JIS form of a host name, ASCII letters upper-cased. Bytes that
// do not convert are kept, so the result is then not a valid name.
std::string dos_candidate_of_host(std::string_view host_name, bool host_names_sjis);
// The alias NAME~N.EXT of a host name for a number n >= 1.
std::string dos_alias(std::string_view host_name, bool host_names_sjis, unsigned n);
// The host name a created DOS name gets.
std::string host_name_of_created(std::string_view dos_name, bool host_names_sjis, bool upper);

// The 11-byte FCB form ("NAME    EXT") of a name or pattern; "*" fills the
// rest of its field with "?". False when a field is longer than 8 or 3
// bytes, so an overlong name never matches a shorter one.
bool dos_fcb_form(std::string_view name, char out[11]);
// MS-DOS matching of an FCB pattern: "?" takes any byte of the field, the
// blank padding included.
bool dos_fcb_match(const char pattern[11], const char name[11]);

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_DOS_NAMES_H_
