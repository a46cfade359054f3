// The ZIP reader (PKUNZIP). It hands every member to the writer in the
// order of the central directory (writer/member_writer.h), and reports
// damage of the archive through writer.problem(); the writer keeps the
// exit code. archive_path, the DOS path of the archive as the command
// named it, is not needed: a self-extractor opens as it stands.
#ifndef KOLDAR_EXPAND_ZIP_READER_H_
#define KOLDAR_EXPAND_ZIP_READER_H_

#include <string_view>

#include "expand/codec/archive_input.h"
#include "expand/writer/member_writer.h"

namespace koldar {

void read_zip(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_ZIP_READER_H_
