// Drive, directory and path utilities on top of the host layer: absolute
// paths from file specifications, resolving source and target
// specifications, directory chains, the current directory of each drive,
// free space, canonical names and the time stamps of open files.
//
// Paths are Shift-JIS; "\" and "/" both separate on input, built paths use
// "\". Nothing here prints or exits. An operation that changes the current
// drive or a current directory for its own work puts both back, except
// change_dir_drive, select_drive and remove_dirs_upward (which leaves the
// removed path's drive current).
//
// Length limits are limits on what is accepted: a longer path is refused
// with the operation's failure result, never shortened into another name.
#ifndef KOLDAR_DOSFS_PATHS_H_
#define KOLDAR_DOSFS_PATHS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace koldar {

// A path of the program: at most 81 characters (82-byte working copies).
inline constexpr std::size_t PATH_WORK_MAX = 81;
// A path kept in a record field of 81 bytes: at most 80 characters.
inline constexpr std::size_t PATH_FIELD_MAX = 80;
// The copies of path_components and make_dirs: at most 255 bytes.
inline constexpr std::size_t PATH_SCAN_MAX = 255;
// The directory part of the standard split, with its leading and trailing
// backslash: the 63 characters of a DOS current directory between them.
inline constexpr std::size_t PATH_DIRECTORY_MAX = 65;
// A slot of PathComponents: 67 bytes, so at most 66 characters.
inline constexpr std::size_t PATH_SLOT_MAX = 66;
inline constexpr std::size_t PATH_SLOTS = 30;

struct FileStamp {
  std::int16_t seconds;  // 0-58, even
  std::int16_t minutes;
  std::int16_t hours;
  std::int16_t day;      // 1-31
  std::int16_t month;    // 0-11
  std::int16_t year;     // minus 1900
};

struct DiskFree {
  std::uint16_t available_clusters;
  std::uint16_t total_clusters;
  std::uint16_t bytes_per_sector;
  std::uint16_t sectors_per_cluster;
};

struct PathComponents {
  std::int16_t count = 0;
  std::array<std::string, PATH_SLOTS> slots;
};

// The standard split into drive ("C:" or empty), directory (with its
// separators), name and extension (from the last dot of the last
// component, dot included). Leading spaces are skipped. The name is cut to
// 8 bytes and the extension to 4, as MS-DOS cuts names, never inside a
// double-byte character. False when the text is longer than 80 characters
// or the directory longer than 65; the parts are filled all the same.
struct PathParts {
  std::string drive;
  std::string directory;
  std::string name;
  std::string extension;
};
bool path_split_standard(std::string_view path, PathParts* parts);

// The part after the last separator ("\", "/" or ":"); *directory receives
// everything up to and including it (empty without a separator).
std::string_view path_split_dir(std::string* directory, std::string_view path);

// 0, or -1 when the system reports an error (the record is then untouched).
int file_get_stamp(int handle, FileStamp* stamp);
int file_set_stamp(int handle, const FileStamp& stamp);

// The canonical name of the path (at most 127 bytes); 0, or the DOS error
// with *out empty.
int true_name(const std::string& path, std::string* out);

// 1, or 0 when a component is not an existing directory (count 0). Also 0
// for a path over 255 bytes, over 30 components, or a component over 66.
int path_components(std::string_view path, PathComponents* components);

// 0 when every directory along the path exists or was created; -1 when a
// creation fails, a file stands in the way, or the path is over 255 bytes.
int make_dirs(std::string_view path);

// Removes the directory and then each parent that became empty, stopping
// at the first that cannot be removed and at the root. A path over 81
// characters is left alone.
void remove_dirs_upward(std::string_view path);

// The absolute normalised path of a specification. False with *out empty
// when the specification is over 81 characters, the result over 80, or the
// drive's current directory cannot be read when it is needed.
bool full_path(std::string_view spec, std::string* out);
// As full_path, after turning a directory into directory\*.*.
bool full_path_spec(std::string_view spec, std::string* out);

// 0 on success, non-zero when the directory or the drive change fails.
int change_dir_drive(const std::string& path);
// "X:\" and the drive's current directory, in a buffer of this module that
// each call overwrites; null when it cannot be read. 0 = current drive.
const char* drive_current_dir(int drive);
// 0, or -1 when the drive is not valid. 0 = current drive.
int disk_free(int drive, DiskFree* space);
// Drive 1 = A. 0 when that drive is current afterwards, else -1.
int select_drive(int drive);

// 1: *spec names an existing directory, *out its absolute path;
// 2: a file or pattern in an existing directory, *out that directory, "\"
// and the name; else STS_INVDRIVE, STS_INVDIRECTORY or STS_INVFILE (also
// for a specification over 81 characters, STS_INVDIRECTORY, or a result
// over 81, STS_INVFILE). *spec is upper-cased (ASCII letters only); *out is
// written only for 1 and 2 and may be spec itself. Current drive and
// directories are restored.
int resolve_dir_spec(std::string* out, std::string* spec);

}  // namespace koldar

#endif  // KOLDAR_DOSFS_PATHS_H_
