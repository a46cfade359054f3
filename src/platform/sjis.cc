#include "platform/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace koldar {

namespace {

// One converter per direction and thread; iconv_open is far too slow to
// pay per name when a listing converts thousands of them, and a converter
// keeps its state between calls, so two threads (decoders reading the names
// of their archives) must not share one.
struct Converters {
  iconv_t to_utf8 = iconv_open("UTF-8", "CP932");
  iconv_t to_sjis = iconv_open("CP932", "UTF-8");
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (iconv_t cd : {to_utf8, to_sjis})
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

iconv_t converter(bool to_utf8) {
  thread_local Converters converters;
  return to_utf8 ? converters.to_utf8 : converters.to_sjis;
}

bool all_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Converts one whole unit (a character) with iconv; false when the
// converter refuses it or cannot take all of it.
bool convert_unit(iconv_t cd, std::string_view in, std::string* out) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[16];
  char* in_ptr = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  char* out_ptr = buffer;
  std::size_t out_left = sizeof buffer;
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) return false;
  if (in_left != 0) return false;
  out->append(buffer, static_cast<std::size_t>(out_ptr - buffer));
  return true;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t length;
  std::uint32_t code;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;
  if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
  return length;
}

bool sjis_ends_with_any(std::string_view text, std::string_view chars) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); i += sjis_char_length(text, i)) last = i;
  return last != std::string_view::npos && sjis_char_length(text, last) == 1 &&
         chars.find(text[last]) != std::string_view::npos;
}

std::size_t sjis_find(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i < text.size(); i += sjis_char_length(text, i))
    if (text.substr(i, needle.size()) == needle) return i;
  return needle.empty() && from == text.size() ? from : std::string_view::npos;
}

std::string_view sjis_head(std::string_view text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size() && end + sjis_char_length(text, end) <= bytes) end += sjis_char_length(text, end);
  return text.substr(0, end);
}

std::string sjis_upper(std::string_view text) {
  std::string result(text);
  for (std::size_t i = 0; i < result.size();) {
    std::size_t length = sjis_char_length(result, i);
    if (length == 1) result[i] = ascii_upper(result[i]);
    i += length;
  }
  return result;
}

// Character by character, so that a byte or pair CP932 does not define is
// copied as it stands and the rest still converts.
bool sjis_to_utf8(std::string_view sjis, std::string* utf8) {
  utf8->clear();
  if (all_ascii(sjis)) {
    utf8->assign(sjis);
    return true;
  }
  utf8->reserve(sjis.size() * 3 / 2);
  bool complete = true;
  for (std::size_t i = 0; i < sjis.size();) {
    unsigned char c = static_cast<unsigned char>(sjis[i]);
    if (c < 0x80) {
      utf8->push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A character beyond the BMP that came in as UTF-8 and was kept (an
    // emoji in an argument or a host name) goes out as itself. Shift-JIS
    // text only looks like this in its user-defined area, which is rare.
    if (c >= 0xF0 && utf8_sequence_length(sjis, i) == 4) {
      utf8->append(sjis.substr(i, 4));
      complete = false;
      i += 4;
      continue;
    }
    std::size_t length = sjis_char_length(sjis, i);
    if (!convert_unit(converter(true), sjis.substr(i, length), utf8)) {
      utf8->append(sjis.substr(i, length));
      complete = false;
    }
    i += length;
  }
  return complete;
}

// A character is only taken when it comes back as itself: CP932 folds some
// characters one way (U+00A5 YEN SIGN becomes 0x5C, the backslash), and a
// file name must never gain a separator it did not have.
bool utf8_to_sjis(std::string_view utf8, std::string* sjis) {
  sjis->clear();
  if (all_ascii(utf8)) {
    sjis->assign(utf8);
    return true;
  }
  sjis->reserve(utf8.size());
  bool complete = true;
  std::string unit;
  std::string back;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      sjis->push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t length = utf8_sequence_length(utf8, i);
    if (length == 0) {
      sjis->push_back(static_cast<char>(c));
      complete = false;
      ++i;
      continue;
    }
    std::string_view character = utf8.substr(i, length);
    unit.clear();
    back.clear();
    if (convert_unit(converter(false), character, &unit) && convert_unit(converter(true), unit, &back) &&
        back == character) {
      sjis->append(unit);
    } else {
      sjis->append(character);
      complete = false;
    }
    i += length;
  }
  return complete;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace koldar
