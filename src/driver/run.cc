#include "driver/run.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/messages.h"
#include "dosfs/copy_ahead.h"
#include "dosfs/paths.h"
#include "driver/batch.h"
#include "driver/command_exec.h"
#include "driver/help.h"
#include "driver/question.h"
#include "driver/report.h"
#include "driver/status_line.h"
#include "expand/lookahead.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/prepared_file.h"
#include "platform/process.h"
#include "platform/sjis.h"
#include "walk/settings.h"
#include "walk/walker.h"

namespace koldar {

namespace {

// Every message of the run carries the program's name.
constexpr const char* FACILITY = PROGRAM_NAME;

// True when path names a directory: it can be entered, and what was current
// is put back.
bool can_enter(const std::string& path) {
  const char* saved = drive_current_dir(0);
  if (saved == nullptr) return false;
  const std::string place = saved;
  const bool entered = change_dir_drive(path) == 0;
  change_dir_drive(place);
  return entered;
}

std::string current_place() {
  const char* place = drive_current_dir(0);
  return place != nullptr ? place : "";
}

DateBound bound_of(const DateValue& date) { return DateBound{date.packed_date, date.packed_time}; }

void print_grand_total_once(const RunConfig& config, RunState* state) {
  if (!config.gtotal || state->grand_total_printed) return;
  print_grand_total(state->counters);
  state->grand_total_printed = true;
}

// The walker calls back through plain function pointers and the exit
// handler takes no argument, so these four reach the run they belong to
// through this one pointer, set by run_sources before it installs them.
RunSettings* current_run = nullptr;
// The decoders that work ahead of the run (VENTIS_JOBS above 1). They end
// with the walk, or at the exit handler when the run ends sooner.
std::unique_ptr<Lookahead> run_lookahead;
// The workers that copy ahead of the run, as many as the decoders; they end
// with them.
std::unique_ptr<CopyAhead> run_copy_ahead;
// Bytes the copies made ahead may hold on the disks (they are files there).
constexpr std::int64_t COPY_AHEAD_BYTES = std::int64_t{256} << 20;

// Bytes the look-ahead may hold: 32 MiB per decoder, 256 MiB in all, and
// never more than a quarter of the memory free at start.
std::int64_t lookahead_bytes(int jobs) {
  const std::int64_t limit = std::min<std::int64_t>(std::int64_t{jobs} * (std::int64_t{32} << 20), std::int64_t{256} << 20);
  const std::int64_t free_quarter = static_cast<std::int64_t>(dos()->free_memory() / 4);
  return free_quarter > 0 ? std::min(limit, free_quarter) : limit;
}

void end_lookahead() {
  set_expander_lookahead(nullptr);
  run_lookahead.reset();
  if (current_run != nullptr) current_run->state.copy_ahead = nullptr;
  run_copy_ahead.reset();
}

int process_current_directory(const char* drive, const char* directory, DirEntry* entries, int count, int) {
  return process_directory(current_run->config, &current_run->state, drive, directory, entries, count);
}

void current_directory_done(const char*, const char*) { directory_done(current_run->config, &current_run->state); }

// The walk has said its line; the report gets it in its place among the
// files, as the console had it.
void current_directory_refused(const std::string& subject, const std::string& reason) {
  report_directory_refused(&current_run->state.report, subject,
                           console_shown(std::string(FACILITY) + ": " + subject + ": " + reason));
}

void restore_current_run() {
  end_lookahead();
  restore_at_exit(current_run->config, &current_run->state);
}

}  // namespace

int prepare_target(RunConfig* config, RunState* state, std::string* drive) {
  RunConfig& run = *config;
  std::string resolved;
  std::string spec = run.target_path;
  const int result = resolve_dir_spec(&resolved, &spec);
  if (result == 1 || result == 2) run.target_path = resolved;
  if (result != 1) {
    std::uint8_t attributes = 0;
    if (dos()->get_attributes(run.target_path.c_str(), &attributes) == DOSERR_NONE) {
      if (!can_enter(run.target_path)) {
        msg_report(STS_INVDIRECTORY, FACILITY, 0);
        return 0;
      }
    } else {
      const std::string& typed = run.targets[0].text.empty() ? run.target_path : run.targets[0].text;
      const int answer = ask_question(run, state, CONF_MKDIR, MKDIR_QUESTION, typed.c_str());
      if (answer == PROMPT_NO || answer == PROMPT_QUIT) return 0;
      std::string created = typed;
      // The trailing separator only: a double-byte character ending the
      // name may have a backslash byte as its second half.
      if (created.size() > 3 && sjis_ends_with_any(created, "\\/")) created.pop_back();
      if (make_dirs(created) != 0 || !can_enter(created)) {
        msg_report(STS_INVDIRECTORY, FACILITY, 0);
        return 0;
      }
    }
  }
  run.target_path = sjis_upper(run.target_path);
  if (sjis_ends_with_any(run.target_path, "\\")) run.target_path.pop_back();
  *drive = run.target_path.substr(0, 2);
  return 1;
}

void check_sources(RunConfig* config) {
  RunConfig& run = *config;
  // A drive root is held as its two characters; alone, "D:" would name
  // that drive's current directory.
  const std::string target = run.target_path.size() == 2 ? run.target_path + "\\" : run.target_path;
  for (int i = 0; i < run.source_count; ++i) {
    std::string spec = run.sources[i].path;
    std::string resolved = spec;
    if (resolve_dir_spec(&resolved, &spec) == 1) {
      resolved += sjis_ends_with_any(resolved, "\\") ? "*.*" : "\\*.*";
    }
    PathParts parts;
    path_split_standard(resolved, &parts);
    const std::string source_directory = parts.drive + parts.directory;
    if (dirs_overlap(source_directory, target, run.debug_mode) != 1) continue;
    if (run.copy) {
      msg_report(STS_NOT_COPY, FACILITY, 1, "/COPY");
      run.copy = false;
    }
    if (run.doc) {
      msg_report(STS_NOT_COPY, FACILITY, 1, "/DOC");
      run.doc = false;
    }
  }
}

int reject_entry(const DirEntry&) { return 0; }

void directory_done(const RunConfig& config, RunState* state) {
  RunCounters& counters = state->counters;
  if (!state->dir_summary_off && counters.dir_files != 0) {
    console_printf(CON_OUT, "%s Success Completions.\n", FACILITY);
    if (config.total) {
      console_printf(CON_OUT, "%d ファイル中　%d ファイルを変換しました。\n", static_cast<int>(counters.dir_files),
                     static_cast<int>(counters.dir_converted));
    }
  }
  counters.dir_converted = 0;
}

void print_grand_total(const RunCounters& counters) {
  console_printf(CON_OUT, "%d ディレクトリィをサーチし、%d ファイル中　%d ファイルを変換しました。\n",
                 static_cast<int>(counters.dirs_searched), static_cast<int>(counters.files_seen),
                 static_cast<int>(counters.files_converted));
}

void restore_at_exit(const RunConfig& config, RunState* state) {
  if (state->restored) return;
  state->restored = true;
  status_end();
  print_grand_total_once(config, state);
  // The run ends here before its walks are done (a fatal stop), perhaps
  // in the middle of a file, whose line comes first.
  if (state->file_record != nullptr) {
    FileRecord* record = state->file_record;
    state->file_record = nullptr;
    if (!record->settled) record->action = ACTION_STOPPED;
    report_file(&state->report, *record);
  }
  report_totals(state, 1, true);
  if (!state->target_drive_place.empty()) change_dir_drive(state->target_drive_place);
  if (!state->start_place.empty()) change_dir_drive(state->start_place);
}

int run_sources(RunSettings* run) {
  RunState& state = run->state;
  std::string jobs_error;
  const int jobs = jobs_from_environment(&jobs_error);
  if (jobs == 0) {
    console_line(CON_ERR, std::string(FACILITY) + ": " + jobs_error);
    return 1;
  }
  // A report that cannot be written stops the run before anything is done.
  if (report_open(run->config, &state.report) == 0) return 1;
  std::string target_drive;
  if (prepare_target(&run->config, &state, &target_drive) == 0) {
    report_run(&state.report, run->config);
    report_totals(&state, 1, true);
    return 1;
  }

  state.start_place = current_place();
  select_drive(ascii_upper(target_drive[0]) - 64);
  state.target_drive_place = current_place();

  check_sources(&run->config);
  const RunConfig& config = run->config;
  report_run(&state.report, config);

  state.interrupted.value = 0;
  install_interrupt_flag(&state.interrupted);
  current_run = run;
  install_exit_handler(restore_current_run);
  if (jobs > 1) {
    // The members decoded ahead are made and written in prepared files
    // where the target allows them (named in their turn, as ever).
    std::string site_dir = config.target_path;
    if (site_dir.size() == 2) site_dir += '\\';
    PrepareSite site;
    if (dos()->prepare_site(site_dir.c_str(), &site) != DOSERR_NONE) site = PrepareSite{};
    run_lookahead = std::make_unique<Lookahead>(jobs, lookahead_bytes(jobs), std::move(site));
    set_expander_lookahead(run_lookahead.get());
    run_copy_ahead = std::make_unique<CopyAhead>(jobs, COPY_AHEAD_BYTES);
    state.copy_ahead = run_copy_ahead.get();
  }

  walk_set_hooks(reject_entry, reject_entry, current_directory_done, current_directory_refused);
  const DateBound since = bound_of(config.since);
  const DateBound before = bound_of(config.before);
  // The walker compiles an exclusion on its first use: it is given copies,
  // so that the configuration stays as start-up made it.
  ExclusionRecord* exclusions[EXCLUSIONS_MAX] = {};
  for (int i = 0; i < config.exclusion_count; ++i) {
    state.walk_exclusions[i] = config.exclusions[i];
    exclusions[i] = &state.walk_exclusions[i];
  }
  walk_configure(config.sort_switch, config.sort_keys, config.since_given ? &since : nullptr,
                 config.before_given ? &before : nullptr, exclusions, config.exclusion_count, FACILITY);

  int result = WALK_CONTINUE;
  for (int i = 0; i < config.source_count; ++i) {
    const PathSpec& source = config.sources[i];
    const int recursion = config.recurse ? 1 : source.recursive;
    result = walk_tree(source.path, recursion, 1, process_current_directory, source.fragment, source.keep_below);
    state.counters.left_undone += walk_state().refused;
    if (result == WALK_STOP_RUN) break;
  }
  end_lookahead();
  status_end();
  print_grand_total_once(config, &state);
  const int exit_code = result == WALK_CONTINUE && state.counters.left_undone == 0 ? 0 : 1;
  report_totals(&state, exit_code, result == WALK_STOP_RUN);
  return exit_code;
}

}  // namespace koldar
