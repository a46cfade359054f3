// The format readers of the expanders. Each goes through one archive from
// its start, hands every member to the writer in order (member_writer.h),
// and reports damage of the archive through writer.problem(); the writer
// keeps the exit code. archive_path is the DOS path of the archive as the
// command named it: the readers look at its extension only to tell a
// self-extracting .COM, whose archive starts where the self-extractor
// probe finds it.
#ifndef KOLDAR_EXPAND_FORMATS_H_
#define KOLDAR_EXPAND_FORMATS_H_

#include <string_view>

#include "expand/archive_input.h"
#include "expand/member_writer.h"

namespace koldar {

// LZH and LZS (LHA, LHARC).
void read_lzh(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer);
// ZIP (PKUNZIP).
void read_zip(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer);
// ARC and PAK (PKUNPAK, PKXARC).
void read_arc(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer);
// ISH text (ISH): the file may hold several encoded files and volumes; the
// other volumes of an incomplete set are looked for in the directory of
// archive_path.
void read_ish(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_FORMATS_H_
