#include "expand/formats.h"

namespace koldar {

void read_zip(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer) {
  (void)input;
  (void)archive_path;
  writer.problem(PROBLEM_FATAL, nullptr, 0, "the ZIP reader is not built yet");
}

}  // namespace koldar
