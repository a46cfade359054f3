// Files made and filled outside the host layer, for the layer to name later.
//
// The layer is one state under one lock, and the run's own thread holds it
// for everything the user is to see in order. The making and filling of a
// new file need none of that state: a worker makes the file with no name
// (O_TMPFILE) in a directory the layer opened for it (Dos::prepare_site),
// writes its bytes and its stamp there without the lock, and the run's
// thread, at the file's turn, gives it to the layer (Dos::adopt_prepared),
// which names it as it names a file of create_unnamed: every question
// about the name belongs to that moment. A prepared file that is never
// adopted is closed and leaves nothing; none ever has a name before its
// turn, so a stopped or killed run shows none of them.
//
// A prepared file holds disk blocks that the sequential run would see as
// free. So that no free-space answer differs, one is made only while the
// file system keeps, with it, far more free than the layer reports at most
// (2 GiB): PREPARE_FREE_FLOOR, of which the prepared bytes not yet adopted
// (at most PREPARED_BYTES_MAX) and what the run writes meanwhile take a
// part. The descriptors are bounded too (PREPARED_FILES_MAX at once in the
// process).
#ifndef KOLDAR_PLATFORM_PREPARED_FILE_H_
#define KOLDAR_PLATFORM_PREPARED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/beneath.h"

namespace koldar {

// The free bytes a file system keeps, with the file to be made, for it to
// be prepared: the layer's free-space cap (2 GiB) and 1 GiB for the bytes
// prepared and not yet adopted and what the run writes meanwhile.
inline constexpr std::uint64_t PREPARE_FREE_FLOOR = std::uint64_t{3} << 30;
inline constexpr std::int64_t PREPARED_BYTES_MAX = std::int64_t{256} << 20;
inline constexpr int PREPARED_FILES_MAX = 256;

// A directory where workers may make prepared files: opened below its
// drive's root by the layer (shared with it), never a path.
struct PrepareSite {
  int drive = -1;
  std::shared_ptr<posix_detail::ScopedFd> dir;
};

// One file made by make_prepared: no name, nothing seen until the layer
// names it. Move-only; dropping it closes the file, which leaves nothing.
class PreparedFile {
 public:
  PreparedFile() = default;
  ~PreparedFile();
  PreparedFile(PreparedFile&& other) noexcept;
  PreparedFile& operator=(PreparedFile&& other) noexcept;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The host descriptor, open for reading and writing, for a filler that
  // writes by other means (copy_file_range); it then sets size (and mode,
  // after an fchmod) itself.
  int fd() const { return fd_; }
  // Gives the descriptor up (the layer adopting it); counted no more.
  int release();
  // Closes it unnamed.
  void reset();

  int drive = -1;               // of the site it was made in
  std::uint8_t attrib = 0;      // ATTR_READONLY: made read-only (0444)
  std::uint64_t size = 0;       // the bytes it holds
  bool stamped = false;         // its modification time is (time, date)
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  unsigned made_mode = 0;       // permission bits as made (what the layer checks)
  unsigned mode = 0;            // its bits now: a filler that changes them (fchmod) says so here
  unsigned gid = 0;             // its group as made
  std::uint64_t mount = 0;      // the mount it lies on (statx)

 private:
  friend int make_prepared(const PrepareSite&, std::uint8_t, std::uint64_t, PreparedFile*);
  friend int write_prepared(PreparedFile*, const void*, std::size_t);
  void count(std::int64_t bytes);
  int fd_ = -1;
  bool slot_ = false;         // counted among the files outstanding
  std::int64_t counted_ = 0;  // bytes counted as outstanding
  std::shared_ptr<posix_detail::ScopedFd> site_;
};

// On any thread, without the layer's lock. Makes a new unnamed file in the
// site (mode 0666, or 0444 with ATTR_READONLY in attrib, through the
// umask, as create_unnamed makes it) for about bytes bytes. Refused, with
// nothing made: DOSERR_INVALID_FUNCTION where the file system cannot make
// a file without a name, DOSERR_DISK_FULL when it would keep less than
// PREPARE_FREE_FLOOR free with these bytes or the bytes outstanding would
// pass PREPARED_BYTES_MAX, DOSERR_TOO_MANY_OPEN_FILES beyond
// PREPARED_FILES_MAX. write_prepared counts what it writes beyond bytes.
int make_prepared(const PrepareSite& site, std::uint8_t attrib, std::uint64_t bytes, PreparedFile* file);
// Appends count bytes; a short write is DOSERR_DISK_FULL (the file then
// holds what it held, and is best dropped).
int write_prepared(PreparedFile* file, const void* data, std::size_t count);
// Writes the modification time of a packed DOS stamp (the access time is
// left alone), as the layer writes a handle's stamp.
int stamp_prepared(PreparedFile* file, std::uint16_t time, std::uint16_t date);
// Reads count bytes at offset; anything short is DOSERR_READ_FAULT.
int read_prepared(const PreparedFile& file, std::uint64_t offset, void* out, std::size_t count);

// The bytes and files prepared and not yet adopted or dropped, in the
// process.
std::int64_t prepared_bytes_outstanding();
int prepared_files_outstanding();

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_PREPARED_FILE_H_
