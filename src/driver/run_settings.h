// The run-wide settings, in the two parts a run keeps apart: its
// configuration (switches, confirmation kinds, selection, source and target
// lists), filled during start-up and only read from then on, so that any
// number of readers may share it; and its state (counters, answers, the
// interrupt flag, the saved current directories), which belongs to the one
// run that changes it.
#ifndef KOLDAR_DRIVER_RUN_SETTINGS_H_
#define KOLDAR_DRIVER_RUN_SETTINGS_H_

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "driver/record.h"
#include "expand/expander.h"
#include "platform/process.h"
#include "qualifier/convert.h"
#include "walk/filters.h"
#include "walk/listing.h"
#include "walk/path_values.h"
#include "walk/settings.h"

namespace koldar {

class CopyAhead;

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

// What the run was asked to do. Start-up writes it (the qualifiers, the
// configuration file's switches, the target as resolved and the switches
// dropped when a source overlaps it); every later step only reads it.
struct RunConfig {
  bool copy = false;
  bool ignore = false;
  bool conf_given = false;
  std::int16_t conf_ask = 0;  // the kinds /CONF asks; RunState::conf_all holds those answered A
  bool mkdir = false;
  DateValue since{};
  bool since_given = false;
  DateValue before{};
  bool before_given = false;
  bool sort_switch = true;
  SortKeys sort_keys{2, {SORT_DIR, SORT_NAME, 0, 0, 0}};
  ExclusionRecord exclusions[EXCLUSIONS_MAX];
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
  // Standard error is a terminal: the run keeps a status line there.
  bool status_line = false;
  // What standard input and output are, found once at the start (the run
  // never redirects them); unknown: looked at for every archive.
  bool console_known = false;
  ConsoleKinds console;

  PathSpec sources[SOURCES_MAX];
  std::int16_t source_count = 0;
  PathSpec targets[TARGETS_MAX];
  std::int16_t target_count = 0;
  // After prepare_target: absolute, upper case, no trailing backslash (D:\OUT;
  // a root is the two characters D:).
  std::string target_path;
  // VENTIS_REPORT: the host file of the run's report, or empty for none.
  std::string report_path;
};

// The counters of the totals lines. 32-bit, so the totals of a large
// collection never wrap into negative numbers.
struct RunCounters {
  std::int32_t dirs_searched = 0;
  std::int32_t files_seen = 0;
  std::int32_t files_converted = 0;
  std::int32_t dir_files = 0;      // listing size of the directory just handled
  std::int32_t dir_converted = 0;  // files handled in it
  std::int32_t files_done = 0;     // files of the listings dealt with, whatever was done
  std::int32_t archives_expanded = 0;  // by a handler, an implicit rule or a self-extractor's action
  // Files and directories left undone although the run went on: refused
  // (too deep, too long, unreadable, a command that cannot be passed) or
  // failed with the answer to go on. Any of them makes the exit code 1.
  std::int32_t left_undone = 0;
};

// When the status line was drawn. The clock gives milliseconds of a steady
// clock; a test gives its own, so that the rate is tested without waiting.
struct StatusLine {
  std::function<std::int64_t()> clock;  // empty: the steady clock
  bool drawn = false;                   // at least once
  std::int64_t drawn_at = 0;
};

// What the run has done so far.
struct RunState {
  RunCounters counters;
  bool dir_summary_off = false;  // no completion lines for the directory just handled
  std::int16_t conf_all = 0;     // the kinds answered A: not asked again
  // Set by the Ctrl-C handler, read before each file. A handler gets no
  // argument, so it reaches the flag through the one pointer the host
  // layer keeps (install_interrupt_flag) and touches nothing else; a
  // lock-free atomic is what a handler may store to while other threads
  // of the run go on.
  InterruptFlag interrupted;
  std::string start_place;         // current directory of the start drive
  std::string target_drive_place;  // current directory of the target drive
  bool grand_total_printed = false;
  bool restored = false;  // the saved directories have been put back
  // The walker's copies of the exclusions: it compiles each on first use.
  ExclusionRecord walk_exclusions[EXCLUSIONS_MAX];
  StatusLine status;
  // The report of the run, and the record of the file being handled while
  // there is one (null when there is no report, so nothing is recorded).
  RunReport report;
  FileRecord* file_record = nullptr;
  // The workers that copy files ahead of the run (VENTIS_JOBS above 1), or
  // null: every copy is made in its turn.
  CopyAhead* copy_ahead = nullptr;
};

// One run: main owns it and hands on the part each step needs.
struct RunSettings {
  RunConfig config;
  RunState state;
};

}  // namespace koldar

#endif  // KOLDAR_DRIVER_RUN_SETTINGS_H_
