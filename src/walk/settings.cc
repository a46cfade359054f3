#include "walk/settings.h"

#include <algorithm>

namespace koldar {

namespace {
WalkSettings settings;
WalkState state;
}  // namespace

WalkState& walk_state() { return state; }

const WalkSettings& walk_settings() { return settings; }

void walk_set_hooks(HookSpecial hook_special, HookDot hook_dot, HookAfterDir hook_after_dir,
                    HookRefused hook_refused) {
  settings.hook_special = hook_special;
  settings.hook_dot = hook_dot;
  settings.hook_after_dir = hook_after_dir;
  settings.hook_refused = hook_refused;
}

void walk_configure(bool sort_switch, const SortKeys& keys, const DateBound* since,
                    const DateBound* before, ExclusionRecord* const* exclusions,
                    int exclusion_count, const char* facility) {
  settings.sort_switch = sort_switch;
  settings.sort_keys = keys;
  settings.sort_keys.count = std::min<std::uint16_t>(keys.count, SORT_KEYS_MAX);
  settings.since_present = since != nullptr;
  settings.since = since != nullptr ? *since : DateBound{};
  settings.before_present = before != nullptr;
  settings.before = before != nullptr ? *before : DateBound{};
  const int count = std::clamp(exclusion_count, 0, EXCLUSIONS_MAX);
  settings.exclusions.assign(exclusions, exclusions + (exclusions != nullptr ? count : 0));
  settings.facility = facility != nullptr ? facility : "";
  settings.grouping_present = false;
  settings.grouping_direction = 1;
  for (int i = 0; i < settings.sort_keys.count; ++i) {
    const int code = settings.sort_keys.keys[i];
    if ((code & ~1) == SORT_DIR) {
      settings.grouping_present = true;
      settings.grouping_direction = (code & 1) != 0 ? -1 : 1;
      break;
    }
  }
}

void walk_reset_settings() {
  settings = WalkSettings{};
  state = WalkState{};
}

}  // namespace koldar
