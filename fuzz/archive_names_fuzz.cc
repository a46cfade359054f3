// Names inside archives on arbitrary bytes, under every setting and mark:
// the name read is always valid UTF-8, and bytes below 0x80 come out as
// themselves, so no separator is ever gained or lost.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "expand/writer/archive_names.h"
#include "platform/sjis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace koldar;
  if (size == 0) return 0;
  const auto names = static_cast<ArchiveNames>(data[0] % 5);
  const auto mark = static_cast<NameMark>((data[0] / 5) % 3);
  const std::string_view stored(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string name = archive_name_utf8(stored, mark, names);
  if (!is_valid_utf8(name)) std::abort();
  std::size_t separators_in = 0, separators_out = 0;
  for (char c : stored) separators_in += c == '/' || c == '\\';
  for (char c : name) separators_out += c == '/' || c == '\\';
  // A Shift-JIS pair may hide a 0x5C as its second byte, never add one.
  if (separators_out > separators_in) std::abort();
  return 0;
}
