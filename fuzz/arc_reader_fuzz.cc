// The whole ARC and PAK reader on arbitrary bytes, as a plain archive and
// as a self-extractor, into a recording writer that keeps at most 1 MiB
// per member.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "expand/arc/reader.h"
#include "expand/writer/recording_writer_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace koldar;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* path : {"A.PAK", "A.COM"}) {
    MemoryArchiveInput input(bytes);
    testing::RecordingWriter writer(1 << 20);
    read_arc(input, path, writer);
    for (const testing::RecordedMember& m : writer.members) {
      if (!m.ended) __builtin_trap();
      if (m.outcome == OUTCOME_OK && m.info.size && m.data.size() != *m.info.size) __builtin_trap();
    }
  }
  return 0;
}
