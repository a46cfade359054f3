// The directories of the target that mirror a source directory, named as
// the host user knows the source: a source directory whose host name no
// 8.3 name can hold (a long name, or one of characters or a form DOS names
// have not), which DOS sees under an alias, is mirrored under that same
// host name, bytes and case as they are, and so is the directory /MKDIR
// gives an archive of such a name (the stem of its host name:
// Mandel-2019.lzh gives Mandel-2019). Every other directory is made under
// its DOS name, as the program makes every name. The DOS side
// sees each mirrored directory under its DOS name in the target (an alias
// there too), and the run goes on with those DOS names.
#ifndef KOLDAR_DRIVER_MIRROR_H_
#define KOLDAR_DRIVER_MIRROR_H_

#include <string>
#include <vector>

#include "driver/actions.h"

namespace koldar {

// One directory of the chain below the target.
struct MirroredName {
  std::string dos;        // its DOS name in the source (what the destination's text holds)
  std::string host;       // the host name it is made under; empty: made under its DOS name
  bool host_utf8 = true;  // host is UTF-8, else Shift-JIS bytes
};

// The components of a source directory ("\SRC\A\" on drive "C:"), each
// with its host name when no 8.3 name can hold it. A component that
// cannot be found is taken under its DOS name.
std::vector<MirroredName> source_directory_names(const std::string& drive, const std::string& directory);

// The directory /MKDIR gives an archive: its base name, with the stem of
// its host name (up to its last dot) when no 8.3 name can hold that.
MirroredName archive_directory_name(const SourceFile& file);

// The destination's text for the chain below base, by the source's DOS
// names (no trailing backslash).
std::string mirrored_text(const std::string& base, const std::vector<MirroredName>& chain);

// Makes base (as make_dirs does) and below it each directory of the chain
// that is not there yet; one that is there is used: a host-named one found
// by its host name, any other by its DOS name. A directory an older run
// made under the alias of a host-named one is not taken for it: that alias
// may have named another source directory then. *made receives the DOS
// path of the last directory (no trailing backslash). 0, or -1 when
// something stands in the way or cannot be made.
int make_mirrored_dirs(const std::string& base, const std::vector<MirroredName>& chain, std::string* made);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_MIRROR_H_
