// MacBinary, as MacLHa stores every file of a Macintosh: the member's data
// are a 128-byte MacBinary header, the data fork and the resource fork. The
// expander writes the data fork under the member's name, and a resource
// fork beside it as an AppleDouble file "._NAME", the form Mac OS itself
// gives a fork on a volume that has none. A member is taken for MacBinary
// only when every check of the header holds, so a plain file is never cut.
#ifndef KOLDAR_EXPAND_LZH_MACBINARY_H_
#define KOLDAR_EXPAND_LZH_MACBINARY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expand/codec/codec.h"

namespace koldar {

constexpr std::size_t MACBINARY_HEADER_SIZE = 128;

struct MacBinary {
  std::uint64_t data_offset = MACBINARY_HEADER_SIZE;
  std::uint32_t data_length = 0;
  std::uint64_t resource_offset = 0;
  std::uint32_t resource_length = 0;
  std::array<std::uint8_t, 32> finder_info{};  // as AppleDouble keeps it
};

// Whether header (the member's first 128 bytes) is the MacBinary header of
// a member whose file name is name (as the LZH header stores it), of size
// unpacked bytes, stamped local_seconds (seconds since 1970 of its local
// time, when known). On true *out says where the forks are.
bool macbinary_header(const std::uint8_t* header, std::string_view name, std::uint64_t size,
                      std::optional<std::int64_t> local_seconds, MacBinary* out);

// The AppleDouble file that keeps a resource fork: these bytes, then the
// fork.
std::string appledouble_header(const MacBinary& mac);

// Passes on, of the bytes written to it, those from offset from on, length
// of them, to next; the others are only counted.
class ForkSink : public ByteSink {
 public:
  ForkSink(ByteSink* next, std::uint64_t from, std::uint64_t length) : next_(next), from_(from), length_(length) {}
  bool write(const std::uint8_t* data, std::size_t count) override;

 private:
  ByteSink* next_;
  std::uint64_t from_, length_;
  std::uint64_t position_ = 0;
};

}  // namespace koldar

#endif  // KOLDAR_EXPAND_LZH_MACBINARY_H_
