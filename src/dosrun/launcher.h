// The launcher: the small .COM of our own that DOSBox's shell starts. It
// selects the drive and directory, makes a file of the program's standard
// output and error, starts the program through INT 21h function 4B00h with
// the words as its command tail, and records the return code of function
// 4Dh. So no word ever passes through a DOSBox command or batch line. While
// the program runs it records what the program makes, renames and stamps
// (changes.h).
#ifndef KOLDAR_DOSRUN_LAUNCHER_H_
#define KOLDAR_DOSRUN_LAUNCHER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace koldar::dosrun {

// A command tail holds at most 126 characters after its count byte.
constexpr std::size_t COMMAND_TAIL_MAX = 126;
// The longest DOS path the launcher takes (with its drive).
constexpr std::size_t LAUNCH_PATH_MAX = 127;

// The launcher's own files, in the root of the runner's own drive.
constexpr const char* LAUNCHER_NAME = "L.COM";
constexpr const char* OUTPUT_NAME = "OUT.TXT";
constexpr const char* RESULT_NAME = "RESULT.DAT";
constexpr const char* CHANGES_NAME = "CHANGES.DAT";  // what the program did (changes.h)

// What the launcher does.
struct LaunchPlan {
  int drive = 2;             // 0 = A
  std::string directory;     // "\SRC\OUT"
  std::string program;       // "C:\SRC\SETUP.EXE"
  std::string tail;          // from command_tail
  char own_drive = 'Y';      // where the launcher and its files lie
};
// Where the command tail (count, text, CR) lies in the launcher's image, as
// an offset into its segment; the image itself begins at 100h.
constexpr unsigned LAUNCHER_TAIL_FIELD = 0x510;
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

}  // namespace koldar::dosrun

#endif  // KOLDAR_DOSRUN_LAUNCHER_H_
