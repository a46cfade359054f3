// Changing entries below a drive's root without ever following a link.
//
// Every service that changes an entry acts through a descriptor of the
// directory concerned, opened from the drive's root without following any
// symbolic link and without leaving the root: by openat2 with
// RESOLVE_BENEATH where the kernel has it, else one component at a time with
// O_NOFOLLOW. The entry itself is then opened, created or renamed by its
// name in that directory, never through a link either. Host errors come
// back as DOS error codes.
#ifndef KOLDAR_PLATFORM_BENEATH_H_
#define KOLDAR_PLATFORM_BENEATH_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace koldar::posix_detail {

// A descriptor closed when it goes out of scope.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { reset(-1); }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The DOS error of a host errno; fallback for those DOS has no word for.
int errno_to_dos(int error, int fallback);

// Whether a host path lies at or below a root (both canonical).
bool host_under(std::string_view path, std::string_view root);

// Opens the directory at relative ("a/b", "" for the root itself) below
// root for changing what it holds: resolved without following any
// symbolic link and without leaving root, by openat2 where the kernel has
// it (unless walk), else one component at a time. A link met on the way is
// access denied.
int open_dir_beneath(const std::string& root, std::string_view relative, bool walk, ScopedFd* out);
// The same below a descriptor of the root opened before; relative is not
// empty.
int open_dir_below(int root_fd, std::string_view relative, bool walk, ScopedFd* out);

// The same for an absolute, canonical host directory, which must lie at or
// below root.
int open_host_dir_beneath(const std::string& root, const std::string& host_dir, bool walk, ScopedFd* out);

// Opens an entry of an opened directory: never through a link, never
// anything but a regular file, never waiting on a FIFO. *st receives what
// was opened.
int open_file_at(int dir_fd, const std::string& name, int flags, mode_t mode, ScopedFd* out, struct stat* st);

// Creates a new regular file in an opened directory: the exclusive create
// never opens what was there, a link included, so nothing needs checking.
int create_file_at(int dir_fd, const std::string& name, mode_t mode, ScopedFd* out);

// Renames without replacing an entry that appeared since it was checked,
// where the kernel and the file system can promise it.
int rename_new_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Opens a new regular file with no name in an opened directory
// (O_TMPFILE): nothing of it is left when it is closed, or the process
// ends, before link_unnamed_at gives it a name. *unsupported tells that
// the file system (or the kernel) cannot make such a file, as opposed to
// a refusal.
int create_unnamed_at(int dir_fd, mode_t mode, ScopedFd* out, bool* unsupported);

// Gives an unnamed file (from create_unnamed_at) the name `name` in an
// opened directory. An entry of that name, whatever it is, refuses it
// (DOSERR_FILE_EXISTS): nothing is replaced, no link followed.
int link_unnamed_at(int fd, int dir_fd, const std::string& name);

// All count bytes at offset, going on after short moves and EINTR. False
// on an error (errno tells it) or when nothing more moves: the end of the
// file for a read, no room for a write (errno ENOSPC).
bool pread_all(int fd, void* out, std::size_t count, off_t offset);
bool pwrite_all(int fd, const void* data, std::size_t count, off_t offset);

}  // namespace koldar::posix_detail

#endif  // KOLDAR_PLATFORM_BENEATH_H_
