// The image of a program for Windows or OS/2 behind its MS-DOS stub: a PE
// (Win32), NE (Win16, OS/2 1.x) or LX (OS/2 2.x) image, named by the MZ
// header's e_lfanew. Self-extractors for those systems append their archive
// to the image (the overlay), so where the image ends is where the archive
// is looked for. Every table is read within the file and checked before it
// is believed; a header that does not hold together is no image at all.
#ifndef KOLDAR_UNSFX_EXE_IMAGE_H_
#define KOLDAR_UNSFX_EXE_IMAGE_H_

#include <cstddef>
#include <cstdint>

namespace koldar {

// The bytes of one file, read at any offset.
class ExeBytes {
 public:
  virtual ~ExeBytes() = default;
  virtual std::uint64_t size() = 0;
  // True only when all count bytes at offset were read.
  virtual bool read(std::uint64_t offset, void* buffer, std::size_t count) = 0;
};

enum ExeKind : int {
  EXE_NONE = 0,  // no new image (an MS-DOS program, or headers that do not hold together)
  EXE_PE = 1,
  EXE_NE = 2,
  EXE_LX = 3,
};

struct ExeImage {
  ExeKind kind = EXE_NONE;
  std::uint64_t end = 0;  // the offset just past the last byte the image uses
};

// The new image of an MZ file. EXE_NONE when the file has none, or when a
// table or a piece of the image lies outside the file.
ExeImage exe_image(ExeBytes& file);

// Where an LZH or LZS archive in the overlay that begins at overlay
// starts, and the offset just past its end byte (the end of the file when
// the chain of headers does not reach one). At the overlay's first byte any
// member header that holds together begins it; further in, within the
// first UNSFX_OVERLAY_WINDOW bytes (self-extractors put a block of their
// own there), only a level 0 or 1 header with the right checksum from which
// every header checks up to the end byte.
struct LzhSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
constexpr std::size_t UNSFX_OVERLAY_WINDOW = 16384;
bool overlay_lzh(ExeBytes& file, std::uint64_t overlay, LzhSpan* span);

}  // namespace koldar

#endif  // KOLDAR_UNSFX_EXE_IMAGE_H_
