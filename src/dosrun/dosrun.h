// Running one MS-DOS program inside DOSBox, the way the host layer sees it.
//
// The runner `dosrun` (installed among the adapters) is started by the
// program starter as
//
//   dosrun CURRENT-DIRECTORY PROGRAM [WORD...]
//
// CURRENT-DIRECTORY is the DOS current drive and directory ("C:\SRC\OUT"),
// PROGRAM the host path of the MS-DOS program, and the WORDs its arguments
// as DOS words, unchanged; VENTIS_DRIVES holds every drive's absolute root.
//
// Every drive of the map is mounted in DOSBox under its own letter on the
// same host directory, so a DOS path names the same file inside and out.
// The program is not started by DOSBox's shell: a small launcher of ours
// (a .COM built here) selects the drive and directory, makes a file of the
// runner's standard output and error, and starts the program through
// INT 21h function 4B00h with the words as its command tail, then records
// the return code of function 4Dh. So no word ever passes through a DOSBox
// command or batch line; DOSBox's shell only sees fixed text (the mounts of
// private link names and the launcher's path). The program's ERRORLEVEL is
// the runner's exit code; what it wrote through DOS reaches our standard
// output, converted like every console text.
//
// Names: DOSBox gives long host names aliases of its own, numbered in the
// order the host happens to list the directory, so they can differ from
// ours. A word that reaches an existing entry is therefore checked
// component by component: each must be the entry's host name itself (ASCII
// letters upper-cased), a valid 8.3 name no other entry of its directory
// shares; a name holding "~" is refused in a directory where DOSBox makes
// aliases, as DOSBox may give that name to another entry. What fails is
// refused with a line saying why, never passed to mean another file.
//
// What DOSBox does its own way: files a program creates get the host names
// DOSBox gives them (the DOS name as the program wrote it, so upper case,
// and Shift-JIS bytes as they are); DOSBox follows host symbolic links
// inside a mounted drive; only what the program writes through DOS
// (handles 1 and 2, functions 02h and 09h) is captured, not what it puts
// on the screen through the BIOS or video memory; there is no keyboard,
// and the time limit (VENTIS_DOSRUN_TIMEOUT, counted from DOSBox's start)
// ends a program that waits for one. Ctrl-C does not reach the program:
// it runs to its end or to the time limit, as the current action of a run
// does. The runner's exit code 255 also stands for its own failures, each
// with a line.
#ifndef KOLDAR_DOSRUN_DOSRUN_H_
#define KOLDAR_DOSRUN_DOSRUN_H_

#include <string>
#include <string_view>
#include <vector>

namespace koldar::dosrun {

// The exit code of the runner when it could not run the program to its
// end (refused words, time limit, DOSBox failing); always with a line.
constexpr int RUNNER_FAILED = 255;
constexpr int DEFAULT_TIMEOUT_SECONDS = 120;
constexpr int TIMEOUT_SECONDS_MAX = 86400;
// A command tail holds at most 126 characters after its count byte.
constexpr std::size_t COMMAND_TAIL_MAX = 126;
// The longest DOS path the launcher takes (with its drive).
constexpr std::size_t LAUNCH_PATH_MAX = 127;

// VENTIS_DOSRUN_TIMEOUT: whole seconds 1..TIMEOUT_SECONDS_MAX; unset or
// empty gives the default. False with *why on anything else.
bool parse_timeout(const char* text, int* seconds, std::string* why);

// The command tail of the words: a blank before each word. False with *why
// when a word cannot be passed as it stands: empty, holding a blank or a
// control character, a double-byte character whose second byte DOSBox
// would take for a backslash, or a tail longer than COMMAND_TAIL_MAX.
bool command_tail(const std::vector<std::string>& words, std::string* tail, std::string* why);

// True when DOSBox names the host entry host_name of host_dir by the DOS
// name dos_name, as the host layer does (see above). *why tells otherwise.
bool dosbox_names_alike(const std::string& host_dir, std::string_view host_name, std::string_view dos_name,
                        std::string* why);

// Checks every component of a DOS path (a word, relative to the current
// directory of dos()) that names an existing entry. Words that are no path
// of a mapped drive pass. False with *why.
bool check_dos_path(std::string_view word, std::string* why);

// What the launcher does.
struct LaunchPlan {
  int drive = 2;             // 0 = A
  std::string directory;     // "\SRC\OUT"
  std::string program;       // "C:\SRC\SETUP.EXE"
  std::string tail;          // from command_tail
  char own_drive = 'Y';      // where the launcher and its files lie
};
// The .COM image of the launcher; false when a field does not fit.
bool launcher_image(const LaunchPlan& plan, std::string* image);

// How the launcher's result reads.
enum LaunchOutcome : int {
  LAUNCH_RAN = 0,        // the program ended; code and type are set
  LAUNCH_NO_OUTPUT = 1,  // the output file could not be made
  LAUNCH_NO_DIRECTORY = 2,
  LAUNCH_NO_START = 3,   // function 4B00h failed; code is the DOS error
  LAUNCH_UNKNOWN = 4,    // no result, or a malformed one
};
struct LaunchResult {
  LaunchOutcome outcome = LAUNCH_UNKNOWN;
  int code = 0;  // AL of 4Dh, or the DOS error
  int type = 0;  // AH of 4Dh: 0 normal, 1 Ctrl-C, 2 critical error, 3 resident
};
LaunchResult parse_launch_result(std::string_view bytes);

// The whole run: arguments as main gets them after the program name.
// Returns the exit code; every failure has written its line.
int run(const std::vector<std::string>& arguments);

}  // namespace koldar::dosrun

#endif  // KOLDAR_DOSRUN_DOSRUN_H_
