#include "driver/actions.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "base/status.h"
#include "dosfs/copy_ahead.h"
#include "dosfs/file_copy.h"
#include "dosfs/paths.h"
#include "driver/command_exec.h"
#include "driver/handlers.h"
#include "driver/help.h"
#include "driver/question.h"
#include "expand/expander.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/process.h"
#include "platform/sjis.h"
#include "unsfx/unsfx.h"

namespace koldar {

const char FORCED_STOP_LINE[] = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";

SourceFile source_file(const std::string& drive, const std::string& directory, const std::string& name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return SourceFile{drive, directory, name, ""};
  return SourceFile{drive, directory, name.substr(0, dot), name.substr(dot)};
}

namespace {

constexpr const char* OVERWRITE_QUESTION = "ファイル(%s)が存在します。上書きしますか。([Y]/N/Q ) : ";
constexpr const char* GO_ON_QUESTION = "解凍中にエラーがありました。継続しますか。([Y]/N/Q ) : ";
constexpr const char* DISK_QUESTION = "出力ディスクの空き容量がありません。終了しますか。([Y]/N/Q ) : ";
constexpr std::string_view EXEC_NAME_PREFIX = PROGRAM_NAME;
constexpr std::size_t EXEC_NAME_LENGTH = 12;
constexpr unsigned long LOW_SPACE_BYTES = 1024;
// A command that could not even be formed (over-long) or run where it has
// to run; like a program that failed, not like one that was never found.
constexpr int COMMAND_REFUSED = 1;

void count_converted(RunCounters* counters) {
  ++counters->dir_converted;
  ++counters->files_converted;
}

int forced_stop() {
  console_write(CON_ERR, FORCED_STOP_LINE);
  return 2;
}

// The question whether to go on after a failure: true to go on. The file
// is left undone either way, so a run that goes on does not end as a
// success. A run stopped by the user (Ctrl-C, SIGTERM, SIGHUP: the program
// at hand ended for that) is not asked whether to go on.
bool go_on_after_failure(const RunConfig& config, RunState* state, std::int16_t kind, const std::string& source) {
  if (state->interrupted.set()) return false;
  const int answer = ask_question(config, state, kind, GO_ON_QUESTION, source.c_str());
  const bool go_on =
      answer == QUESTION_NOT_ASKED ? answered_all(*state, kind) : answer == PROMPT_YES || answer == PROMPT_ALL;
  if (go_on) ++state->counters.left_undone;
  return go_on;
}

// The free memory and disk lines of /INFOMATIONS: 1 go on, 2 stop.
int report(const RunConfig& config, RunState* state, const std::string& destination) {
  if (!config.info) return 1;
  console_printf(CON_OUT, "Available Memory : %lu bytes.\n", static_cast<unsigned long>(dos()->free_memory()));
  unsigned long free_bytes = 0;
  if (check_disk_space(config, state, destination, &free_bytes) == 2) return 2;
  console_printf(CON_OUT, "Available Disk Size : %lu bytes.\n\n", free_bytes);
  return 1;
}

// Runs a program for file from the destination directory. A line that
// cannot be passed, or a destination that cannot be entered, runs nothing
// (the program would write wherever we happen to be), with the refusal line
// naming the file.
int run_inside(const std::string& file, std::string line, std::string* destination, FileRecord* record) {
  if (const std::string reason = command_refusal(line); !reason.empty()) {
    refuse_file(file, reason, record);
    return COMMAND_REFUSED;
  }
  const std::string shown = *destination;
  if (enter_dir(destination) != 0) {
    refuse_file(file, cannot_enter_reason(shown), record);
    return COMMAND_REFUSED;
  }
  return run_recorded(line, record);
}

// Removes the copy a program was run from. A copy keeps its source's
// permission bits, as every copy does, so the copy of a read-only program
// is read-only, and DOS deletes no read-only file: its read-only bit is
// cleared first, as ATTRIB -R before DEL. A copy the program removed
// itself is gone; one that stays is said, and the run does not end as a
// success.
void remove_run_copy(const std::string& source, const std::string& copy, RunState* state) {
  int error = dos()->remove(copy.c_str());
  std::uint8_t attrib = 0;
  if (error == DOSERR_ACCESS_DENIED && dos()->get_attributes(copy.c_str(), &attrib) == DOSERR_NONE &&
      (attrib & (ATTR_READONLY | ATTR_DIRECTORY | ATTR_SYSTEM)) == ATTR_READONLY) {
    error = dos()->set_attributes(copy.c_str(), attrib & ~ATTR_READONLY);
    if (error == DOSERR_NONE) error = dos()->remove(copy.c_str());
  }
  if (error == DOSERR_NONE || error == DOSERR_FILE_NOT_FOUND) return;
  refuse_file(source,
              "the copy " + copy + " it was run from cannot be removed (" + dos_error_text(error) + ")",
              state->file_record, false);
  ++state->counters.left_undone;
}

}  // namespace

int check_disk_space(const RunConfig& config, RunState* state, const std::string& path, unsigned long* free_bytes) {
  const char letter = path.empty() ? '\0' : ascii_upper(path[0]);
  DiskFree space{};
  if (letter < 'A' || letter > 'Z' || disk_free(letter - 64, &space) != 0) {
    msg_report(STS_INVDRIVE, PROGRAM_NAME, 0);
    std::exit(1);
  }
  // The product of three 16-bit counts does not fit 32 bits on its own; a
  // disk too large for the count is simply a disk with room.
  std::uint64_t bytes = std::uint64_t{space.available_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
  if (bytes > 0x7FFFFFFF) bytes = 0x7FFFFFFF;
  const unsigned long available = static_cast<unsigned long>(bytes);
  if (available > LOW_SPACE_BYTES) {
    *free_bytes = available;
    return 1;
  }
  const int answer = ask_question(config, state, CONF_DISK, DISK_QUESTION, path.c_str());
  if (answer == QUESTION_NOT_ASKED && !answered_all(*state, CONF_DISK)) {
    console_printf(CON_OUT, "出力ディスクの空き容量が%lu Bytes しかありません。強制終了します。\n", available);
    return 2;
  }
  if (answer == PROMPT_YES || answer == PROMPT_QUIT) return 2;
  *free_bytes = available;
  return 1;
}

int self_extractor_mode(const RunConfig& config, int* copy_flag, int* run_flag) {
  *copy_flag = 0;
  if (!config.exec && !config.unsfx) {
    if (config.doc || config.copy) {
      *copy_flag = 1;
      return 1;
    }
    return 0;
  }
  if (config.copy) {
    *copy_flag = 1;
    return 1;
  }
  if (config.exec) {
    *run_flag = 1;
    return 1;
  }
  if (config.unsfx) {
    *run_flag = 0;
    return 1;
  }
  return 0;
}

namespace {

// The run name made from one temporary name: its extension replaced by the
// file's, and as much of the program's name in front as 12 characters hold.
std::string exec_name_from(std::string_view temp, std::size_t temp_dot, const std::string& file_name,
                           std::size_t file_dot) {
  std::string result(temp.substr(0, temp_dot));
  result += file_name.substr(file_dot);
  if (result.size() < EXEC_NAME_LENGTH) {
    const std::size_t room = EXEC_NAME_LENGTH - result.size();
    result.insert(0, EXEC_NAME_PREFIX.substr(0, room < EXEC_NAME_PREFIX.size() ? room : EXEC_NAME_PREFIX.size()));
  }
  return result;
}

// The same file by its text, or through another drive letter over the same
// host tree (their canonical names agree).
bool same_file(const std::string& first, const std::string& second) {
  if (first == second) return true;
  std::string canonical_first, canonical_second;
  return true_name(first, &canonical_first) == 0 && true_name(second, &canonical_second) == 0 &&
         canonical_first == canonical_second;
}

bool same_stamp(const FileStamp& a, const FileStamp& b) {
  return a.seconds == b.seconds && a.minutes == b.minutes && a.hours == b.hours && a.day == b.day &&
         a.month == b.month && a.year == b.year;
}

// Whether the destination holds already the source's bytes under its date
// and time: a copy made before (by an earlier run), which the copy leaves
// as it is. There is nothing to overwrite, so nothing to ask.
bool holds_copy_of(const std::string& source, const std::string& destination) {
  int in = -1;
  if (dos()->open(source.c_str(), DOS_OPEN_READ, &in) != DOSERR_NONE) return false;
  FileStamp stamp{}, held{};
  int out = -1;
  bool same = file_get_stamp(in, &stamp) == 0 &&
              dos()->open(destination.c_str(), DOS_OPEN_READ, &out) == DOSERR_NONE &&
              file_get_stamp(out, &held) == 0 && same_stamp(stamp, held);
  if (out >= 0) dos()->close(out);
  same = same && file_equals(in, destination.c_str());
  dos()->close(in);
  return same;
}

bool exists(const std::string& path) {
  std::uint8_t attrib = 0;
  return dos()->get_attributes(path.c_str(), &attrib) == DOSERR_NONE;
}

}  // namespace

void make_exec_name(const RunConfig& config, const std::string& file_name, std::string* name,
                    const std::string* directory) {
  char temporary[13] = {};
  if (dos()->temp_name(temporary) != 0) temporary[0] = '\0';
  temporary[12] = '\0';
  const std::string_view temp(temporary);
  const std::size_t file_dot = file_name.find('.');
  const std::size_t temp_dot = temp.find('.');
  if (file_dot == std::string::npos || temp_dot == std::string_view::npos) {
    console_printf(CON_OUT, "Error File Name : filename : %s, tempfile : %s\n", file_name.c_str(), temporary);
    std::exit(1);
  }
  std::string result = exec_name_from(temp, temp_dot, file_name, file_dot);
  // The temporary name is free where the service looked, the current
  // directory; the copy is made in the destination, where a file of the
  // same name would be overwritten and then deleted. The next numbers of
  // the same TMPn form are tried until one is free there too.
  if (directory != nullptr && temp.substr(0, 3) == "TMP") {
    const std::string digits(temp.substr(3, temp_dot - 3));
    unsigned long number = digits.empty() ? 0 : std::strtoul(digits.c_str(), nullptr, 10);
    for (int tries = 0; tries < 10000 && exists(*directory + result); ++tries) {
      const std::string next = "TMP" + std::to_string(++number) + ".$$$";
      result = exec_name_from(next, next.find('.'), file_name, file_dot);
    }
  }
  *name = result;
  if (config.debug_mode) console_printf(CON_OUT, "Temporary Exec File Name: %s\n", name->c_str());
}

namespace {

// The copy of copy_confirmed, into destination_file or, when host is given,
// under that host name in destination_file's directory: there the entry of
// that host name is the one that exists, is asked about and is replaced,
// seen under whatever DOS name it has in the target.
int copy_confirmed_to(const RunConfig& config, RunState* state, const std::string& source,
                      const std::string& destination_file, const HostEntryName* host, int* copied,
                      PreparedCopy* prepared = nullptr) {
  *copied = 0;
  bool copy = true;
  std::string directory;
  path_split_dir(&directory, destination_file);
  std::string existing = destination_file;
  std::uint8_t attrib = 0;
  const bool present =
      host != nullptr ? dos()->find_host_named(directory.c_str(), host->name, host->utf8, &existing) == DOSERR_NONE
                      : dos()->get_attributes(destination_file.c_str(), &attrib) == DOSERR_NONE;
  if (present) {
    if (same_file(existing, source) || holds_copy_of(source, existing)) {
      copy = false;
    } else {
      const int answer = ask_question(config, state, CONF_OVER, OVERWRITE_QUESTION, existing.c_str());
      if (answer == PROMPT_QUIT) return 2;
      copy = answer != PROMPT_NO;
    }
  }
  if (copy) {
    std::string why;
    // Nothing was asked nor run since the destination was found missing.
    const DestinationKnown known = present ? DESTINATION_UNKNOWN : DESTINATION_ABSENT;
    const int done =
        host != nullptr
            ? file_copy_stamped_host_named(source.c_str(), directory.c_str(), *host, nullptr, &why, known, prepared)
            : file_copy_stamped(source.c_str(), destination_file.c_str(), &why, known, prepared);
    if (done == 0) {
      refuse_file(source, "not copied to " + existing + ": " + why, state->file_record, false);
      record_action(state->file_record, ACTION_FAILED);
      return 2;
    }
    *copied = 1;
  }
  return 1;
}

// The copy of a copy target: a source whose host name no 8.3 name can hold
// (Read Me First.txt, seen as README~1.TXT) is copied under that host name,
// so the host user finds it in the target as in the source, as the
// directories of the target carry the source's names; DOS sees it under
// its DOS name there, and the lines say that one.
int copy_target(const RunConfig& config, RunState* state, const std::string& source,
                const std::string& destination_file, int* copied) {
  // What a worker copied ahead is the copy only where the copy makes a new
  // file; taken either way, it is dropped unseen when it is not used.
  const std::unique_ptr<PreparedCopy> prepared =
      state->copy_ahead != nullptr ? state->copy_ahead->take(source) : nullptr;
  HostEntryName host;
  const bool host_named = dos()->host_name_in_full(source.c_str(), &host) == DOSERR_NONE && host.long_name;
  return copy_confirmed_to(config, state, source, destination_file, host_named ? &host : nullptr, copied,
                           prepared.get());
}

}  // namespace

int copy_confirmed(const RunConfig& config, RunState* state, const std::string& source,
                   const std::string& destination_file, int* copied) {
  return copy_confirmed_to(config, state, source, destination_file, nullptr, copied);
}

int copy_and_run(const RunConfig& config, RunState* state, const std::string& source, const std::string& temporary_file,
                 std::string destination) {
  int copied = 0;
  if (copy_confirmed(config, state, source, temporary_file, &copied) == 2) return 2;
  const int result = run_inside(source, temporary_file, &destination, state->file_record);
  record_action(state->file_record, result == 0 ? ACTION_RUN : ACTION_FAILED);
  if (copied == 1) remove_run_copy(source, temporary_file, state);
  if (config.mkdir) remove_destination(destination);
  leave_dir();
  if (result == 0) return 1;
  return go_on_after_failure(config, state, CONF_EXEC, source) ? 1 : 2;
}

int run_in_place(const RunConfig& config, RunState* state, const std::string& source, std::string destination) {
  std::string line = source;
  line += ' ';
  line += destination;
  const int result = run_inside(source, line, &destination, state->file_record);
  record_action(state->file_record, result == 0 ? ACTION_RUN : ACTION_FAILED);
  leave_dir();
  if (result == 0) return 1;
  if (config.mkdir) remove_destination(destination);
  return go_on_after_failure(config, state, CONF_EXEC, source) ? 1 : 2;
}

namespace {

// The test of our own expanders for the archive a conversion writes, by
// its extension. ldiff's .LZD is no archive they read.
struct ArchiveTest {
  const char* extension;
  const char* program;
  const char* command;
};
constexpr ArchiveTest ARCHIVE_TESTS[] = {
    {".LZH", "LHA", "t"},        {".LZS", "LHA", "t"},        {".ZIP", "PKUNZIP", "-t"},
    {".ARC", "PKUNPAK", "-t"}, {".PAK", "PKUNPAK", "-t"},
};

// A working path of the converter ("d:/out/sfx.lzh") as DOS writes it.
std::string dos_form(const std::string& working) {
  std::string path = sjis_upper(working);
  for (std::size_t i = 0; i < path.size(); i += sjis_char_length(path, i))
    if (path[i] == '/') path[i] = '\\';
  return path;
}

const ArchiveTest* archive_test_of(const std::string& path) {
  std::size_t name = 0;
  for (std::size_t i = 0; i < path.size(); i += sjis_char_length(path, i))
    if (path[i] == '\\' || path[i] == ':') name = i + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name) return nullptr;
  const std::string extension = path.substr(dot);
  for (const ArchiveTest& test : ARCHIVE_TESTS)
    if (extension == test.extension) return &test;
  return nullptr;
}

// A self-extractor's conversion succeeds only when the archive it became
// passes our own expander's test of that format: a cut-off self-extractor
// converts into a cut-off archive. 0, or COMMAND_REFUSED after the line
// that says why; the failure then takes the way of any failed conversion
// (the question whether to go on, which may still count the file), so the
// line says no more than that.
int test_converted(const std::string& source, const std::string& made, FileRecord* record) {
  if (made.empty()) {
    refuse_file(source, "the converted archive is not known, so it cannot be tested; treated as a failed conversion",
                record, false);
    return COMMAND_REFUSED;
  }
  const std::string archive = dos_form(made);
  const ArchiveTest* test = archive_test_of(archive);
  if (test == nullptr) return 0;
  ExpanderRequest request;
  std::string error;
  const std::vector<std::string> words = {test->program, test->command, archive};
  int code = EXPAND_EXIT_FATAL;
  if (parse_expander_words(test->program, words, &request, &error)) code = run_expander(request);
  if (code == EXPAND_EXIT_OK) return 0;
  // The run's stop cut the test short: nothing is known against the
  // archive, which must not be called one that fails it.
  if (interrupt_pending()) {
    refuse_file(source,
                "the test of the converted archive " + archive + " by " + test->program + " " + test->command +
                    " was stopped; not counted as converted (the archive is kept)",
                record, false);
    return COMMAND_REFUSED;
  }
  refuse_file(source,
              "the converted archive " + archive + " fails the test of " + test->program + " " + test->command +
                  " (exit code " + std::to_string(code) + "); treated as a failed conversion (the archive is kept)",
              record, false);
  return COMMAND_REFUSED;
}

// The archive the unsfx program will write for source, found by the same
// converter in check-only mode, quietly.
std::string predicted_conversion(const std::string& source, const std::string& destination) {
  const bool debug = unsfx_debug_mode();
  unsfx_set_debug_mode(false);
  std::string made;
  unsfx_convert_to(source.c_str(), destination.c_str(), UNSFX_MODE_CHECK, &made);
  unsfx_set_debug_mode(debug);
  return made;
}

}  // namespace

int expand_self_extractor(const RunConfig& config, RunState* state, int index, const std::string& source,
                          const std::string& temporary_file, std::string destination, int run_flag) {
  FileRecord* record = state->file_record;
  int result = COMMAND_REFUSED;
  if (run_flag == 1) {
    int copied = 0;
    if (copy_confirmed(config, state, source, temporary_file, &copied) == 2) return 2;
    result = run_inside(source, temporary_file, &destination, record);
    if (copied == 1) remove_run_copy(source, temporary_file, state);
    leave_dir();
  } else if (config.internal_unsfx) {
    if (config.debug_mode) console_printf(CON_OUT, "Internal Unsfx Exec : %d", run_flag);
    unsfx_set_debug_mode(config.debug_mode);
    std::string made;
    const UnsfxResult converted = unsfx_convert_to(source.c_str(), destination.c_str(), UNSFX_MODE_CONVERT, &made);
    result = converted == UNSFX_DONE ? test_converted(source, made, record) : converted;
    if (converted != UNSFX_DONE) refuse_file(source, unsfx_failure_reason(converted), record, false);
  } else if (index >= 0 && index < HANDLER_COUNT) {
    std::string line;
    std::size_t length = 0;
    if (build_handler_command(handler_table[index].primary, source, destination, &line, &length)) {
      const std::string made = predicted_conversion(source, destination);
      result = run_command_for(source, line, record);
      if (result == 0) result = test_converted(source, made, record);
    } else {
      refuse_file(source, msg_over_limit("command line", length, "characters", COMMAND_LINE_MAX, "passed"), record);
    }
  }
  record_action(record, result != 0 ? ACTION_FAILED : run_flag == 1 ? ACTION_RUN : ACTION_CONVERTED);
  if (result == 0) return 0;
  if (config.mkdir) remove_destination(destination);
  return go_on_after_failure(config, state, CONF_EXEC, source) ? 0 : 2;
}

int expand_file(const RunConfig& config, RunState* state, const Classification& target, const SourceFile& file,
                std::string* destination) {
  const std::string source = file.path();
  const std::string file_name = file.name();
  const int kind = target.kind;
  int copied = 0;
  if ((kind & TARGET_COPY_EXEC) != 0) {
    if (report(config, state, *destination) == 2) return 2;
    std::string temporary;
    make_exec_name(config, file_name, &temporary, destination);
    if (copy_and_run(config, state, source, *destination + temporary, *destination) != 1) return forced_stop();
    count_converted(&state->counters);
    return 1;
  }
  if ((kind & TARGET_EXEC) != 0) {
    if (report(config, state, *destination) == 2) return 2;
    if (run_in_place(config, state, source, *destination) != 1) return forced_stop();
    count_converted(&state->counters);
    return 1;
  }
  if ((kind & TARGET_COPY) != 0) {
    if (copy_target(config, state, source, *destination + file_name, &copied) != 1) return forced_stop();
    record_action(state->file_record, copied == 1 ? ACTION_COPIED : ACTION_LEFT);
    count_converted(&state->counters);
    return 1;
  }
  int result = 0;
  if ((kind & TARGET_EXTRACT) != 0) {
    if (report(config, state, *destination) == 2) return 2;
    if (target.handler_index == HANDLER_COM || target.handler_index == HANDLER_EXE) {
      std::string temporary;
      make_exec_name(config, file_name, &temporary, destination);
      int copy_flag = 0;
      int run_flag = 0;
      self_extractor_mode(config, &copy_flag, &run_flag);
      result = expand_self_extractor(config, state, target.handler_index, source, *destination + temporary,
                                     *destination, run_flag);
    } else {
      result = run_handler(config, target.handler_index, source, *destination, state->file_record);
      record_action(state->file_record, result == 0 ? ACTION_EXPANDED : ACTION_FAILED);
    }
  } else if ((kind & TARGET_RULE) != 0) {
    if (report(config, state, *destination) == 2) return 2;
    result = run_implicit_rule(config, target.rule_index, source, destination, state->file_record);
    record_action(state->file_record, result == 0 ? ACTION_EXPANDED : ACTION_FAILED);
  }
  if (result == 0) {
    count_converted(&state->counters);
    ++state->counters.archives_expanded;
    return 1;
  }
  return go_on_after_failure(config, state, CONF_ABORT, source) ? 1 : forced_stop();
}

}  // namespace koldar
