#include "platform/dos_names.h"

#include <cstring>

#include "platform/sjis.h"

namespace koldar {

namespace {

bool dos_punctuation(unsigned char c) { return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr; }

bool single_byte_usable(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || dos_punctuation(c) || sjis_is_kana(c);
}

// One field of a name (base or extension) within its byte limit.
bool field_valid(std::string_view field, std::size_t limit) {
  if (field.empty() || field.size() > limit) return false;
  for (std::size_t i = 0; i < field.size();) {
    std::size_t length = sjis_char_length(field, i);
    if (length == 1 && !single_byte_usable(static_cast<unsigned char>(field[i]))) return false;
    i += length;
  }
  return true;
}

// The usable characters of a piece of a host name for an alias: letters
// upper-cased, blanks and dots dropped, anything else a DOS name cannot
// hold as "_".
std::string usable_characters(std::string_view sjis) {
  std::string out;
  for (std::size_t i = 0; i < sjis.size();) {
    std::size_t length = sjis_char_length(sjis, i);
    unsigned char c = static_cast<unsigned char>(sjis[i]);
    if (length == 2) {
      out.append(sjis.substr(i, 2));
    } else if (c == ' ' || c == '.') {
      // dropped, as Windows drops them
    } else {
      char upper = ascii_upper(static_cast<char>(c));
      out.push_back(single_byte_usable(static_cast<unsigned char>(upper)) ? upper : '_');
    }
    i += length;
  }
  return out;
}

// The longest prefix of at most limit bytes that does not split a
// double-byte character.
std::string_view prefix_bytes(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t length = sjis_char_length(text, end);
    if (end + length > limit) break;
    end += length;
  }
  return text.substr(0, end);
}

std::string host_to_sjis(std::string_view host_name, bool host_names_sjis) {
  if (host_names_sjis) return std::string(host_name);
  std::string sjis;
  if (!utf8_to_sjis(host_name, &sjis)) {
    // What does not convert is not a character of a DOS name; mark it so
    // that validity fails and the alias shows "_" there.
    sjis.clear();
    std::string piece;
    for (std::size_t i = 0; i < host_name.size();) {
      std::size_t length = 1;
      unsigned char c = static_cast<unsigned char>(host_name[i]);
      if (c >= 0xC0) length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + length > host_name.size() || !is_valid_utf8(host_name.substr(i, length))) length = 1;
      if (c >= 0x80 && length > 1 && utf8_to_sjis(host_name.substr(i, length), &piece))
        sjis.append(piece);
      else if (c >= 0x80)
        sjis.push_back('\x01');
      else
        sjis.push_back(static_cast<char>(c));
      i += length;
    }
  }
  return sjis;
}

}  // namespace

bool dos_name_valid(std::string_view name) {
  if (name == "." || name == "..") return false;
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = sjis_char_length(name, i);
    if (length == 1 && name[i] == '.') {
      if (dot != std::string_view::npos) return false;
      dot = i;
    }
    i += length;
  }
  if (dot == std::string_view::npos) return field_valid(name, 8);
  return field_valid(name.substr(0, dot), 8) && field_valid(name.substr(dot + 1), 3);
}

bool dos_name_has_wildcards(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = sjis_char_length(name, i);
    if (length == 1 && (name[i] == '*' || name[i] == '?')) return true;
    i += length;
  }
  return false;
}

std::string dos_candidate_of_host(std::string_view host_name, bool host_names_sjis) {
  return sjis_upper(host_to_sjis(host_name, host_names_sjis));
}

std::string dos_alias(std::string_view host_name, bool host_names_sjis, unsigned n) {
  std::string sjis = host_to_sjis(host_name, host_names_sjis);
  std::string_view text = sjis;
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  // The extension starts at the last single-byte dot.
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = sjis_char_length(text, i);
    if (length == 1 && text[i] == '.') dot = i;
    i += length;
  }
  std::string base = usable_characters(text.substr(0, dot));
  std::string extension = dot == std::string_view::npos ? std::string() : usable_characters(text.substr(dot + 1));
  std::string number(1, '~');
  number.append(std::to_string(n));
  std::size_t room = number.size() >= 8 ? 0 : 8 - number.size();
  if (room > 6) room = 6;
  std::string alias(prefix_bytes(base, room));
  if (alias.empty() && room > 0) alias.push_back('_');
  alias += number;
  std::string_view ext = prefix_bytes(extension, 3);
  if (!ext.empty()) {
    alias += '.';
    alias.append(ext);
  }
  return alias;
}

std::string host_name_of_created(std::string_view dos_name, bool host_names_sjis, bool upper) {
  std::string host;
  if (host_names_sjis)
    host.assign(dos_name);
  else
    sjis_to_utf8(dos_name, &host);
  if (!upper) {
    // In UTF-8 every byte below 0x80 is a character of its own; in Shift-JIS
    // the trail byte of a double-byte character may be a letter.
    if (host_names_sjis) {
      for (std::size_t i = 0; i < host.size();) {
        std::size_t length = sjis_char_length(host, i);
        if (length == 1) host[i] = ascii_lower(host[i]);
        i += length;
      }
    } else {
      for (char& c : host) c = ascii_lower(c);
    }
  }
  return host;
}

bool dos_fcb_form(std::string_view name, char out[11]) {
  std::memset(out, ' ', 11);
  if (name == "." || name == "..") {
    std::memcpy(out, name.data(), name.size());
    return true;
  }
  std::size_t field_start = 0, limit = 8, used = 0;
  bool filled = false;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = sjis_char_length(name, i);
    char c = name[i];
    if (length == 1 && c == '.') {
      if (field_start == 8) return false;  // a second dot
      field_start = 8;
      limit = 3;
      used = 0;
      filled = false;
      ++i;
      continue;
    }
    if (filled) {
      ++i;  // after "*" the rest of the field is already "?"
      continue;
    }
    if (length == 1 && c == '*') {
      for (std::size_t k = used; k < limit; ++k) out[field_start + k] = '?';
      used = limit;
      filled = true;
      ++i;
      continue;
    }
    if (used + length > limit) return false;
    for (std::size_t k = 0; k < length; ++k) out[field_start + used + k] = length == 1 ? ascii_upper(name[i + k]) : name[i + k];
    used += length;
    i += length;
  }
  return true;
}

bool dos_fcb_match(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

}  // namespace koldar
