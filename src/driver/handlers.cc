/*
 * Picks the external unpacking command for an archive by its extension, builds the command line
 * and runs it. The command comes either from a built-in table or from the configured implicit
 * rules; each route has a look-up that yields a row index, a builder that fills the template and a
 * runner that takes that index. Failures are reported and recorded through one shared routine.
 * Rules without a destination marker run inside the destination, so enter_dir and leave_dir share
 * file-level state and must be called as a pair, without nesting.
 */
#include "driver/handlers.h"

#include <cstring>
#include <string_view>

#include "base/messages.h"
#include "config/config.h"
#include "dosfs/paths.h"
#include "driver/command_exec.h"
#include "driver/help.h"
#include "platform/dos.h"
#include "platform/console.h"
#include "platform/sjis.h"

namespace koldar {

// Each row holds the extension with its dot, a number equal to the row's position, the command to
// try first and the one to try if that cannot be started. The first %s receives the archive and
// the second the destination. A null alternate means there is no second attempt.
const HandlerEntry handler_table[HANDLER_COUNT] = {
    {".ARC", 0, "PKUNPAK %s %s", "PKXARC %s %s"},
    {".LZS", 1, "LHA x %s %s", "LHARC x %s %s"},
    {".LZH", 2, "LHA x %s %s", "LHARC x %s %s"},
    {".ZIP", 3, "PKUNZIP %s %s", nullptr},
    {".ISH", 4, "ISH %s /m %s ", nullptr},
    {".COM", 5, "UNSFX %s %s", nullptr},
    {".EXE", 6, "UNSFX %s %s", nullptr},
};

namespace {

// Required in a rule: build_rule_command rejects a template without it.
constexpr std::string_view ARCHIVE_MARKER = "&P1";
// Optional in a rule: when it is absent, the command has to run with the destination as its
// current directory.
constexpr std::string_view DESTINATION_MARKER = "&P2";
// Only this much of a rule look-up's extension takes part in the comparison.
constexpr std::size_t RULE_EXTENSION_WORK = 11;

// A refused (over-long) line is a failure of its own, not "nothing could be
// started" (-1), which would try the alternate program and remove the
// destination.
constexpr int COMMAND_REFUSED = 1;

// The directory enter_dir left and the drive that was current, until
// leave_dir goes back to them.
bool remembered = false;
// This is the current directory of the drive being entered, which need not be the drive held in
// remembered_drive.
std::string remembered_dir;
int remembered_drive = 0;

// Letters compare without regard to case; a double-byte character (whose
// second byte may look like a letter) only as itself.
bool equal_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    // Only a is measured. Everything before i has already matched, so b stands at a character
    // boundary here too.
    const std::size_t length = sjis_char_length(a, i);
    if (length == 2) {
      if (a.substr(i, 2) != b.substr(i, 2)) return false;
    } else if (ascii_upper(a[i]) != ascii_upper(b[i])) {
      return false;
    }
    i += length;
  }
  return true;
}

bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && ascii_upper(path[0]) >= 'A' && ascii_upper(path[0]) <= 'Z';
}

bool valid_row(int index) { return index >= 0 && index < HANDLER_COUNT; }

std::string too_long_reason(std::size_t length) {
  return msg_over_limit("command line", length, "characters", COMMAND_LINE_MAX, "passed");
}

}  // namespace

// Expects the extension with its leading dot, as the table spells it. On a match it returns 1 and
// stores the row; otherwise it returns 0 and *index stays -1, which run_handler rejects.
int find_handler(const std::string& extension, int* index) {
  *index = -1;
  if (extension.empty()) return 0;
  for (int i = 0; i < HANDLER_COUNT; ++i) {
    if (equal_ascii_folded(handler_table[i].extension, extension)) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

// Rules are compared without the dot, so ".lzh" is looked up as "lzh" and matches a rule for
// "LZH". The first matching rule wins. An empty extension, or a lone dot, matches nothing.
int find_implicit_rule(const std::string& extension, int* index) {
  *index = -1;
  std::string_view work(extension);
  if (!work.empty() && work[0] == '.') work.remove_prefix(1);
  if (work.size() > RULE_EXTENSION_WORK) work = work.substr(0, RULE_EXTENSION_WORK);
  if (work.empty()) return 0;
  const ImplicitRuleTable& table = implicit_rule_table();
  // Both bounds are needed: rows past IMPLICIT_RULE_LIMIT are ignored even if the table counts
  // more, and run_implicit_rule applies the same two limits.
  for (int i = 0; i < table.count && i < IMPLICIT_RULE_LIMIT; ++i) {
    if (equal_ascii_folded(table.rules[static_cast<std::size_t>(i)].extension, work)) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

// Replaces the first two %s by plain copying, so a percent sign inside a file name is never taken
// as a format. "LHA x %s %s" with A.LZH and OUT gives "LHA x A.LZH OUT". A line of exactly
// COMMAND_LINE_MAX characters still passes.
bool build_handler_command(const char* command_template, const std::string& first, const std::string& second,
                           std::string* line, std::size_t* length) {
  line->clear();
  const std::string* arguments[] = {&first, &second};
  std::size_t used = 0;
  for (const char* p = command_template; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's' && used < 2) {
      *line += *arguments[used++];
      ++p;
    } else {
      *line += *p;
    }
  }
  // The length is stored before the line is cleared, so that the caller can name it in the
  // refusal.
  if (length != nullptr) *length = line->size();
  if (line->size() > COMMAND_LINE_MAX) {
    line->clear();
    return false;
  }
  return true;
}

// Returns 0 with the line built, 1 for an unusable template and 2 for a line that is too long;
// *line stays empty for 1 and 2. Blanks are added around the arguments besides those in the
// template: "arc x &P1 &P2" with A.ARC and OUT becomes "arc x  A.ARC  OUT ", with two blanks
// before each name.
int build_rule_command(const std::string& command_template, const std::string& archive,
                       const std::string& destination, std::string* line, bool* in_destination,
                       std::size_t* length) {
  line->clear();
  *in_destination = false;
  if (length != nullptr) *length = 0;
  const std::size_t archive_at = command_template.find(ARCHIVE_MARKER);
  if (archive_at == std::string::npos) return 1;
  const std::size_t destination_at = command_template.find(DESTINATION_MARKER);
  // "&P2" before "&P1" has no text between them to carry over.
  if (destination_at != std::string::npos && destination_at < archive_at) return 1;
  const std::size_t after_archive = archive_at + ARCHIVE_MARKER.size();
  std::string text = command_template.substr(0, archive_at);
  text += ' ';
  text += archive;
  if (destination_at == std::string::npos) {
    text += ' ';
    text += command_template.substr(after_archive);
    *in_destination = true;
  } else {
    text += command_template.substr(after_archive, destination_at - after_archive);
    text += ' ';
    text += destination;
    text += ' ';
    text += command_template.substr(destination_at + DESTINATION_MARKER.size());
  }
  if (length != nullptr) *length = text.size();
  if (text.size() > COMMAND_LINE_MAX) {
    *in_destination = false;
    return 2;
  }
  *line = std::move(text);
  return 0;
}

void refuse_file(const std::string& file, const std::string& reason, FileRecord* record, bool refusal) {
  msg_refusal(PROGRAM_NAME, file, reason);
  // The line as the console shows it.
  record_line(record, console_shown(std::string(PROGRAM_NAME) + ": " + file + ": " + reason), refusal);
}

// With a record, the command is stored together with its exit code and whatever archives
// run_command reports, even when the result is -1. The recorded text stops at the first NUL.
int run_recorded(std::string line, FileRecord* record, const ConsoleKinds* console) {
  if (record == nullptr) return run_command(line, nullptr, console);
  CommandRecord command;
  command.line = line.substr(0, line.find('\0'));
  command.exit_code = run_command(line, &command.archives, console);
  const int code = command.exit_code;
  record->commands.push_back(std::move(command));
  return code;
}

std::string cannot_enter_reason(const std::string& destination) {
  return "destination " + destination + " cannot be entered; the command must run inside it";
}

int run_command_for(const std::string& file, std::string line, FileRecord* record, const ConsoleKinds* console) {
  const std::string reason = command_refusal(line);
  if (!reason.empty()) {
    refuse_file(file, reason, record);
    return COMMAND_REFUSED;
  }
  std::size_t start = line.find_first_not_of(" \t\n\v\f\r");
  // If no blank follows the program name, the count passed to substr is far larger than the line,
  // and substr cuts it off at the end.
  const std::string program =
      start == std::string::npos ? "" : line.substr(start, line.find_first_of(" \t\n\v\f\r", start) - start);
  const int result = run_recorded(line, record, console);
  // Neither the program nor the interpreter that would have tried it next
  // could be started: without this line the run would stop unexplained.
  if (result == -1) refuse_file(file, program + " cannot be started, nor the command interpreter", record, false);
  return result;
}

int run_handler(const RunConfig& config, int index, const std::string& archive, const std::string& destination,
                FileRecord* record) {
  if (!valid_row(index)) return COMMAND_REFUSED;
  const HandlerEntry& row = handler_table[index];
  std::string line;
  std::size_t length = 0;
  if (!build_handler_command(row.primary, archive, destination, &line, &length)) {
    refuse_file(archive, too_long_reason(length), record);
    return COMMAND_REFUSED;
  }
  const ConsoleKinds* console = config.console_known ? &config.console : nullptr;
  int result = run_command_for(archive, line, record, console);
  // Only -1, meaning that nothing started, leads to the alternate. A program that ran and failed
  // keeps its own exit code and is not followed by a second one.
  if (result == -1 && row.alternate != nullptr) {
    if (!build_handler_command(row.alternate, archive, destination, &line, &length)) {
      refuse_file(archive, too_long_reason(length), record);
      return COMMAND_REFUSED;
    }
    result = run_command_for(archive, line, record, console);
  }
  if (result == -1 && config.mkdir) remove_destination(destination);
  return result;
}

// An index out of range or an unusable template returns 1 at once and leaves the destination
// alone. Every later failure passes through the removal at the end.
int run_implicit_rule(const RunConfig& config, int index, const std::string& archive, std::string* destination,
                      FileRecord* record) {
  const ImplicitRuleTable& table = implicit_rule_table();
  if (index < 0 || index >= table.count || index >= IMPLICIT_RULE_LIMIT) return 1;
  const std::string& command_template = table.rules[static_cast<std::size_t>(index)].command_template;
  if (config.debug_mode) console_printf(CON_OUT, "param implicit_rules : %s\n", command_template.c_str());

  std::string line;
  bool in_destination = false;
  std::size_t length = 0;
  const int built = build_rule_command(command_template, archive, *destination, &line, &in_destination, &length);
  if (built == 1) {
    // The builder returns 1 for two different faults, so the template is searched again to name
    // the right one.
    const bool has_archive = command_template.find(ARCHIVE_MARKER) != std::string::npos;
    std::string_view shown = command_template;
    while (!shown.empty() && (shown.front() == ' ' || shown.front() == '\t')) shown.remove_prefix(1);
    while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t')) shown.remove_suffix(1);
    refuse_file(archive, "implicit rule \"" + std::string(shown) + "\" " +
                             (has_archive ? "has &P2 before &P1" : "has no &P1 for the archive"),
                record);
    return 1;
  }
  int result = COMMAND_REFUSED;
  if (built == 2) {
    refuse_file(archive, too_long_reason(length), record);
  } else if (const std::string reason = command_refusal(line); !reason.empty()) {
    refuse_file(archive, reason, record);
  } else if (in_destination) {
    // A command meant to run inside the destination must not run anywhere
    // else, where it would unpack over whatever lies there.
    const std::string shown = *destination;
    if (enter_dir(destination) == 0) {
      result = run_recorded(line, record);
    } else {
      refuse_file(archive, cannot_enter_reason(shown), record);
    }
    // Called even when entering failed, since the previous directory and drive may already have
    // been remembered. It also has to precede the removal below: DOS does not remove a current
    // directory.
    leave_dir();
  } else {
    result = run_recorded(line, record);
  }
  // Unlike run_handler, which removes the destination only after -1, this does so after any
  // nonzero result, including the program's own exit code.
  if (result != 0 && config.mkdir) remove_destination(*destination);
  return result;
}

int enter_dir(std::string* path) {
  // Drives count from 1 here, so "C:" gives 67 - 64 = 3; 0 stands for the current drive when the
  // path names none.
  const int drive = has_drive(*path) ? ascii_upper((*path)[0]) - 64 : 0;
  const char* current = drive_current_dir(drive);
  if (current == nullptr) {
    remembered = false;
    remembered_dir.clear();
  } else {
    remembered = true;
    remembered_dir = current;
    remembered_drive = dos()->current_drive();
  }
  // A root keeps its backslash: "D:" alone names the drive's current
  // directory, not its root.
  const std::size_t n = path->size();
  const bool root = (n == 3 && has_drive(*path)) || n == 1;
  // The test goes by whole characters, because the second byte of a Shift-JIS character can have
  // the same value as a backslash. The caller's string itself is shortened.
  if (!root && sjis_ends_with_any(*path, "\\")) path->pop_back();
  // Without a remembered directory there would be no way back, so nothing is changed.
  if (!remembered) return -1;
  return change_dir_drive(*path);
}

void remove_destination(const std::string& destination) {
  // The removal works on the directory's name; with its trailing backslash
  // the last name would be empty and nothing would go.
  std::string directory = destination;
  if (directory.size() > 1 && sjis_ends_with_any(directory, "\\")) directory.pop_back();
  // The current drive is saved and selected again afterwards, so the removal cannot leave another
  // drive current. select_drive takes a number one higher than current_drive returns.
  const int drive = dos()->current_drive();
  remove_dirs_upward(directory);
  select_drive(drive + 1);
}

// Does nothing if no directory is remembered, so a second call is harmless. The directory goes
// first and the drive last, leaving the original drive current.
int leave_dir() {
  if (!remembered) return 0;
  int result = change_dir_drive(remembered_dir);
  // The drive is selected even if the directory change failed; that earlier error is the one
  // returned.
  if (select_drive(remembered_drive + 1) != 0 && result == 0) result = -1;
  remembered = false;
  remembered_dir.clear();
  return result;
}

}  // namespace koldar
