// Starting programs on the host: finding a program by its DOS name, handing
// it its arguments as host paths, running it and waiting for its exit code.
//
// A name is searched in the adapters directory, then along the host PATH
// (never in the current directory): first the name as given, then with
// .COM, .EXE and .BAT when it has no extension, names compared with ASCII
// letters folded. A name holding a drive or a separator is a DOS path and
// is resolved through the host layer instead. The host tools the starter
// and the runner need (dosbox, bwrap, the command of VENTIS_DOSRUN) are
// host names, found by their exact name along the same directories: two
// searches, as a DOS name and a host name are matched by different rules,
// over one list of directories. Of PATH an empty entry is never searched
// (it means the current directory, where the archives being expanded lie)
// and a relative entry is taken from the directory the run started in; a
// program started elsewhere (the runner) is handed PATH in that absolute
// form, so it searches where the run searched.
//
// What is found is started as its kind asks: a host executable directly
// (posix_spawn, no shell), a batch file through the project's own `command`
// interpreter, an MS-DOS executable through the command in VENTIS_DOSRUN
// (its words, the program's host path, the arguments as host paths), else
// through the project's own DOSBox runner `dosrun` in the adapters
// directory when `dosbox` is on PATH (and `bwrap`, for the sandbox DOSBox
// runs in, unless VENTIS_DOSRUN_SANDBOX=none). VENTIS_DOSRUN=none turns
// running MS-DOS programs off. The runner gets DOS words: the DOS current
// directory, the program's host path, the arguments unchanged, and
// VENTIS_DRIVES with every drive's absolute host root.
#ifndef KOLDAR_PLATFORM_PROGRAMS_H_
#define KOLDAR_PLATFORM_PROGRAMS_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace koldar {

enum ProgramKind : int {
  PROGRAM_HOST = 0,         // ELF, script with "#!", anything the host can exec
  PROGRAM_DOS = 1,          // "MZ" header, or a .COM that is no host executable
  PROGRAM_BATCH = 2,        // .BAT
  PROGRAM_INTERPRETER = 3,  // our own `command` in the adapters directory
};

struct ProgramLocation {
  std::string host_path;
  ProgramKind kind = PROGRAM_HOST;
  // The file found, as the search saw it (identified: false when unknown).
  bool identified = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// Why a start failed; start_program folds all of them into -1.
enum StartFailure : int {
  START_OK = 0,
  START_NOT_FOUND = 1,
  START_NO_DOSRUN = 2,  // an MS-DOS program, and no runner (VENTIS_DOSRUN, or dosrun and dosbox)
  START_BAD_ARGUMENT = 3,  // a DOS path argument with no host path
  START_SPAWN_FAILED = 4,
  START_NO_SANDBOX = 5,  // our own runner, and no bwrap for the sandbox DOSBox must run in
};

// VENTIS_ADAPTERS, else <directory of the running executable>/../libexec/ventis.
std::string adapters_dir();

// The program a (Shift-JIS) name stands for; false when there is none.
// Within a batch of the host layer, a search directory lying on no drive
// and a program in one are looked at once while the layer's layout mark
// stays (nothing of ours can have changed them, and a program that ran
// moves the mark); another hand's change is seen in the next round, as the
// drives' own changes are.
bool find_program(std::string_view name, ProgramLocation* found);

// A host tool by its exact host name along PATH (see above); a name
// holding "/" is a host path itself. False when it is not there or not
// executable.
bool find_host_executable(const std::string& name, std::string* host_path);

// True when what find_program found is the project's own program
// `executable` of the libexec/ventis directory beside the running
// executable (the very file, or a link to it), whatever VENTIS_ADAPTERS
// says; *name is then the name it was found under ("LHA"). A program of
// the user's of the same name, or a copy, is not ours.
bool own_program_name(const ProgramLocation& found, std::string_view executable, std::string* name);

// The host form of one argument: a DOS path on a mapped drive ("C:..." or
// "\...") becomes its host path, a trailing backslash a trailing slash;
// other text is converted to the host's encoding. False when a DOS path
// cannot be resolved.
bool host_argument(std::string_view word, std::string* host);

// Starts words[0] with the words as its argument vector in the host
// directory of the DOS current directory, waits for it and returns its exit
// code (0-255, 128+signal when a signal ended it), or -1 when it cannot be
// started. *failure, when given, tells why.
int start_program(const std::vector<std::string>& words, StartFailure* failure = nullptr);

// The text of a batch file found by find_program; false when unreadable.
bool read_program_text(const ProgramLocation& program, std::string* text);

// Redirection of standard input or output to a DOS file, for `command`.
// NUL (with any extension, in any directory) is the null device.
enum RedirectMode : int { REDIRECT_INPUT = 0, REDIRECT_OUTPUT = 1, REDIRECT_APPEND = 2 };
struct StandardRedirect {
  int stream = -1;  // 0 or 1
  int saved = -1;   // the previous descriptor of that stream
};
// False (and nothing changed) when the file cannot be opened or created.
bool redirect_standard(std::string_view dos_path, RedirectMode mode, StandardRedirect* undo);
// Puts the stream back as it was before redirect_standard.
void restore_standard(StandardRedirect* undo);

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_PROGRAMS_H_
