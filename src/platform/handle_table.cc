#include "platform/handle_table.h"

#include <unistd.h>

namespace koldar::posix_detail {

HandleTable::~HandleTable() {
  for (auto& [handle, file] : files_) ::close(file.fd);
}

int HandleTable::add(int fd) {
  int number = FIRST_HANDLE;
  while (files_.count(number)) ++number;
  files_[number] = OpenFile{fd, false, 0, 0};
  return number;
}

OpenFile* HandleTable::find(int handle) {
  auto it = files_.find(handle);
  return it == files_.end() ? nullptr : &it->second;
}

bool HandleTable::take(int handle, OpenFile* file) {
  auto it = files_.find(handle);
  if (it == files_.end()) return false;
  *file = it->second;
  files_.erase(it);
  return true;
}

}  // namespace koldar::posix_detail
