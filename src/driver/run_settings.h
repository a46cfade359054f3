// The run-wide settings: switches, confirmation bits, selection, source and
// target lists, counters and the interrupt flag. Written during start-up,
// read by the whole driver.
#ifndef KOLDAR_DRIVER_RUN_SETTINGS_H_
#define KOLDAR_DRIVER_RUN_SETTINGS_H_

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qualifier/convert.h"
#include "walk/listing.h"
#include "walk/path_values.h"
#include "walk/settings.h"

namespace koldar {

// The kinds of question a run can ask; conf_ask and conf_all hold them as bits.
enum ConfirmKind : std::int16_t {
  CONF_MKDIR = 1,  // before a directory is created
  CONF_EXEC = 2,   // go on after a command that was run failed
  CONF_ABORT = 4,  // go on after an extraction failed
  CONF_OVER = 8,   // before an existing file is overwritten
  CONF_DISK = 16,  // when the target disk is nearly full
};
// Every kind at once (the CONF keyword ALL).
constexpr std::int16_t CONF_KINDS = 0x1F;

constexpr int SOURCES_MAX = 10;
constexpr int TARGETS_MAX = 2;
// The saved current-directory texts: 67 bytes with the NUL.
constexpr std::size_t SAVED_DIR_SIZE = 67;

// The counters are 32-bit, so the totals of a large collection never wrap
// into negative numbers.
struct RunSettings {
  bool copy = false;
  bool ignore = false;
  bool conf_given = false;
  std::int16_t conf_ask = 0;
  std::int16_t conf_all = 0;
  bool mkdir = false;
  DateValue since{};
  bool since_given = false;
  DateValue before{};
  bool before_given = false;
  bool sort_switch = true;
  SortKeys sort_keys{2, {SORT_DIR, SORT_NAME, 0, 0, 0}};
  // The records belong to whoever built them from EXCLUDE; they outlive the walks.
  ExclusionRecord* exclusions[EXCLUSIONS_MAX] = {};
  std::int16_t exclusion_count = 0;
  bool info = false;
  bool recurse = true;
  bool empty = false;
  bool doc = false;
  bool exec = false;
  bool unsfx = false;
  bool quiet = true;  // the banner is printed
  bool total = false;
  bool gtotal = false;
  bool debug_mode = false;
  bool internal_unsfx = false;
  std::int32_t dirs_searched = 0;
  std::int32_t files_seen = 0;
  std::int32_t files_converted = 0;
  std::int32_t dir_files = 0;
  std::int32_t dir_converted = 0;
  volatile std::sig_atomic_t interrupted = 0;
  bool dir_summary_off = false;

  PathSpec sources[SOURCES_MAX];
  std::int16_t source_count = 0;
  PathSpec targets[TARGETS_MAX];
  std::int16_t target_count = 0;
  // After prepare_target: absolute, upper case, no trailing backslash (D:\OUT;
  // a root is the two characters D:).
  std::string target_path;
  std::string start_place;         // current directory of the start drive
  std::string target_drive_place;  // current directory of the target drive
};

// The process-wide record.
inline RunSettings& run_settings() {
  static RunSettings settings;
  return settings;
}

// An answer A (all) to a question of kind: later questions of that kind are
// not asked and follow conf_all.
void answer_all(std::int16_t kind);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_RUN_SETTINGS_H_
