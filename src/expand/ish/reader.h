// The ISH reader (ISH): the file may hold several encoded files and
// volumes; the other volumes of an incomplete set are looked for in the
// directory of archive_path, the DOS path of the file as the command named
// it. Every file decoded is handed to the writer (writer/member_writer.h),
// damage reported through writer.problem(); the writer keeps the exit code.
#ifndef KOLDAR_EXPAND_ISH_READER_H_
#define KOLDAR_EXPAND_ISH_READER_H_

#include <string_view>

#include "expand/codec/archive_input.h"
#include "expand/writer/member_writer.h"

namespace koldar {

void read_ish(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_ISH_READER_H_
