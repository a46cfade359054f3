#include "driver/run.h"

#include "base/messages.h"
#include "dosfs/paths.h"
#include "driver/batch.h"
#include "driver/command_exec.h"
#include "driver/help.h"
#include "driver/question.h"
#include "driver/run_settings.h"
#include "platform/console.h"
#include "platform/dos.h"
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

}  // namespace

int prepare_target(std::string* drive) {
  RunSettings& run = run_settings();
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
      const int answer = ask_question(CONF_MKDIR, MKDIR_QUESTION, typed.c_str());
      if (answer == PROMPT_NO || answer == PROMPT_QUIT) return 0;
      std::string created = typed;
      // The trailing separator only: a double-byte character ending the
      // name may have a backslash byte as its second half.
      if (created.size() > 3 && (created.back() == '\\' || created.back() == '/') &&
          sjis_single_byte_at(created, created.size() - 1)) {
        created.pop_back();
      }
      if (make_dirs(created) != 0 || !can_enter(created)) {
        msg_report(STS_INVDIRECTORY, FACILITY, 0);
        return 0;
      }
    }
  }
  run.target_path = sjis_upper(run.target_path);
  if (!run.target_path.empty() && run.target_path.back() == '\\' &&
      sjis_single_byte_at(run.target_path, run.target_path.size() - 1)) {
    run.target_path.pop_back();
  }
  *drive = run.target_path.substr(0, 2);
  return 1;
}

void check_sources() {
  RunSettings& run = run_settings();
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

void directory_done(const char*, const char*) {
  RunSettings& run = run_settings();
  if (!run.dir_summary_off && run.dir_files != 0) {
    console_printf(CON_OUT, "%s Success Completions.\n", FACILITY);
    if (run.total) {
      console_printf(CON_OUT, "%d ファイル中　%d ファイルを変換しました。\n", static_cast<int>(run.dir_files),
                     static_cast<int>(run.dir_converted));
    }
  }
  run.dir_converted = 0;
}

void print_grand_total() {
  const RunSettings& run = run_settings();
  console_printf(CON_OUT, "%d ディレクトリィをサーチし、%d ファイル中　%d ファイルを変換しました。\n",
                 static_cast<int>(run.dirs_searched), static_cast<int>(run.files_seen),
                 static_cast<int>(run.files_converted));
}

void restore_at_exit() {
  static bool done = false;
  if (done) return;
  done = true;
  RunSettings& run = run_settings();
  if (run.gtotal) {
    print_grand_total();
    run.gtotal = false;
  }
  if (!run.target_drive_place.empty()) change_dir_drive(run.target_drive_place);
  if (!run.start_place.empty()) change_dir_drive(run.start_place);
}

int run_sources() {
  RunSettings& run = run_settings();
  std::string target_drive;
  if (prepare_target(&target_drive) == 0) return 1;

  run.start_place = current_place();
  select_drive(ascii_upper(target_drive[0]) - 64);
  run.target_drive_place = current_place();

  check_sources();

  run.interrupted = 0;
  install_interrupt_flag(&run.interrupted);
  install_exit_handler(restore_at_exit);

  walk_set_hooks(reject_entry, reject_entry, directory_done);
  const DateBound since = bound_of(run.since);
  const DateBound before = bound_of(run.before);
  walk_configure(run.sort_switch, run.sort_keys, run.since_given ? &since : nullptr,
                 run.before_given ? &before : nullptr, run.exclusions, run.exclusion_count, FACILITY);

  int result = WALK_CONTINUE;
  for (int i = 0; i < run.source_count; ++i) {
    const PathSpec& source = run.sources[i];
    const int recursion = run.recurse ? 1 : source.recursive;
    result = walk_tree(source.path, recursion, 1, process_directory, source.fragment, source.keep_below);
    if (result == WALK_STOP_RUN) break;
  }
  if (run.gtotal) {
    print_grand_total();
    run.gtotal = false;
  }
  return result == WALK_CONTINUE ? 0 : 1;
}

}  // namespace koldar
