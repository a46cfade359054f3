// The LZH reader on arbitrary bytes: the header parser at every offset the
// chain reaches and the whole extraction into a recording writer whose
// members are capped, so memory stays bounded whatever sizes the headers
// claim. The first byte chooses the archive's name: a plain .LZH, or a .COM
// self-extractor whose archive is searched for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "expand/lzh/header.h"
#include "expand/lzh/reader.h"
#include "expand/writer/recording_writer_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace koldar;
  if (size == 0) return 0;
  const char* path = (data[0] & 1) ? "C:\\SFX.COM" : "C:\\ARCHIVE.LZH";
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  MemoryArchiveInput input(bytes);
  LzhHeader header;
  std::string problem;
  std::uint64_t at = 0;
  std::uint64_t offset = 0;
  for (std::uint32_t number = 1; number < 10000; ++number) {
    if (read_lzh_header(input, offset, number, &header, &problem, &at) != LZH_HEADER_OK) break;
    if (header.data_offset <= offset || header.packed_size > bytes.size() - header.data_offset) break;
    offset = header.data_offset + header.packed_size;
  }

  testing::RecordingWriter writer(256 * 1024);
  read_lzh(input, path, writer);
  for (const testing::RecordedMember& m : writer.members)
    if (m.ended && m.outcome == OUTCOME_OK && m.info.size && m.data.size() != *m.info.size) __builtin_trap();
  return 0;
}
