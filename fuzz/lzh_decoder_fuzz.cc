// The decoder of the static-Huffman LZH methods on arbitrary packed data.
// The first byte chooses the method (and whether a second decode stops
// half-way), the next three the unpacked size (up to 1 MiB), the rest are
// the packed data. One decoder serves every input, as the reader keeps it.
// Whatever the data hold, the decoder never writes more than the size, all
// of it when it answers DECODE_OK; then liblhasa must decode the same
// bytes, and a decode told to stop half-way must give their first half.
#include <lha_decoder.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "expand/codec/codec.h"
#include "expand/lzh/decoder.h"

namespace {

constexpr std::uint64_t MAX_FUZZ_SIZE = 1 << 20;
const char* const METHODS[] = {"-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lhx-"};

struct Input {
  std::string_view data;
};

std::size_t feed(void* buffer, std::size_t length, void* user) {
  Input& in = *static_cast<Input*>(user);
  std::size_t n = length < in.data.size() ? length : in.data.size();
  std::memcpy(buffer, in.data.data(), n);
  in.data.remove_prefix(n);
  return n;
}

std::string lhasa_decode(const char* method, std::string_view packed, std::size_t size) {
  std::string name = method;
  Input in{packed};
  LHADecoder* decoder = lha_decoder_new(lha_decoder_for_name(name.data()), feed, &in, size);
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = lha_decoder_read(decoder, reinterpret_cast<std::uint8_t*>(out.data()) + done, size - done);
    if (got == 0) break;
    done += got;
  }
  lha_decoder_free(decoder);
  out.resize(done);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
  using namespace koldar;
  static LzhDecoder decoder;
  if (length < 4) return 0;
  const char* name = METHODS[(data[0] & 0x7F) % 5];
  const LzhStaticMethod& method = *lzh_static_method(name);
  std::uint64_t size = (data[1] | (data[2] << 8) | (static_cast<std::uint64_t>(data[3]) << 16)) % (MAX_FUZZ_SIZE + 1);
  std::string_view packed(reinterpret_cast<const char*>(data + 4), length - 4);

  MemorySource source(packed);
  MemorySink sink;
  DecodeResult result = decoder.decode(method, source, size, sink);
  if (sink.data().size() > size) __builtin_trap();
  if (result != DECODE_OK) return 0;
  if (sink.data().size() != size) __builtin_trap();
  if (lhasa_decode(name, packed, static_cast<std::size_t>(size)) != sink.data()) __builtin_trap();
  if (data[0] & 0x80) {
    MemorySource again(packed);
    MemorySink half;
    if (decoder.decode(method, again, size, half, size / 2) != DECODE_OK) __builtin_trap();
    if (half.data() != sink.data().substr(0, static_cast<std::size_t>(size / 2))) __builtin_trap();
  }
  return 0;
}
