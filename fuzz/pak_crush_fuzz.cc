// One decoder of the ARC and PAK methods on arbitrary packed data: the
// first two bytes give the unpacked size the header would declare (up to
// 64 KiB, times 16 with the top bit), the rest is the packed data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "expand/arc_decoders.h"

namespace {

class CountingSink : public koldar::ByteSink {
 public:
  bool write(const std::uint8_t*, std::size_t count) override {
    total += count;
    return true;
  }
  std::uint64_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace koldar;
  if (size < 2) return 0;
  std::uint64_t unpacked = data[0] | ((data[1] & 0x7F) << 8);
  if (data[1] & 0x80) unpacked *= 16;
  MemorySource in(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  CountingSink out;
  DecodeResult r = pak_decode_crushed(in, out, unpacked);
  if (out.total > unpacked || (r == DECODE_OK && out.total != unpacked)) __builtin_trap();
  return 0;
}
