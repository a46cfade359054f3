// Recognising the archive that a self-extractor carries and writing it out
// as a plain archive. The four probes run in a fixed order over an open
// source handle; in convert mode they write the plain archive to an open
// output handle. All file access goes through the host layer, and all data
// moves through the one buffer of the context, so memory use does not grow
// with the archive.
#ifndef KOLDAR_UNSFX_UNSFX_PROBE_H_
#define KOLDAR_UNSFX_UNSFX_PROBE_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace koldar {

// Results of the probes and of the conversion call.
enum UnsfxResult : std::uint16_t {
  UNSFX_DONE = 0,
  UNSFX_CANT_OPEN = 1,
  UNSFX_FILE_ERROR = 2,
  UNSFX_WRITE_ERROR = 3,
  UNSFX_NOT_SFX = 4,
  UNSFX_NO_MEMORY = 5,
  UNSFX_DECLINED = 255,
};

constexpr std::size_t UNSFX_BUFFER_SIZE = 16384;
constexpr std::size_t UNSFX_REMARK_TABLE_SIZE = 2000;
// Search windows: after the MZ image for the local header signature
// "PK" 03 04 of a ZIP (beginning at most 14 bytes after the image), and for
// the run of 1A bytes in front of an ARC archive.
constexpr std::size_t UNSFX_ZIP_WINDOW = 18;
constexpr std::size_t UNSFX_ARC_WINDOW = 1024;
constexpr std::size_t UNSFX_ARC_HEADER_SIZE = 29;

struct UnsfxContext {
  int source = -1;            // open for reading
  int output = -1;            // open for writing; unused in check-only mode
  bool check_only = false;
  const char* extension = "";  // ".zip", ".arc", ".pak", ".lzs", ".lzh", ".lzd"
  std::array<unsigned char, UNSFX_BUFFER_SIZE> buffer{};
  std::array<unsigned char, UNSFX_REMARK_TABLE_SIZE> remarks{};
  std::size_t remarks_used = 0;
};

// Runs the probes in order: the overlay of a Windows or OS/2 program, then
// ZIP and ARC/PAK after the MZ image, then LHarc/LArc, then ldiff. Returns UNSFX_DONE with ctx.extension set,
// UNSFX_WRITE_ERROR, UNSFX_NOT_SFX or UNSFX_NO_MEMORY. In convert mode a
// successful probe leaves the output holding exactly the plain archive.
UnsfxResult unsfx_probe(UnsfxContext& ctx);

// The file offset just after the load image described by the first six
// bytes of an MZ header; 0 when they are not an MZ header (or describe no
// image at all).
std::uint32_t mz_image_end(const unsigned char header[6]);

// The offset of the first LHarc or LArc member header among the n bytes of
// buffer (the checksum right, the method "-lh?-" or "-lz?-"): where the
// archive a self-extractor carries begins. n when there is none.
std::size_t lharc_header_search(const unsigned char* buffer, std::size_t n);

// Where the ZIP probe finds a ZIP in the bytes read at the image end (up
// to UNSFX_ZIP_WINDOW of them): the distance of its first local header
// signature "PK" 03 04 from the image end, or -1 when it finds none. A
// "PK" alone is no ZIP: Borland's fonts ("PK" 08 08 "BGI") and other
// resources stand behind many a program's image.
std::ptrdiff_t unsfx_zip_start(const unsigned char* window, std::size_t n);
// Where the ARC/PAK probe takes the archive to begin, from the bytes read
// at the image end (up to UNSFX_ARC_WINDOW of them): the distance from the
// image end (the last of a run of 1A bytes there), or -1 when the bytes
// cannot begin one (one byte or none, or nothing but 1A bytes).
std::ptrdiff_t unsfx_arc_start(const unsigned char* window, std::size_t n);

// Copy from the source's position to its end, or at most count bytes, in
// pieces of the context buffer. The end of the source ends the copy quietly
// (UNSFX_DONE); a short write gives UNSFX_WRITE_ERROR.
UnsfxResult copy_rest(UnsfxContext& ctx);
UnsfxResult copy_bytes(UnsfxContext& ctx, std::uint64_t count);

// The probes one by one; each expects the handles positioned as
// unsfx_probe leaves them and answers UNSFX_NOT_SFX for another format.
UnsfxResult unsfx_probe_zip(UnsfxContext& ctx, std::uint32_t image_end);
UnsfxResult unsfx_probe_arc(UnsfxContext& ctx, std::uint32_t image_end);
UnsfxResult unsfx_probe_lharc(UnsfxContext& ctx);
UnsfxResult unsfx_probe_ldiff(UnsfxContext& ctx);
// The archive appended to a Windows or OS/2 program's image (exe_image.h),
// which begins at overlay: a ZIP (as the ZIP probe finds one at an image
// end), else an LZH or LZS archive (overlay_lzh), written up to its end
// byte.
UnsfxResult unsfx_probe_overlay(UnsfxContext& ctx, std::uint64_t overlay);

}  // namespace koldar

#endif  // KOLDAR_UNSFX_UNSFX_PROBE_H_
