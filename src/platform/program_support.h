// Small services the stand-alone programs share: their start, a
// command-line word as DOS sees it, the current directory as a
// destination, and the whole text of a host file.
#ifndef KOLDAR_PLATFORM_PROGRAM_SUPPORT_H_
#define KOLDAR_PLATFORM_PROGRAM_SUPPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace koldar {

// The start of a stand-alone program: the console and the drives from the
// environment (dos_init_from_environment), and the program's own path as
// DOS sees it in *dos_argv0 when that is given. False when the drive map
// cannot be used, its reason then written as one line on standard error
// after line_prefix (the program's name, for a program whose lines carry
// it); the program ends with its own exit code for that.
bool start_program(const char* argv0, std::string_view line_prefix = {}, std::string* dos_argv0 = nullptr);

// A host path is recognised by its leading slash and only when the host
// layer maps it: it becomes the DOS path (a trailing slash a trailing
// backslash); anything else is the word itself, in Shift-JIS, left to
// DOS path rules.
std::string dos_word_of_host_argument(const char* host_argument);

// "D:\" or "D:\DIR\" for the current drive and directory (the root when
// the directory cannot be read).
std::string current_directory_path();

// The whole content of the host file at path; with follow_links false a
// link in the last component is refused. False when it cannot be opened
// or read.
bool read_host_file(const std::string& path, bool follow_links, std::string* content);
// As read_host_file (links followed) for a regular file only: any other
// kind of entry (a FIFO would never end) gives false.
bool read_host_regular_file(const std::string& path, std::string* content);
// The content of the regular host file at path when it holds exactly size
// bytes (links followed, a FIFO never waited on): false for any other
// entry, another size, or a failed read. Touches no state of the host
// layer, so any thread may call it.
bool read_host_file_of_size(const std::string& path, std::uint64_t size, std::string* content);

// The host working directory when no DOS path names it (it lies on no
// mapped drive, or too deep below one for a DOS path), so that a file the
// user keeps there is reached only by its host path. False when a DOS path
// names it.
bool host_working_dir_off_drives(std::string* host_dir);

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_PROGRAM_SUPPORT_H_
