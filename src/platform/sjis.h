// Shift-JIS byte classes and conversions between Shift-JIS (CP932) and
// UTF-8. Scanners step over a lead byte together with its trail byte, so the
// second byte of a double-byte character (0x5C among them) is never taken
// for a separator; case folding touches the ASCII letters only.
#ifndef KOLDAR_PLATFORM_SJIS_H_
#define KOLDAR_PLATFORM_SJIS_H_

#include <string>
#include <string_view>

namespace koldar {

constexpr bool sjis_is_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
constexpr bool sjis_is_trail(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}
constexpr bool sjis_is_kana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Length of the character that starts at text[i]: 2 for a lead byte followed
// by a trail byte, else 1 (a lone lead byte at the end counts as one byte).
inline std::size_t sjis_char_length(std::string_view text, std::size_t i) {
  if (i + 1 < text.size() && sjis_is_lead(static_cast<unsigned char>(text[i])) &&
      sjis_is_trail(static_cast<unsigned char>(text[i + 1])))
    return 2;
  return 1;
}

// True when the last character of text is a single-byte one among chars:
// the backslash that ends 表 (0x95 0x5C) ends no path.
bool sjis_ends_with_any(std::string_view text, std::string_view chars);

// The first position from `from` on where needle begins at a character
// boundary, or npos: "\表\" is not found inside "\ソ表\" (83 5C 95 5C),
// where it would begin at the second byte of ソ.
// `from` must itself be a boundary.
std::size_t sjis_find(std::string_view text, std::string_view needle, std::size_t from = 0);

// The longest head of text of at most `bytes` bytes that ends at a
// character boundary (a double-byte character is never cut in two).
std::string_view sjis_head(std::string_view text, std::size_t bytes);

// Upper-cases the ASCII letters, stepping over double-byte characters.
std::string sjis_upper(std::string_view text);

// Conversions. A character that the other side cannot hold, and a byte that
// is not valid on its own side, are kept: the conversion copies the bytes of
// such a sequence unchanged, so nothing is lost silently. A UTF-8 character
// outside Shift-JIS (U+00A5 and U+203E too, which CP932 would fold into
// "\" and "~") reaches the program as its UTF-8 bytes; on the way back a
// kept 4-byte sequence (emoji and every other character beyond the BMP)
// comes out as itself, while kept 2- and 3-byte sequences are read as the
// Shift-JIS they also are (shown changed, but never dropped). The result
// tells whether everything converted.
bool sjis_to_utf8(std::string_view sjis, std::string* utf8);
bool utf8_to_sjis(std::string_view utf8, std::string* sjis);

// True when text is valid UTF-8 (any content, ASCII included).
bool is_valid_utf8(std::string_view text);
// Length of the UTF-8 sequence at text[i] when it is well formed (1 for
// ASCII), else 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_SJIS_H_
