#include "walk/filters.h"

#include <cstring>

#include "base/messages.h"
#include "base/status.h"
#include "dosfs/measure.h"
#include "dosfs/paths.h"
#include "dosfs/pattern.h"
#include "platform/dos.h"
#include "platform/sjis.h"
#include "walk/settings.h"

namespace koldar {

namespace {

bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Compares (date, time) stamps as one number, dates first.
int compare_stamp(std::uint16_t date, std::uint16_t time, const DateBound& bound) {
  if (date != bound.date) return date < bound.date ? -1 : 1;
  if (time != bound.time) return time < bound.time ? -1 : 1;
  return 0;
}

// The candidate padded to a pattern's measures, or unchanged when neither
// part is of the one-character kind.
std::string padded_candidate(std::string_view name, std::string_view extension, std::uint16_t name_length,
                             std::uint8_t name_kind, std::uint16_t extension_length,
                             std::uint8_t extension_kind) {
  std::string padded_name(name);
  std::string padded_extension(extension);
  if (name_kind == WILD_ONE || extension_kind == WILD_ONE) {
    pad_for_question(&padded_name, &padded_extension, name_length, name_kind, extension_length,
                     extension_kind);
  }
  return padded_name + padded_extension;
}

bool walk_pattern_matches(std::string_view name, std::string_view extension) {
  const WalkState& state = walk_state();
  const std::string candidate = padded_candidate(name, extension, state.name_length, state.name_kind,
                                                 state.extension_length, state.extension_kind);
  return pattern_match(candidate, state.compiled_pattern) == 1;
}

// Resolves, compiles and measures the record's name pattern at its first
// name test. False (after the EXCLUDE message) when the pattern is invalid;
// the record then stays uncompiled and reports again next time.
bool compile_record(ExclusionRecord* record) {
  Dos* system = dos();
  const int drive = system->current_drive();
  char saved_dir[65] = {};
  const bool have_dir = system->get_current_dir(drive + 1, saved_dir) == DOSERR_NONE;
  std::string resolved;
  const int result = resolve_env_spec(record->name_pattern, &resolved);
  system->select_disk(drive);
  if (have_dir) {
    std::string back = std::string(1, char('A' + drive)) + ":\\" + saved_dir;
    system->change_dir(back.c_str());
  }
  if (result != 1 && result != 2 && result != 0) {
    msg_report(static_cast<std::uint16_t>(result), "EXCLUDE", 1, record->name_pattern.c_str());
    return false;
  }
  if (result == 1 || result == 2) record->name_pattern = resolved;
  name_pattern_prepare(&record->name_pattern, &record->compiled_pattern);
  PathSpec& spec = record->spec;
  measure_name_ext(record->name_pattern, &spec.name_length, &spec.name_kind, &spec.extension_length,
                   &spec.extension_kind);
  record->compiled = true;
  return true;
}

int name_test(ExclusionRecord* record, const std::string* candidate) {
  if (candidate == nullptr) return EXCLUDE_NO;
  if (!record->compiled && !compile_record(record)) return EXCLUDE_NO;
  const PathSpec& spec = record->spec;
  std::string tested = *candidate;
  if (spec.name_kind == WILD_ONE || spec.extension_kind == WILD_ONE) {
    const std::size_t dot = candidate->find('.');
    const std::string_view whole(*candidate);
    tested = padded_candidate(whole.substr(0, dot), dot == std::string::npos ? "" : whole.substr(dot),
                              spec.name_length, spec.name_kind, spec.extension_length, spec.extension_kind);
  }
  return pattern_match(tested, record->compiled_pattern) == 1 ? EXCLUDE_NAME : EXCLUDE_NO;
}

}  // namespace

void candidate_parts(std::string_view entry_name, std::string* name, std::string* extension) {
  const std::size_t dot = entry_name.find('.');
  if (dot == std::string_view::npos) {
    *name = std::string(entry_name);
    *extension = ".";
  } else {
    *name = std::string(entry_name.substr(0, dot));
    *extension = std::string(entry_name.substr(dot));
  }
}

void pad_for_question(std::string* name, std::string* extension, std::uint16_t name_length,
                      std::uint8_t name_kind, std::uint16_t extension_length, std::uint8_t extension_kind) {
  if (name_kind == WILD_ONE && name->size() < name_length) name->resize(name_length, ' ');
  if (extension_kind == WILD_ONE && extension->size() < extension_length) {
    extension->resize(extension_length, ' ');
  }
}

int date_in_range(const DirEntry& entry) {
  const WalkSettings& settings = walk_settings();
  if (settings.since_present && compare_stamp(entry.date, entry.time, settings.since) < 0) return 0;
  if (settings.before_present && compare_stamp(entry.date, entry.time, settings.before) > 0) return 0;
  return 1;
}

int accept_file(const DirEntry& entry) {
  const WalkSettings& settings = walk_settings();
  const WalkState& state = walk_state();
  const bool dot_entry = is_dot_entry(entry.name);
  constexpr std::uint8_t special = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME | ATTR_DIRECTORY;
  if (!dot_entry && (entry.attribute & special) != 0) {
    if (settings.hook_special == nullptr || settings.hook_special(entry) != 1) return 0;
  } else if (dot_entry) {
    const bool pad = state.name_kind == WILD_ONE || state.extension_kind == WILD_ONE;
    if (!walk_pattern_matches(entry.name, pad ? "." : "")) return 0;
    if (settings.hook_dot != nullptr) return date_in_range(entry) != 0 && settings.hook_dot(entry) != 0;
  }
  if (date_in_range(entry) == 0) return 0;
  std::string name;
  std::string extension;
  candidate_parts(entry.name, &name, &extension);
  if (!walk_pattern_matches(name, extension)) return 0;
  const std::string candidate = name + extension;
  return excluded_by_any(settings.exclusions.data(), static_cast<int>(settings.exclusions.size()),
                         state.drive, state.directory, candidate) != 0
             ? 0
             : 1;
}

int accept_subdir(const DirEntry& entry) {
  if (is_dot_entry(entry.name) || (entry.attribute & ATTR_DIRECTORY) == 0) return 0;
  const WalkSettings& settings = walk_settings();
  const WalkState& state = walk_state();
  const std::string path = state.directory + entry.name + "\\";
  return dir_excluded(settings.exclusions.data(), static_cast<int>(settings.exclusions.size()), state.drive,
                      path, 1) == EXCLUDE_SUBTREE
             ? 0
             : 1;
}

int dir_excluded(ExclusionRecord* const* records, int count, const std::string& drive,
                 const std::string& directory, int kind) {
  for (int i = 0; i < count; ++i) {
    ExclusionRecord* record = records[i];
    if (record->name_only) continue;
    if (record->spec.fragment.empty() != (kind == 0)) continue;
    const int result = exclusion_applies(record, drive, directory, nullptr);
    if (result != EXCLUDE_NO) return result;
  }
  return EXCLUDE_NO;
}

int excluded_by_any(ExclusionRecord* const* records, int count, const std::string& drive,
                    const std::string& directory, const std::string& candidate) {
  for (int i = 0; i < count; ++i) {
    if (exclusion_applies(records[i], drive, directory, &candidate) != EXCLUDE_NO) return 1;
  }
  return 0;
}

int exclusion_applies(ExclusionRecord* record, const std::string& drive, const std::string& directory,
                      const std::string* candidate) {
  if (record->name_only) return name_test(record, candidate);
  const int relation = dir_relation(drive + directory, record->directory);
  if (relation == 0) return EXCLUDE_NO;
  const PathSpec& spec = record->spec;
  if (record->all_names && spec.recursive == 1) return EXCLUDE_SUBTREE;
  const bool below = relation == 1;
  bool test_name;
  const std::size_t at = spec.fragment.empty() ? std::string::npos : sjis_find(directory, spec.fragment);
  if (spec.recursive == 1) {
    test_name = true;
  } else if (spec.fragment.empty()) {
    test_name = !below;
  } else if (at == std::string::npos) {
    test_name = !below;
  } else if (spec.keep_below == 1) {
    test_name = true;
  } else if (at + spec.fragment.size() == directory.size()) {
    test_name = true;
  } else {
    test_name = false;
  }
  return test_name ? name_test(record, candidate) : EXCLUDE_NO;
}

int dir_relation(const std::string& path, const std::string& exclusion_directory) {
  std::string canonical_path;
  std::string canonical_exclusion;
  if (true_name(path, &canonical_path) != 0 || true_name(exclusion_directory, &canonical_exclusion) != 0) {
    return 0;
  }
  PathComponents path_parts;
  PathComponents exclusion_parts;
  path_components(canonical_path, &path_parts);
  path_components(canonical_exclusion, &exclusion_parts);
  if (path_parts.count == 0 || exclusion_parts.count == 0) return 0;
  if (path_parts.slots[0] != exclusion_parts.slots[0]) return 0;
  const int shared = std::min(path_parts.count, exclusion_parts.count);
  for (int i = 1; i < shared; ++i) {
    if (path_parts.slots[i] != exclusion_parts.slots[i]) return 0;
  }
  if (path_parts.count < exclusion_parts.count) return 0;
  return path_parts.count == exclusion_parts.count ? 2 : 1;
}

int build_exclusion(std::string_view value, ExclusionRecord* record) {
  PathSpec& spec = record->spec;
  if (strip_recursion_marker(value, &spec) == 0) return 0;
  if (expand_subdir_syntax(&spec) == 0) return 0;
  std::string directory_part;
  std::string name_part(path_split_dir(&directory_part, spec.path));
  if (directory_part.empty()) {
    record->name_only = true;
    spec.recursive = 1;
    record->name_pattern = name_part;
    record->directory.clear();
  } else {
    record->name_only = false;
    std::string resolved;
    const int result = resolve_env_spec(spec.path, &resolved);
    if (result != 1 && result != 2) return 0;
    std::string absolute;
    if (!full_path_spec(resolved, &absolute)) return 0;
    spec.path = absolute;
    name_part = std::string(path_split_dir(&directory_part, spec.path));
    record->directory = directory_part;
    record->name_pattern = name_part.empty() ? "*.*" : name_part;
    if (directory_part.empty()) spec.recursive = 1;
  }
  record->all_names = record->name_pattern == "*.*";
  record->compiled = false;
  return 1;
}

}  // namespace koldar
