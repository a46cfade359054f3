// The expander programs: LHA and LHARC (LZH, LZS), PKUNZIP (ZIP), PKUNPAK
// and PKXARC (ARC, PAK) and ISH, one program that answers to each of these
// names. It takes DOS words, as koldar's handler rows build them or as a
// user types them, and writes through the host layer only. koldar runs it
// inside its own process when the program a command names is this one
// (driver/command_exec.cc); installed, it is one executable with a link
// for each name.
//
// Exit codes (the usage texts say them too): 0 every member done; 1
// something kept or skipped (an existing file, an unsafe part of a name, a
// link, a full disk, Ctrl-C or the answer Q); 2 damaged data or an
// unsupported method; 3 the archive cannot be opened or is no archive of
// the format, or bad usage.
#ifndef KOLDAR_EXPAND_EXPANDER_H_
#define KOLDAR_EXPAND_EXPANDER_H_

#include <string>
#include <string_view>
#include <vector>

#include "expand/codec/archive_input.h"
#include "expand/writer/archive_result.h"
#include "expand/writer/dos_member_writer.h"
#include "expand/writer/member_writer.h"

namespace koldar {

// The executable in libexec/ventis that the names link to.
inline constexpr char EXPANDER_EXECUTABLE[] = "expander";

using ReaderFunction = void (*)(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer);

// One run of an expander, from its words.
struct ExpanderRequest {
  std::string program;                 // "LHA", for every line
  ReaderFunction reader = nullptr;
  std::vector<std::string> archives;   // DOS paths (several for ISH only)
  WriterOptions writer;                // mode, destination, patterns, policy
  bool usage = false;                  // only the usage text was asked for
};

// The reader of a program name ("LHA", "pkunzip.exe": letters folded, an
// extension ignored); null for a name this program does not answer to.
ReaderFunction expander_reader(std::string_view program);
// The program's usage text (Shift-JIS, ending with a newline).
std::string expander_usage(std::string_view program);

// Reads the words (words[0] is the program's own name as typed) into
// *request; false with *error set for bad usage.
bool parse_expander_words(std::string_view program, const std::vector<std::string>& words, ExpanderRequest* request,
                          std::string* error);
// Expands (tests, lists) every archive of the request with its reader and
// returns the exit code. With results, one ArchiveResult is appended for
// each archive, in order: what was done and every line of it.
int run_expander(const ExpanderRequest& request, std::vector<ArchiveResult>* results = nullptr);

// Whether standard input (questions can be answered) and standard output
// (a line per archive) are terminals.
struct ConsoleKinds {
  bool input_terminal = false;
  bool output_terminal = false;
};

// The whole program: parse, run, report bad usage. program is the name it
// was started or found under. results as for run_expander (nothing is
// appended for bad usage: no archive was opened). console, when given, says
// what the standard streams are (a run that starts the expander for every
// archive finds out once); else they are looked at.
int expander_main(std::string_view program, const std::vector<std::string>& words,
                  std::vector<ArchiveResult>* results = nullptr, const ConsoleKinds* console = nullptr);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_EXPANDER_H_
