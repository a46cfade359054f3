#include "platform/program_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/beneath.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace koldar {

bool start_program(const char* argv0, std::string_view line_prefix, std::string* dos_argv0) {
  std::string own_path;
  std::string error;
  if (dos_init_from_environment(argv0, dos_argv0 != nullptr ? dos_argv0 : &own_path, &error)) return true;
  console_line(CON_ERR, std::string(line_prefix) + error);
  return false;
}

std::string dos_word_of_host_argument(const char* host_argument) {
  std::string text = console_argument(host_argument);
  std::string dos_path;
  if (!text.empty() && text[0] == '/' && dos()->dos_path_of_host(host_argument, &dos_path)) {
    if (text.back() == '/' && (dos_path.empty() || dos_path.back() != '\\')) dos_path += '\\';
    return dos_path;
  }
  return text;
}

std::string current_directory_path() {
  const int drive = dos()->current_drive();
  char current[65] = {};
  std::string path{static_cast<char>('A' + drive), ':', '\\'};
  if (dos()->get_current_dir(drive + 1, current) == DOSERR_NONE && current[0] != '\0') {
    path += current;
    path += '\\';
  }
  return path;
}

namespace {

// Reads the open descriptor to its end and closes it.
bool read_whole(int fd, std::string* content) {
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    content->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

}  // namespace

bool read_host_file(const std::string& path, bool follow_links, std::string* content) {
  content->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  return read_whole(fd, content);
}

bool read_host_regular_file(const std::string& path, std::string* content) {
  content->clear();
  // Not blocking in the open itself either (a FIFO without a writer).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  return read_whole(fd, content);
}

bool read_host_file_of_size(const std::string& path, std::uint64_t size, std::string* content) {
  content->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size) {
    ::close(fd);
    return false;
  }
  content->resize(static_cast<std::size_t>(size));
  const bool whole = posix_detail::pread_all(fd, content->data(), content->size(), 0);
  ::close(fd);
  if (whole) return true;
  content->clear();
  return false;
}

bool host_working_dir_off_drives(std::string* host_dir) {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return false;
  std::string dos_path;
  if (dos()->dos_path_of_host(buffer, &dos_path)) return false;
  *host_dir = buffer;
  return true;
}

}  // namespace koldar
