#include "dosfs/pattern.h"

#include <cstdlib>
#include <string>

#include "dosfs/paths.h"
#include "platform/console.h"
#include "platform/sjis.h"

namespace koldar {
namespace {

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

std::string_view up_to_nul(std::string_view text) {
  std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The apostrophe at source[i]: returns false when it is the last byte (which
// ends the pattern), else the escaped byte and the position after it.
bool read_escape(std::string_view source, std::size_t* i, char* out) {
  std::size_t at = *i;
  if (at + 1 >= source.size()) return false;
  if (at + 2 < source.size()) {
    int high = hex_value(byte_at(source, at + 1));
    int low = hex_value(byte_at(source, at + 2));
    if (high >= 0 && low >= 0 && high * 16 + low >= 0x20) {
      *out = static_cast<char>(high * 16 + low);
      *i = at + 3;
      return true;
    }
  }
  *out = source[at + 1];
  *i = at + 2;
  return true;
}

// Compiles the set whose "[" is at source[*i]. Returns null or the fatal
// message; *ended is set when the source ran out inside the set.
const char* compile_set(std::string_view source, std::size_t* i, std::string* out, bool* ended) {
  std::size_t at = *i + 1;
  unsigned char code = PAT_SET;
  if (at < source.size() && source[at] == '^') {
    code = PAT_NOTSET;
    ++at;
  }
  const std::size_t first_item = at;
  std::string items;
  // Index in items of a PAT_RANGE still waiting for its upper bound.
  std::size_t open_range = std::string::npos;
  while (at < source.size() && source[at] != ']') {
    unsigned char c = byte_at(source, at);
    char item = 0;
    if (sjis_is_lead(c) && at + 1 < source.size()) return PAT_MSG_KANJI;
    if (c == '\'') {
      if (!read_escape(source, &at, &item)) {
        at = source.size();
        break;
      }
    } else if (c == '-' && at != first_item && source[at - 1] != '-' && at + 1 < source.size() &&
               source[at + 1] != ']') {
      // A range: the previous item becomes the lower bound and the next
      // item, read as any other, the upper bound. A "-" at the very end of
      // the source has no upper bound and stays a literal.
      char lower = items.back();
      items.back() = static_cast<char>(PAT_RANGE);
      items.push_back(lower);
      open_range = items.size() - 2;
      ++at;
      continue;
    } else {
      item = static_cast<char>(c);
      ++at;
    }
    items.push_back(item);
    open_range = std::string::npos;
  }
  if (open_range != std::string::npos) {
    // The source ended before the upper bound: keep the lower bound and
    // the "-" as plain items rather than a range that reads past the set.
    items[open_range] = items[open_range + 1];
    items[open_range + 1] = '-';
  }
  if (items.size() > 255) return PAT_MSG_SET_SIZE;
  *ended = at >= source.size();
  if (!*ended) ++at;  // the "]"
  out->push_back(static_cast<char>(code));
  out->push_back(static_cast<char>(items.size()));
  out->append(items);
  *i = at;
  return nullptr;
}

std::size_t name_char_length(std::string_view name, std::size_t i) {
  return (sjis_is_lead(byte_at(name, i)) && i + 1 < name.size()) ? 2 : 1;
}

enum StepResult { STEP_OK, STEP_FAIL, STEP_ERROR };

// Matches the set at compiled[*p] against the name character at *n.
StepResult match_set(std::string_view name, std::string_view compiled, std::size_t* p, std::size_t* n,
                     const char** error) {
  const bool negated = byte_at(compiled, *p) == PAT_NOTSET;
  if (*p + 1 >= compiled.size()) {
    *error = PAT_MSG_INTERNAL;
    return STEP_ERROR;
  }
  const std::size_t count = byte_at(compiled, *p + 1);
  const std::size_t first = *p + 2;
  if (first + count > compiled.size()) {
    *error = PAT_MSG_INTERNAL;
    return STEP_ERROR;
  }
  if (*n >= name.size()) return STEP_FAIL;
  if (name_char_length(name, *n) == 2) {
    if (!negated) return STEP_FAIL;
    *n += 2;
    *p = first + count;
    return STEP_OK;
  }
  const unsigned char c = byte_at(name, *n);
  bool member = false;
  for (std::size_t j = 0; j < count;) {
    unsigned char item = byte_at(compiled, first + j);
    if (item == PAT_RANGE) {
      if (j + 2 >= count) {
        *error = PAT_MSG_IN_SET;
        return STEP_ERROR;
      }
      // A reversed range (upper bound below the lower) holds nothing.
      if (byte_at(compiled, first + j + 1) <= c && c <= byte_at(compiled, first + j + 2)) member = true;
      j += 3;
    } else if (item < 0x20) {
      *error = PAT_MSG_IN_SET;
      return STEP_ERROR;
    } else {
      if (item == c) member = true;
      ++j;
    }
  }
  if (member == negated) return STEP_FAIL;
  ++*n;
  *p = first + count;
  return STEP_OK;
}

StepResult match_one(std::string_view name, std::string_view compiled, std::size_t* p, std::size_t* n,
                     const char** error) {
  const unsigned char code = byte_at(compiled, *p);
  if (code == PAT_ANY) {
    if (*n >= name.size()) return STEP_FAIL;
    *n += name_char_length(name, *n);
    ++*p;
    return STEP_OK;
  }
  if (code == PAT_SET || code == PAT_NOTSET) return match_set(name, compiled, p, n, error);
  if (code < 0x20) {
    *error = PAT_MSG_INTERNAL;
    return STEP_ERROR;
  }
  std::size_t width = (sjis_is_lead(code) && *p + 1 < compiled.size() && compiled[*p + 1] != '\0') ? 2 : 1;
  if (name.size() - *n < width || name.compare(*n, width, compiled.substr(*p, width)) != 0) return STEP_FAIL;
  *n += width;
  *p += width;
  return STEP_OK;
}

}  // namespace

const char* pattern_compile_checked(std::string_view source, std::string* compiled) {
  source = up_to_nul(source);
  compiled->clear();
  std::size_t i = 0;
  while (i < source.size()) {
    const unsigned char c = byte_at(source, i);
    if (c < 0x20) {
      compiled->clear();
      return PAT_MSG_CHARACTER;
    }
    if (sjis_is_lead(c) && i + 1 < source.size()) {
      compiled->append(source.substr(i, 2));
      i += 2;
    } else if (c == '*') {
      compiled->push_back(static_cast<char>(PAT_STAR));
      ++i;
    } else if (c == '?') {
      compiled->push_back(static_cast<char>(PAT_ANY));
      ++i;
    } else if (c == '/') {
      compiled->push_back('\\');
      ++i;
    } else if (c == '\'') {
      char item = 0;
      if (!read_escape(source, &i, &item)) break;
      compiled->push_back(item);
    } else if (c == '[') {
      bool ended = false;
      if (const char* message = compile_set(source, &i, compiled, &ended)) {
        compiled->clear();
        return message;
      }
      if (ended) break;
    } else {
      compiled->push_back(static_cast<char>(c));
      ++i;
    }
  }
  return nullptr;
}

void pattern_compile(std::string_view source, std::string* compiled) {
  if (const char* message = pattern_compile_checked(source, compiled)) pattern_fatal(message);
}

int pattern_match_checked(std::string_view name, std::string_view compiled, const char** error) {
  name = up_to_nul(name);
  // Every element but the star takes one fixed step, so a mismatch after a
  // star only needs that star to take one more character; earlier stars
  // never need to be retried. Time is bounded by pattern x name length.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_n = 0;
  for (;;) {
    StepResult result = STEP_FAIL;
    if (p >= compiled.size() || byte_at(compiled, p) == PAT_END) {
      if (n == name.size()) return 1;
    } else if (byte_at(compiled, p) == PAT_STAR) {
      while (p < compiled.size() && byte_at(compiled, p) == PAT_STAR) ++p;
      star_p = p;
      star_n = n;
      continue;
    } else {
      result = match_one(name, compiled, &p, &n, error);
      if (result == STEP_ERROR) return -1;
      if (result == STEP_OK) continue;
    }
    if (star_p == std::string_view::npos || star_n >= name.size()) return 0;
    star_n += name_char_length(name, star_n);
    n = star_n;
    p = star_p;
  }
}

int pattern_match(std::string_view name, std::string_view compiled) {
  const char* error = nullptr;
  int result = pattern_match_checked(name, compiled, &error);
  if (result < 0) pattern_fatal(error);
  return result;
}

void name_pattern_prepare(std::string* spec, std::string* compiled) {
  PathParts parts;
  path_split_standard(*spec, &parts);  // the drive and directory are not used
  std::string text = parts.name.empty() ? std::string("*") : parts.name;
  text += parts.extension.empty() ? std::string(".*") : parts.extension;
  *spec = text;
  pattern_compile(*spec, compiled);
}

void pattern_fatal(const char* message) {
  console_line(CON_ERR, message);
  std::exit(1);
}

}  // namespace koldar
