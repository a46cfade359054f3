// Which program expands an archive, and with which command line: the
// built-in handler rows by extension, and the implicit rules of the
// configuration with their "&P1" (archive) and "&P2" (destination) markers.
#ifndef KOLDAR_DRIVER_HANDLERS_H_
#define KOLDAR_DRIVER_HANDLERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/record.h"
#include "driver/run_settings.h"

namespace koldar {

struct HandlerEntry {
  const char* extension;  // with its leading dot, upper case
  std::uint8_t type;      // the row's position
  const char* primary;    // printf template: archive path, destination
  const char* alternate;  // or null
};

constexpr int HANDLER_COUNT = 7;
extern const HandlerEntry handler_table[HANDLER_COUNT];

// Rows 5 and 6 (.COM, .EXE) are self-extractors.
constexpr int HANDLER_COM = 5;
constexpr int HANDLER_EXE = 6;

// 1 with the row (or rule) index, else 0 with -1. The extension is the
// file's, with its dot (".LZH"), or empty.
int find_handler(const std::string& extension, int* index);
int find_implicit_rule(const std::string& extension, int* index);

// 0 for success, the program's non-zero exit code, or -1 when no program
// could be started (rows 0-4; the alternate is tried after -1). A line
// longer than the command line buffer runs nothing and gives 1.
// With a record, every command run and every line about the archive is
// kept in it (so for the functions below).
int run_handler(const RunConfig& config, int index, const std::string& archive, const std::string& destination,
                FileRecord* record = nullptr);
// 0 for success, non-zero for failure; 1 when the template has no "&P1"
// (or "&P2" before it), when the line would be too long, or when the
// destination it has to run in cannot be entered.
int run_implicit_rule(const RunConfig& config, int index, const std::string& archive, std::string* destination,
                      FileRecord* record = nullptr);

// The command line of a printf template with exactly two "%s": the first
// receives first, the second second; nothing else in the template is
// interpreted. False (and *line empty) when the line would be longer than
// the command line buffer. *length, when given, receives the length of the
// line either way.
bool build_handler_command(const char* command_template, const std::string& first, const std::string& second,
                           std::string* line, std::size_t* length = nullptr);
// The command line of an implicit rule's template; *in_destination tells
// whether it runs with the destination as current directory (no "&P2").
// 0, 1 when the template has no "&P1" (or has "&P2" before it), 2 when the
// line would be longer than the command line buffer.
// *length, when given, receives the length of the line it would be (also
// for 2).
int build_rule_command(const std::string& command_template, const std::string& archive,
                       const std::string& destination, std::string* line, bool* in_destination,
                       std::size_t* length = nullptr);

// A command run for a file (the archive or program it is run for): a line
// that run_command would refuse runs nothing and gives 1, after the
// refusal line that names the file and says why; else run_command's result.
// console as for run_command.
int run_command_for(const std::string& file, std::string line, FileRecord* record = nullptr,
                    const ConsoleKinds* console = nullptr);
// run_command, with the command, its exit code and what our own expander
// did kept in the record when there is one.
int run_recorded(std::string line, FileRecord* record, const ConsoleKinds* console = nullptr);
// The refusal line of a file: "KOLDAR: FILE: REASON", kept in the record.
// refusal: nothing was run or made for the file, which is then refused;
// false for the line of a failure, which the result of the file's action
// settles.
void refuse_file(const std::string& file, const std::string& reason, FileRecord* record = nullptr,
                 bool refusal = true);
// The reason of a destination a command must run in but that cannot be
// entered.
std::string cannot_enter_reason(const std::string& destination);

// Makes the path's drive and directory current for a command (a trailing
// backslash is removed from *path, a root's excepted), and puts back the
// directory of that drive and the drive that was current.
int enter_dir(std::string* path);
int leave_dir();

// Removes the destination directory (with or without its trailing
// backslash) and every parent that became empty, after a failed command
// under /MKDIR.
void remove_destination(const std::string& destination);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_HANDLERS_H_
