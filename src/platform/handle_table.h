// The open files of the host layer under their DOS handle numbers.
//
// Handles count from 5, as 0-4 are the standard handles of DOS; a new file
// takes the lowest number free. A stamp given to a handle waits here until
// the file is closed, after its last write.
#ifndef KOLDAR_PLATFORM_HANDLE_TABLE_H_
#define KOLDAR_PLATFORM_HANDLE_TABLE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/beneath.h"

namespace koldar::posix_detail {

// How a file of the table is named.
enum Naming : int {
  NAMED = 0,     // an entry of its directory, as every file opened by name
  UNNAMED = 1,   // made with no name at all (O_TMPFILE), until it is given one
  STAND_IN = 2,  // made for no name where the file system has none to give:
                 // it stands under a hidden name of ours until it gets its own
};

struct OpenFile {
  int fd = -1;
  bool time_pending = false;
  // The file's modification time is (time, date) already, written where it
  // was made (a prepared file), and nothing was written since.
  bool stamp_written = false;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  // Its drive (0 = A; -1 when unknown), where writes that make it grow
  // count against the drive's quota; the position and size as the
  // handle's own reads, writes and seeks left them.
  // Reads and writes go to that position (pread, pwrite), so a seek costs
  // no system call and the descriptor's own offset means nothing.
  int drive = -1;
  std::int64_t position = 0;
  std::int64_t size = 0;
  // The file's time stamp and mode as its opening found them, until the
  // handle writes.
  bool stat_known = false;
  std::int64_t mtime = 0;
  unsigned mode = 0;
  // The permission bits a file the layer made has (0: not known).
  unsigned made_mode = 0;
  Naming naming = NAMED;
  // For a file still to be named: the directory it was made in, opened
  // below the root, and that directory's host path; a stand-in's host name.
  std::shared_ptr<ScopedFd> dir;
  std::string dir_host;
  std::string stand_in;
};

class HandleTable {
 public:
  static constexpr int FIRST_HANDLE = 5;

  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;
  // Closes every descriptor still held.
  ~HandleTable();

  // Takes ownership of fd under the lowest free handle, which it returns.
  // The descriptor stays as it was opened: O_NONBLOCK kept a FIFO from
  // blocking the open, and on a regular file it changes nothing.
  int add(int fd);
  // The same for a file described in full.
  int add(OpenFile file);
  // The open file of a handle; null when the handle is not open.
  OpenFile* find(int handle);
  // Ends a handle and gives its file, descriptor and pending stamp, to the
  // caller. False when the handle is not open.
  bool take(int handle, OpenFile* file);
  // The open file still to be named whose stand-in is host_name in the
  // directory host_dir; null when there is none.
  OpenFile* stand_in_named(const std::string& host_dir, const std::string& host_name);
  template <typename Visit>
  void for_each(Visit visit) {
    for (auto& entry : files_) visit(entry.second);
  }

 private:
  std::map<int, OpenFile> files_;
};

}  // namespace koldar::posix_detail

#endif  // KOLDAR_PLATFORM_HANDLE_TABLE_H_
