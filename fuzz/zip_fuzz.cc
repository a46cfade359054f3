// The ZIP reader on arbitrary archive bytes: end records, ZIP64 records,
// the central directory, local headers, data descriptors and every
// decoder, into a recording writer that keeps at most 1 MiB per member.
// The archive's last byte chooses how its names are read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "expand/writer/recording_writer_test_util.h"
#include "expand/zip/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  koldar::MemoryArchiveInput input(std::string_view(reinterpret_cast<const char*>(data), size));
  koldar::testing::RecordingWriter writer(1 << 20);
  if (size > 0) writer.names = static_cast<koldar::ArchiveNames>(data[size - 1] % 5);
  koldar::read_zip(input, "FUZZ.ZIP", writer);
  return 0;
}
