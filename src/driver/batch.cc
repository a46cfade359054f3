#include "driver/batch.h"

#include <cstdlib>
#include <vector>

#include "base/messages.h"
#include "config/config.h"
#include "dosfs/copy_ahead.h"
#include "dosfs/paths.h"
#include "driver/actions.h"
#include "driver/handlers.h"
#include "driver/help.h"
#include "driver/mirror.h"
#include "driver/question.h"
#include "driver/record.h"
#include "driver/report.h"
#include "driver/status_line.h"
#include "expand/expander.h"
#include "expand/lookahead.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/programs.h"
#include "platform/sjis.h"
#include "unsfx/unsfx.h"

namespace koldar {

namespace {

// Every message of the run carries the program's name.
constexpr const char* FACILITY = PROGRAM_NAME;

void info_line(const RunConfig& config, const char* text) {
  if (config.info) console_write(CON_OUT, text);
}

void drop_trailing_separator(std::string* text) {
  if (text->size() != 3 && sjis_ends_with_any(*text, "\\/")) text->pop_back();
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return sjis_upper(a) == sjis_upper(b);
}

// The canonical name of a directory, so that a target reached through
// another drive letter over the same host tree is recognised; the text
// itself when it has none.
std::string canonical_directory(const std::string& path) {
  std::string canonical;
  const std::string named = path.size() == 2 ? path + "\\" : path;
  if (true_name(named, &canonical) != 0 || canonical.empty()) return path;
  return canonical;
}

// True when the directory lies strictly inside the target tree. A target
// that is a drive root in its own right never holds the sources below it
// back, as the walk of a whole drive into its root is a legitimate run.
bool inside_target(const RunConfig& config, const std::string& drive, const std::string& directory) {
  std::string source = canonical_directory(drive + directory);
  std::string target = canonical_directory(config.target_path);
  drop_trailing_separator(&source);
  drop_trailing_separator(&target);
  if ((source.size() == 3 && target.size() == 3 && equal_ignoring_case(source, target)) ||
      source.size() < target.size()) {
    return false;
  }
  if (config.debug_mode) {
    console_printf(CON_OUT, "dest : %s\n", source.c_str());
    console_printf(CON_OUT, "outdir : %s\n", target.c_str());
  }
  if (target.size() == 2 || target.size() == 3) return false;
  return equal_ignoring_case(std::string_view(source).substr(0, target.size()), target) &&
         (source[target.size()] == '\\' || source[target.size()] == '/');
}

// After the NOT_CRE_DIRECTORY line of a destination too long to be made:
// the line naming the file (or directory) it was for, and why.
void refuse_destination(RunState* state, const std::string& file, const std::string& destination) {
  refuse_file(file, msg_over_limit("destination", destination.size(), "characters", DESTINATION_MAX, "made"),
              state->file_record);
  ++state->counters.left_undone;
}

// The NOT_CRE_DIRECTORY line of a destination, kept in the file's record:
// refused when it was never tried (too long), else failed.
void destination_not_made(RunState* state, const std::string& destination, bool refusal) {
  msg_report(STS_NOT_CRE_DIRECTORY, FACILITY, 1, destination);
  if (state->file_record == nullptr) return;
  std::string line;
  msg_format(&line, STS_NOT_CRE_DIRECTORY, FACILITY, 1, {destination});
  if (!line.empty() && line.back() == '\n') line.pop_back();
  record_line(state->file_record, line, refusal);
  record_action(state->file_record, ACTION_FAILED);
}

// One file of the directory: 1 go on, 2 stop the run.
int handle_file(const RunConfig& config, RunState* state, const SourceFile& file, std::string* destination,
                SourceNames* source_names) {
  const Classification target = classify_file(config, file);
  if (state->file_record != nullptr) state->file_record->kind = target.kind;
  if (target.kind == TARGET_SKIP) return 1;
  const int prepared = prepare_destination(config, state, target, file, destination, source_names);
  if (prepared == 2) return 2;
  if (prepared == DESTINATION_REFUSED) {
    refuse_destination(state, file.path(), *destination);
    return 1;
  }
  if (state->file_record != nullptr) state->file_record->destination = *destination;
  return expand_file(config, state, target, file, destination);
}

// The same with the file's record kept and written to the report, when
// there is one.
int handle_reported_file(const RunConfig& config, RunState* state, const SourceFile& file, std::string* destination,
                         SourceNames* source_names, bool inside) {
  if (!state->report.open) return inside ? 1 : handle_file(config, state, file, destination, source_names);
  FileRecord record;
  record.path = file.path();
  record.started_ns = report_clock_ns();
  const std::int32_t converted = state->counters.files_converted;
  state->file_record = &record;
  const int result = inside ? 1 : handle_file(config, state, file, destination, source_names);
  state->file_record = nullptr;
  record.counted = state->counters.files_converted > converted;
  if (result == 2 && !record.settled) record.action = ACTION_STOPPED;
  report_file(&state->report, record);
  return result;
}

// The program a handler row runs, and the reader of our own expander when
// the program found under that name is ours (null otherwise).
struct ProgramReader {
  std::string program;
  ReaderFunction reader = nullptr;
};

ReaderFunction reader_of_program(std::string_view program) {
  ProgramLocation found;
  std::string own_name;
  if (!find_program(program, &found) || !own_program_name(found, EXPANDER_EXECUTABLE, &own_name)) return nullptr;
  return expander_reader(own_name);
}

// The reader of our own expander that the file's handler row will run
// inside this process when the run comes to it, told without a line
// (quiet: the configuration without its info and debug lines), or null.
// The programs are looked up once per directory (programs). ISH is left to
// its turn: it joins the volumes of a set from the other files of its
// directory as they are then.
ReaderFunction own_reader_ahead(const RunConfig& quiet, const SourceFile& file, std::vector<ProgramReader>* programs) {
  int index = -1;
  if (find_implicit_rule(file.extension, &index) == 1) return nullptr;
  if (find_handler(file.extension, &index) == 0 || index > 3) return nullptr;
  if (classify_file(quiet, file).kind != TARGET_EXTRACT) return nullptr;
  const std::string_view primary = handler_table[index].primary;
  const std::string_view program = primary.substr(0, primary.find(' '));
  for (const ProgramReader& known : *programs)
    if (known.program == program) return known.reader;
  programs->push_back(ProgramReader{std::string(program), reader_of_program(program)});
  return programs->back().reader;
}

// Hands the archives of a directory that our own expanders will expand to
// the run's look-ahead, a few files ahead of the one at hand, and drops
// what the directory did not come to use when the directory is done.
class DirectoryLookahead {
 public:
  DirectoryLookahead(const RunConfig& config, CopyAhead* copy_ahead, const char* drive, const char* directory,
                     const DirEntry* entries, int count)
      : lookahead_(expander_lookahead()),
        copy_ahead_(copy_ahead),
        drive_(drive),
        directory_(directory),
        entries_(entries),
        count_(count) {
    quiet_ = config;
    quiet_.info = false;
    quiet_.debug_mode = false;
    if (lookahead_ == nullptr) return;
    const char* names = std::getenv("VENTIS_ARCHIVE_NAMES");
    if (names != nullptr && !parse_archive_names(names, &names_)) lookahead_ = nullptr;
  }
  ~DirectoryLookahead() {
    if (lookahead_ != nullptr) lookahead_->drop_all();
    if (copy_ahead_ != nullptr) copy_ahead_->drop_all();
  }
  DirectoryLookahead(const DirectoryLookahead&) = delete;
  DirectoryLookahead& operator=(const DirectoryLookahead&) = delete;

  // Before the file at index at: the archives and copies after it, as far
  // as the look-aheads' bounds allow.
  void before(int at, const SourceNames& source_names) {
    archives_before(at);
    copies_before(at, source_names);
  }

 private:
  void archives_before(int at) {
    if (lookahead_ == nullptr) return;
    if (next_ <= at) next_ = at + 1;
    for (; next_ < count_; ++next_) {
      const SourceFile file = source_file(drive_, directory_, entries_[next_].name);
      // Told once: a file the bounds held back is tried again as it was told.
      if (next_ != told_) {
        told_ = next_;
        told_reader_ = own_reader_ahead(quiet_, file, &programs_);
      }
      if (told_reader_ == nullptr) continue;
      if (lookahead_->submit(told_reader_, file.path(), entries_[next_].size, names_) == Lookahead::FULL) return;
    }
  }

  // The files after at that will be copied into the target's directories
  // that mirror this one, once a file before them has made or found those.
  void copies_before(int at, const SourceNames& source_names) {
    if (copy_ahead_ == nullptr) return;
    if (!place_tried_) {
      if (source_names.mirrored_mark == 0 || source_names.mirrored_made.empty()) return;
      place_tried_ = true;
      place_open_ = dos()->prepare_site(source_names.mirrored_made.c_str(), &place_) == DOSERR_NONE;
    }
    if (!place_open_) return;
    if (copy_next_ <= at) copy_next_ = at + 1;
    for (; copy_next_ < count_; ++copy_next_) {
      const SourceFile file = source_file(drive_, directory_, entries_[copy_next_].name);
      // Told once: a file the bounds held back is tried again as it was told.
      if (copy_next_ != copy_told_) {
        copy_told_ = copy_next_;
        copy_told_mirrored_ = copied_into_mirror(file);
      }
      if (!copy_told_mirrored_) continue;
      if (copy_ahead_->submit(file.path(), entries_[copy_next_].size, place_) == CopyAhead::FULL) return;
    }
  }

  // Whether the file is one the run will copy into the mirrored
  // directories (not into a directory of its own, nor one a rule list
  // names). A self-extractor is left to its turn: telling what it is reads
  // it.
  bool copied_into_mirror(const SourceFile& file) const {
    int rule = -1, handler = -1;
    if (find_implicit_rule(file.extension, &rule) == 0) find_handler(file.extension, &handler);
    if (handler == HANDLER_COM || handler == HANDLER_EXE) return false;
    const Classification target = classify_file(quiet_, file);
    if (target.kind != TARGET_COPY || !target.value.empty()) return false;
    const bool has_handler = !file.base_name.empty() && (target.handler_index != -1 || target.rule_index != -1);
    return !(quiet_.mkdir && has_handler);
  }

  Lookahead* lookahead_;
  CopyAhead* copy_ahead_;
  bool place_tried_ = false;
  bool place_open_ = false;
  PrepareSite place_;
  int copy_next_ = 0;
  int copy_told_ = -1;
  bool copy_told_mirrored_ = false;
  std::string drive_;
  std::string directory_;
  const DirEntry* entries_;
  int count_;
  int next_ = 0;
  int told_ = -1;
  ReaderFunction told_reader_ = nullptr;
  std::vector<ProgramReader> programs_;
  RunConfig quiet_;
  ArchiveNames names_ = ARCHIVE_NAMES_AUTO;
};

}  // namespace

int match_rule_lists(const std::string& file_name, std::string* value) {
  for (int list = 0; list < RULE_LIST_COUNT; ++list) {
    if (rule_list_find(list, file_name.c_str(), value) == 1) return list;
  }
  return -1;
}

Classification classify_file(const RunConfig& config, const SourceFile& file) {
  Classification target;
  if (find_implicit_rule(file.extension, &target.rule_index) == 0) find_handler(file.extension, &target.handler_index);

  const std::string matched_name =
      file.base_name + "." + (file.extension.empty() ? std::string() : file.extension.substr(1));
  struct ListKind {
    TargetKind kind;
    const char* info;
  };
  static constexpr ListKind LIST_KINDS[] = {
      {TARGET_SKIP, "Not Copy Target Specified.\n"},
      {TARGET_COPY, "Copy Only Target Specified.\n"},
      {TARGET_COPY_EXEC, "Copy and Exec Target Specified.\n"},
      {TARGET_EXEC, "Exec Only Target Specified.\n"},
  };
  // Each answer below comes with its info line.
  auto decided = [&config, &target](TargetKind kind, const char* info) {
    info_line(config, info);
    target.kind = kind;
    return target;
  };
  const int list = match_rule_lists(matched_name, &target.value);
  if (list >= 0) info_line(config, LIST_KINDS[list].info);
  if (config.copy && list != 0) return decided(TARGET_COPY, "Copy Only Target.\n");
  if (list >= 0) {
    target.kind = LIST_KINDS[list].kind;
    return target;
  }

  if (target.handler_index == -1 && target.rule_index == -1) {
    return config.doc ? decided(TARGET_COPY, "Copy Only Target.\n") : decided(TARGET_SKIP, "Not Copy Target.\n");
  }
  if (target.handler_index == HANDLER_COM || target.handler_index == HANDLER_EXE) {
    int copy_flag = 0;
    int run_flag = 0;
    if (self_extractor_mode(config, &copy_flag, &run_flag) == 0) return decided(TARGET_SKIP, "Not Copy Target.\n");
    if (copy_flag == 1) return decided(TARGET_COPY, "Copy Only Target.\n");
    if (unsfx_convert(file.path().c_str(), config.target_path.c_str(), UNSFX_MODE_CHECK) != 0) {
      if (!config.doc && !config.copy) return decided(TARGET_SKIP, "Not Copy Target.\n");
      return decided(TARGET_COPY, "Copy Only Target.\n");
    }
  }
  if (target.rule_index != -1) {
    target.handler_index = -1;
    return decided(TARGET_RULE, "Extract Target.\n");
  }
  return decided(TARGET_EXTRACT, "Extract Target.\n");
}

const std::vector<MirroredName>& SourceNames::of(const SourceFile& file) {
  if (!known) {
    names = source_directory_names(file.drive, file.directory);
    known = true;
  }
  return names;
}

int prepare_destination(const RunConfig& config, RunState* state, const Classification& target, const SourceFile& file,
                        std::string* destination, SourceNames* source_names) {
  const std::string& value = target.value;
  const bool has_handler = !file.base_name.empty() && (target.handler_index != -1 || target.rule_index != -1);
  const bool below_target = target.kind == TARGET_EXTRACT || target.kind == TARGET_RULE || value.empty();
  // The directories below the target that mirror the source's, named as
  // the source's are; the text of the destination holds their DOS names
  // until they are made.
  std::vector<MirroredName> chain;
  if (below_target && !config.ignore) {
    SourceNames own;
    chain = (source_names != nullptr ? source_names : &own)->of(file);
  }
  const std::string mirrored = mirrored_text(config.target_path, chain) + (chain.empty() ? "" : "\\");
  if (below_target) {
    *destination = mirrored;
  } else if (value[0] == '\\') {
    *destination = config.target_path.substr(0, 2) + value;
    if (config.debug_mode) {
      console_printf(CON_OUT, "dest   %s - subdir : %s\n", destination->c_str(), value.c_str());
    }
  } else {
    *destination = config.target_path;
    if (!sjis_ends_with_any(*destination, "\\/")) destination->push_back('\\');
    *destination += value;
    if (config.debug_mode) {
      console_printf(CON_OUT, "dest   %s - subdir : %s, Created\n", destination->c_str(), value.c_str());
    }
  }
  // The file's own directory below the mirrored ones (/MKDIR).
  bool own_directory = false;
  if (config.mkdir && has_handler && below_target) {
    if (!sjis_ends_with_any(*destination, "\\/")) destination->push_back('\\');
    *destination += file.base_name;
    int answer = ask_question(config, state, CONF_MKDIR, MKDIR_QUESTION, destination->c_str());
    if (answer == PROMPT_NO) {
      // The archive's own directory is not made; the mirrored one is, so
      // that the command does not make it under the DOS names.
      std::string made;
      *destination = make_mirrored_dirs(config.target_path, chain, &made) == 0 ? made : mirrored;
      if (!sjis_ends_with_any(*destination, "\\/")) destination->push_back('\\');
      return 1;
    }
    if (answer == PROMPT_QUIT) return 2;
    chain.push_back(archive_directory_name(file));
    own_directory = true;
  }
  if (destination->size() > DESTINATION_MAX) {
    destination_not_made(state, *destination, true);
    return DESTINATION_REFUSED;
  }
  if (sjis_ends_with_any(*destination, "\\/")) destination->pop_back();
  std::string made;
  int result = 0;
  if (!below_target) {
    result = make_dirs(*destination);
  } else if (!own_directory && source_names != nullptr && source_names->mirrored_mark != 0 &&
             source_names->mirrored_mark == dos()->layout_mark()) {
    made = source_names->mirrored_made;
  } else {
    result = make_mirrored_dirs(config.target_path, chain, &made);
    if (result == 0 && !own_directory && source_names != nullptr) {
      source_names->mirrored_made = made;
      source_names->mirrored_mark = dos()->layout_mark();
    }
  }
  if (result != 0) {
    destination_not_made(state, *destination, false);
    return 2;
  }
  if (below_target) *destination = made;
  if (!sjis_ends_with_any(*destination, "\\/")) destination->push_back('\\');
  return 1;
}

int process_directory(const RunConfig& config, RunState* state, const char* drive, const char* directory,
                      DirEntry* entries, int count) {
  // The directory's files are one batch of the host layer: each directory
  // they touch is checked once (again after every program that runs), the
  // archives expanded among them included.
  const DosBatch batch;
  RunCounters& counters = state->counters;
  state->dir_summary_off = false;
  counters.dir_files = count;
  counters.dirs_searched += 1;
  counters.files_seen += count;
  status_update(config, state, drive, directory);
  std::string destination;
  SourceNames source_names;
  if (count == 0) {
    if (!config.empty) return 1;
    const int prepared = prepare_destination(config, state, Classification{}, SourceFile{drive, directory, "", ""},
                                             &destination, &source_names);
    if (prepared == DESTINATION_REFUSED) refuse_destination(state, std::string(drive) + directory, destination);
    return prepared == 2 ? 2 : 1;
  }
  if (inside_target(config, drive, directory)) {
    state->dir_summary_off = true;
    // Nothing inside the target tree is touched; the report shows its
    // files as left.
    if (state->report.open) {
      for (int i = 0; i < count; ++i)
        handle_reported_file(config, state, source_file(drive, directory, entries[i].name), &destination,
                             &source_names, true);
    }
    return 1;
  }
  DirectoryLookahead ahead(config, state->copy_ahead, drive, directory, entries, count);
  for (int i = 0; i < count; ++i) {
    if (state->interrupted.set()) return 0;
    ahead.before(i, source_names);
    if (i > 0) status_update(config, state, drive, directory);
    // Counted as done from here: each way through the loop deals with it.
    ++counters.files_done;
    const DirEntry& entry = entries[i];
    if (config.info) {
      console_printf(CON_OUT, "\nStart Expand filename %s%s%s    -->  ", drive, directory, entry.name);
    }
    const SourceFile file = source_file(drive, directory, entry.name);
    if (handle_reported_file(config, state, file, &destination, &source_names, false) == 2) return 2;
  }
  return 1;
}

}  // namespace koldar
