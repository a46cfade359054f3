// The decoders of the ARC and PAK methods. Each reads one member's packed
// data from in and writes exactly size bytes (the unpacked size of the
// header) into out, never more: data that would unpack to more are
// DECODE_BAD_DATA, data that end before are DECODE_TRUNCATED.
#ifndef KOLDAR_EXPAND_ARC_DECODERS_H_
#define KOLDAR_EXPAND_ARC_DECODERS_H_

#include <cstdint>

#include "expand/codec/codec.h"

namespace koldar {

// Methods 1 and 2: the bytes as they are.
DecodeResult arc_decode_stored(ByteSource& in, ByteSink& out, std::uint64_t size);
// Method 3: RLE90 alone.
DecodeResult arc_decode_packed(ByteSource& in, ByteSink& out, std::uint64_t size);
// Method 4: Huffman coding of the RLE90 stream.
DecodeResult arc_decode_squeezed(ByteSource& in, ByteSink& out, std::uint64_t size);
// Methods 5, 6 and 7: 12-bit LZW with hashed table places (5 and 6 with
// the squaring hash, 7 with the multiplying one; 6 and 7 through RLE90).
DecodeResult arc_decode_crunched_hashed(int method, ByteSource& in, ByteSink& out, std::uint64_t size);
// Method 8: dynamic LZW of 9 to 12 bits with a clear code, through RLE90.
DecodeResult arc_decode_crunched(ByteSource& in, ByteSink& out, std::uint64_t size);
// Method 9: the same LZW with 13 bits, no width byte, no RLE90.
DecodeResult arc_decode_squashed(ByteSource& in, ByteSink& out, std::uint64_t size);
// PAK method 10: LZW with usage counters and recycled entries, through RLE90.
DecodeResult pak_decode_crushed(ByteSource& in, ByteSink& out, std::uint64_t size);
// PAK method 11: LZ77 in an 8 KiB window with a Huffman tree of the member.
DecodeResult pak_decode_distilled(ByteSource& in, ByteSink& out, std::uint64_t size);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_ARC_DECODERS_H_
