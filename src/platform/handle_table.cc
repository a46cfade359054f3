#include "platform/handle_table.h"

#include <unistd.h>

namespace koldar::posix_detail {

HandleTable::~HandleTable() {
  for (auto& [handle, file] : files_) ::close(file.fd);
}

int HandleTable::add(int fd) {
  OpenFile file;
  file.fd = fd;
  return add(std::move(file));
}

int HandleTable::add(OpenFile file) {
  int number = FIRST_HANDLE;
  while (files_.count(number)) ++number;
  files_[number] = std::move(file);
  return number;
}

OpenFile* HandleTable::stand_in_named(const std::string& host_dir, const std::string& host_name) {
  for (auto& [handle, file] : files_)
    if (file.naming == STAND_IN && file.stand_in == host_name && file.dir_host == host_dir) return &file;
  return nullptr;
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
