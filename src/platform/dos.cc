#include "platform/dos.h"

#include <algorithm>
#include <vector>

namespace koldar {

namespace {
Dos* current_instance = nullptr;
}  // namespace

Dos* dos() { return current_instance; }

const char* dos_error_text(int error) {
  switch (error) {
    case DOSERR_FILE_NOT_FOUND: return "not found";
    case DOSERR_PATH_NOT_FOUND: return "path not found or too long";
    case DOSERR_TOO_MANY_OPEN_FILES: return "too many open files";
    case DOSERR_ACCESS_DENIED: return "access denied";
    case DOSERR_INVALID_DRIVE: return "invalid drive";
    case DOSERR_WRITE_FAULT: return "write fault";
    case DOSERR_READ_FAULT: return "read fault";
    case DOSERR_DISK_FULL: return "disk full";
    case DOSERR_FILE_EXISTS: return "exists";
    case DOSERR_CANNOT_MAKE: return "cannot make";
    case DOSERR_INVALID_FUNCTION: return "not supported by the host layer";
    default: return "error";
  }
}

int Dos::copy_data(int from_handle, int to_handle, std::uint64_t count, std::uint64_t* done) {
  *done = 0;
  std::vector<char> block(std::min<std::uint64_t>(count, 65536));
  while (*done < count) {
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - *done, block.size()));
    if (int error = read(from_handle, block.data(), want, &got); error != DOSERR_NONE) return error;
    if (got == 0) return DOSERR_NONE;
    std::size_t put = 0;
    if (int error = write(to_handle, block.data(), got, &put); error != DOSERR_NONE) return error;
    *done += put;
    if (put < got) return DOSERR_NONE;
  }
  return DOSERR_NONE;
}

Dos* set_dos(Dos* instance) {
  Dos* previous = current_instance;
  current_instance = instance;
  return previous;
}

}  // namespace koldar
