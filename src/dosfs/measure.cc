#include "dosfs/measure.h"

#include "dosfs/paths.h"
#include "platform/sjis.h"

namespace koldar {
namespace {

bool lead_at(std::string_view text, std::size_t i) {
  return sjis_is_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size();
}

std::uint16_t clamp16(std::size_t value) { return value > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(value); }

// Whether the part holds the single-byte character c ("[" and "]" are also
// second bytes of double-byte characters, which do not count).
bool holds(std::string_view part, char c) {
  for (std::size_t i = 0; i < part.size(); i += lead_at(part, i) ? 2 : 1)
    if (!lead_at(part, i) && part[i] == c) return true;
  return false;
}

// -1 for "[" without "]", 1 for a set part, 0 for a plain one.
int measure_any_part(std::string_view part, std::uint16_t* length, std::uint8_t* kind) {
  if (!holds(part, '[')) {
    measure_part(part, length, kind);
    return 0;
  }
  if (!holds(part, ']')) return -1;
  measure_set_part(part, length, kind);
  return 1;
}

}  // namespace

void measure_part(std::string_view part, std::uint16_t* length, std::uint8_t* kind) {
  *length = clamp16(part.size());
  *kind = WILD_NONE;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (lead_at(part, i)) {
      ++i;
    } else if (part[i] == '*') {
      *kind = WILD_STAR;
      return;
    } else if (part[i] == '?') {
      *kind = WILD_ONE;
    }
  }
}

void measure_set_part(std::string_view part, std::uint16_t* length, std::uint8_t* kind) {
  std::size_t count = 0;
  bool in_set = false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (lead_at(part, i)) {
      ++i;
    } else if (in_set) {
      if (part[i] == ']') in_set = false;
    } else {
      if (part[i] == '[') in_set = true;
      ++count;
    }
  }
  *length = clamp16(count);
  *kind = holds(part, '*') ? WILD_STAR : WILD_ONE;
}

int measure_pattern(std::string_view pattern, std::uint16_t* name_length, std::uint8_t* name_kind,
                    std::uint16_t* extension_length, std::uint8_t* extension_kind) {
  if (pattern.size() > MEASURE_PATTERN_MAX) return -1;
  std::size_t dot = pattern.find('.');  // "." is never a second byte
  std::string_view name = pattern.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view(".") : pattern.substr(dot);
  int name_sets = measure_any_part(name, name_length, name_kind);
  if (name_sets < 0) return -1;
  int extension_sets = measure_any_part(extension, extension_length, extension_kind);
  if (extension_sets < 0) return -1;
  return (name_sets || extension_sets) ? 1 : 0;
}

void measure_name_ext(std::string_view spec, std::uint16_t* name_length, std::uint8_t* name_kind,
                      std::uint16_t* extension_length, std::uint8_t* extension_kind) {
  PathParts parts;
  path_split_standard(spec, &parts);
  measure_part(parts.name, name_length, name_kind);
  measure_part(parts.extension, extension_length, extension_kind);
}

}  // namespace koldar
