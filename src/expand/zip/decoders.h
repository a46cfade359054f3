// The decoders of the ZIP compression methods. Each reads one member's
// packed data from a ByteSource and writes exactly size bytes into the
// sink, in large blocks, never a byte more: a method without an end mark
// (shrink, reduce, implode) stops at size; deflate must end its stream
// exactly there.
#ifndef KOLDAR_EXPAND_ZIP_DECODERS_H_
#define KOLDAR_EXPAND_ZIP_DECODERS_H_

#include <cstdint>

#include "expand/codec/codec.h"

namespace koldar {

// Method 0: the bytes as they stand.
DecodeResult zip_unstore(ByteSource& source, std::uint64_t size, ByteSink& sink);
// Method 1: dynamic LZW with partial clearing.
DecodeResult zip_unshrink(ByteSource& source, std::uint64_t size, ByteSink& sink);
// Methods 2-5: follower sets and a DLE-coded sliding dictionary; factor 1-4
// is the method minus 1.
DecodeResult zip_unreduce(ByteSource& source, std::uint64_t size, int factor, ByteSink& sink);
// Method 6: a 4 KiB or 8 KiB sliding dictionary (flag bit 1) with two or
// three Shannon-Fano trees (flag bit 2).
DecodeResult zip_explode(ByteSource& source, std::uint64_t size, bool dictionary_8k, bool literal_tree, ByteSink& sink);
// Method 8: raw deflate (zlib).
DecodeResult zip_inflate(ByteSource& source, std::uint64_t size, ByteSink& sink);
// Method 9: deflate64, deflate with a 64 KiB window and longer matches.
DecodeResult zip_inflate64(ByteSource& source, std::uint64_t size, ByteSink& sink);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_ZIP_DECODERS_H_
