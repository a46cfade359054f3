// The settings, hooks and per-walk state shared by the walker, the listing
// comparator and the selection filters. The run fills the settings and the
// hooks once before its first walk; the first call of every walk rewrites
// the walk state.
#ifndef KOLDAR_WALK_SETTINGS_H_
#define KOLDAR_WALK_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "walk/listing.h"

namespace koldar {

// A SINCE or BEFORE bound: the packed DOS date and time words of a date.
struct DateBound {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

struct ExclusionRecord;  // walk/filters.h

using HookSpecial = int (*)(const DirEntry& entry);
using HookDot = int (*)(const DirEntry& entry);
using HookAfterDir = void (*)(const char* drive, const char* directory);
// Told of each directory or specification the walk refuses, after the line
// naming it: what was refused (C:\SRC\AAA\) and the line's reason.
using HookRefused = void (*)(const std::string& subject, const std::string& reason);

constexpr int EXCLUSIONS_MAX = 10;

struct WalkSettings {
  bool sort_switch = false;
  SortKeys sort_keys;
  bool grouping_present = false;
  int grouping_direction = 1;  // +1 DIR, -1 RDIR
  bool since_present = false;
  DateBound since;
  bool before_present = false;
  DateBound before;
  std::vector<ExclusionRecord*> exclusions;  // owned by the caller of walk_configure
  std::string facility;
  HookSpecial hook_special = nullptr;
  HookDot hook_dot = nullptr;
  HookAfterDir hook_after_dir = nullptr;
  HookRefused hook_refused = nullptr;
};

const WalkSettings& walk_settings();

// The walk in progress, rewritten by the first call of every walk.
struct WalkState {
  bool descend = false;          // subdirectories are listed and walked
  bool recursion_given = false;  // the caller asked for recursion
  std::string drive;             // the walk drive, such as C:
  std::string directory;         // being listed, with leading and trailing backslash
  std::string compiled_pattern;  // the walk pattern, compiled
  std::uint16_t name_length = 0;
  std::uint8_t name_kind = 0;
  std::uint16_t extension_length = 0;
  std::uint8_t extension_kind = 0;
  // Directories and specifications this walk refused, each with its line:
  // too deep, too long, or unreadable. What lies there was not walked.
  int refused = 0;
};

WalkState& walk_state();

// hook_refused may be null: the refusal's line and the walk state's count
// then tell it.
void walk_set_hooks(HookSpecial hook_special, HookDot hook_dot, HookAfterDir hook_after_dir,
                    HookRefused hook_refused);

// since and before are null when the qualifier was not given. The records
// stay the caller's and must outlive the walks; at most EXCLUSIONS_MAX.
void walk_configure(bool sort_switch, const SortKeys& keys, const DateBound* since,
                    const DateBound* before, ExclusionRecord* const* exclusions,
                    int exclusion_count, const char* facility);

// Back to the empty settings of a new process (tests).
void walk_reset_settings();

}  // namespace koldar

#endif  // KOLDAR_WALK_SETTINGS_H_
