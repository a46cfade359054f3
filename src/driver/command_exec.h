// Running one external command line of the driver, and telling whether two
// directories are the same or nested.
#ifndef KOLDAR_DRIVER_COMMAND_EXEC_H_
#define KOLDAR_DRIVER_COMMAND_EXEC_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "expand/expander.h"
#include "expand/writer/archive_result.h"

namespace koldar {

// The command line buffer holds this many characters; a longer line is
// refused (nothing is run), never cut into a shorter command.
inline constexpr std::size_t COMMAND_LINE_MAX = 128;
// The words passed on after "command /c"; a line with more is refused.
inline constexpr std::size_t COMMAND_WORDS_MAX = 8;

// Runs the line (up to its first NUL, if any): 0 when it is empty or only
// white space, else the exit code of the program or of the interpreter
// (0-255), or -1 when nothing could be started (also for a line over
// COMMAND_LINE_MAX characters or of more than COMMAND_WORDS_MAX words).
// The white space after each word is overwritten with NULs in place.
// With archives, our own expander (run inside this process) appends what it
// did with each archive it opened; console, when given, tells it what the
// standard streams are.
int run_command(std::string& line, std::vector<ArchiveResult>* archives = nullptr,
                const ConsoleKinds* console = nullptr);

// Why run_command would refuse the line without running anything, as the
// reason of a refusal line ("command line has 9 words; at most 8 can be
// passed"), or empty when it would run it.
std::string command_refusal(std::string_view line);

// 1 when the two directories are the same or one lies inside the other,
// else 0. With debug, the components of both are listed on stdout.
int dirs_overlap(const std::string& first, const std::string& second, bool debug);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_COMMAND_EXEC_H_
