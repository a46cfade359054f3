// The LZH reader (LHA, LHARC): LZH and LZS archives. It goes through the
// archive from its start, hands every member to the writer in order
// (writer/member_writer.h), and reports damage of the archive through
// writer.problem(); the writer keeps the exit code. archive_path is the DOS
// path of the archive as the command named it, looked at for its extension
// only: a self-extracting .COM has its archive where the self-extractor
// probe finds it.
#ifndef KOLDAR_EXPAND_LZH_READER_H_
#define KOLDAR_EXPAND_LZH_READER_H_

#include <string_view>

#include "expand/codec/archive_input.h"
#include "expand/writer/member_writer.h"

namespace koldar {

void read_lzh(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_LZH_READER_H_
