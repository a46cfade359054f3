// The open files of the host layer under their DOS handle numbers.
//
// Handles count from 5, as 0-4 are the standard handles of DOS; a new file
// takes the lowest number free. A stamp given to a handle waits here until
// the file is closed, after its last write.
#ifndef KOLDAR_PLATFORM_HANDLE_TABLE_H_
#define KOLDAR_PLATFORM_HANDLE_TABLE_H_

#include <cstdint>
#include <map>

namespace koldar::posix_detail {

struct OpenFile {
  int fd = -1;
  bool time_pending = false;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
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
  // The open file of a handle; null when the handle is not open.
  OpenFile* find(int handle);
  // Ends a handle and gives its file, descriptor and pending stamp, to the
  // caller. False when the handle is not open.
  bool take(int handle, OpenFile* file);

 private:
  std::map<int, OpenFile> files_;
};

}  // namespace koldar::posix_detail

#endif  // KOLDAR_PLATFORM_HANDLE_TABLE_H_
