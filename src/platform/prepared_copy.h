// Copies made ahead of their turn, off the host layer: a worker thread
// copies a source file into a prepared file (prepared_file.h) of the site
// the layer opened for the copy's directory, and the run's own thread,
// when it comes to that copy, has the layer adopt it (Dos::adopt_prepared)
// and names it as a copy of its own. It is adopted only while the source
// is the very file that was read (its identity below, as the layer tells
// it: Dos::source_identity); otherwise the caller copies as it would have
// without the worker.
#ifndef KOLDAR_PLATFORM_PREPARED_COPY_H_
#define KOLDAR_PLATFORM_PREPARED_COPY_H_

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/prepared_file.h"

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

// The identity of a file as stat or fstat found it.
FileIdentity identity_of(const struct stat& st);

// A copy of a source file, whole, in a prepared file: exactly the bytes the
// source held when it was opened, its host permission bits, and its stamp
// as DOS sees it (even seconds, written already). Closed unnamed when
// dropped.
struct PreparedCopy {
  PreparedFile file;
  FileIdentity source;
};

// Made on a worker thread, touching nothing of the layer: copies the host
// file host_source into a new prepared file of site. False when anything
// did not go as a copy must (the source not a regular file or not
// readable, no prepared file to be had, a full disk, a short read, a stamp
// or mode refused, the source changed in the same clock tick as it was
// read, cancelled between pieces): nothing is made then, and the copy is
// made in its turn as always.
bool prepare_copy(const std::string& host_source, const PrepareSite& site, const std::atomic<bool>* cancelled,
                  PreparedCopy* out);

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_PREPARED_COPY_H_
