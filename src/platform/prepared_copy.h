// Copies made ahead of their turn, off the host layer: a worker thread
// copies a source file into a file with no name (O_TMPFILE) in a directory
// the layer opened for it (Dos::unnamed_place), and the run's own thread,
// when it comes to that copy, has the layer adopt the file
// (Dos::adopt_prepared_copy) and names it as a copy of its own. The
// adoption holds only while the source is the very file that was read
// (its identity below) and the directory the very one it was made in;
// otherwise the caller copies as it would have without the worker.
#ifndef KOLDAR_PLATFORM_PREPARED_COPY_H_
#define KOLDAR_PLATFORM_PREPARED_COPY_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace koldar {

// What tells a host file from every other, and from itself after any
// change: the kernel moves the change time with every write, truncation,
// renaming onto it and change of its bits, and none of them can set it
// back.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = -1;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint32_t mode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A directory the layer opened (below its drive's root, through no link)
// for files with no name made off the layer.
struct UnnamedPlace {
  std::shared_ptr<void> keep;  // holds dir_fd open
  int dir_fd = -1;
  std::uint64_t dir_device = 0;
  std::uint64_t dir_inode = 0;
  unsigned made_mode = 0;        // the permission bits a file made there gets
  std::uint64_t free_bytes = 0;  // free to its user on its file system when opened
};

// A copy of a source file, whole, in a file of a place with no name yet:
// exactly the bytes the source held when it was opened, its host
// permission bits, and its stamp as DOS sees it (even seconds, given to the
// copy already). Closed unnamed when dropped.
struct PreparedCopy {
  PreparedCopy() = default;
  PreparedCopy(const PreparedCopy&) = delete;
  PreparedCopy& operator=(const PreparedCopy&) = delete;
  ~PreparedCopy();
  int fd = -1;  // the copy; -1 once the layer adopted it
  FileIdentity source;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint64_t dir_device = 0;
  std::uint64_t dir_inode = 0;
  std::shared_ptr<void> dir;  // the place's descriptor it was made through
};

// Made on a worker thread, touching nothing of the layer: copies the host
// file host_source into a new file with no name in place. False when
// anything did not go as a copy must (the source not a regular file or
// not readable, a full disk, a short read, a stamp or mode refused, the
// source changed in the same clock tick as it was read, cancelled between
// pieces): nothing is made then, and the copy is made in its turn as
// always.
bool prepare_copy(const std::string& host_source, const UnnamedPlace& place, const std::atomic<bool>* cancelled,
                  PreparedCopy* out);

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_PREPARED_COPY_H_
