// Methods 0 (stored) and 8 (deflated, through zlib's raw inflate).
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "expand/zip/decoders.h"

namespace koldar {

namespace {
constexpr std::size_t INPUT_BLOCK = 1 << 16;
constexpr std::size_t OUTPUT_BLOCK = 1 << 18;
}  // namespace

DecodeResult zip_unstore(ByteSource& source, std::uint64_t size, ByteSink& sink) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, OUTPUT_BLOCK)));
  while (size > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    std::ptrdiff_t n = source.read(buffer.data(), want);
    if (n < 0) return DECODE_READ_ERROR;
    if (n == 0) return DECODE_TRUNCATED;
    if (!sink.write(buffer.data(), static_cast<std::size_t>(n))) return DECODE_STOPPED;
    size -= static_cast<std::uint64_t>(n);
  }
  return DECODE_OK;
}

DecodeResult zip_inflate(ByteSource& source, std::uint64_t size, ByteSink& sink) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return DECODE_STOPPED;
  std::vector<std::uint8_t> input(INPUT_BLOCK);
  // A small member needs no large block; one byte more than its size
  // shows a stream that goes on past it.
  std::vector<std::uint8_t> output(size < OUTPUT_BLOCK ? static_cast<std::size_t>(size) + 1 : OUTPUT_BLOCK);
  DecodeResult result = DECODE_OK;
  bool input_done = false;
  for (;;) {
    if (stream.avail_in == 0 && !input_done) {
      std::ptrdiff_t n = source.read(input.data(), input.size());
      if (n < 0) {
        result = DECODE_READ_ERROR;
        break;
      }
      if (n == 0) input_done = true;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int status = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = output.size() - stream.avail_out;
    if (produced > size) {
      // More than the header declared: the excess is never written.
      result = DECODE_BAD_DATA;
      break;
    }
    if (produced > 0 && !sink.write(output.data(), produced)) {
      result = DECODE_STOPPED;
      break;
    }
    size -= produced;
    if (status == Z_STREAM_END) {
      result = size == 0 ? DECODE_OK : DECODE_BAD_DATA;
      break;
    }
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR || status == Z_STREAM_ERROR) {
      result = status == Z_MEM_ERROR ? DECODE_STOPPED : DECODE_BAD_DATA;
      break;
    }
    if (status == Z_BUF_ERROR || (produced == 0 && stream.avail_in == 0)) {
      // No progress possible: the input has ended inside the stream.
      if (input_done) {
        result = DECODE_TRUNCATED;
        break;
      }
    }
  }
  inflateEnd(&stream);
  return result;
}

}  // namespace koldar
