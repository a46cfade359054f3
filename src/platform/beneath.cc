#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/dos.h"

namespace koldar::posix_detail {

namespace {

// Set once the kernel has said that it has no openat2.
std::atomic<bool> openat2_missing{false};
// Set once linking an open file by itself (AT_EMPTY_PATH) has been
// refused where its /proc name worked: kernels before 6.10 allow the
// first only with CAP_DAC_READ_SEARCH, the second to everyone.
std::atomic<bool> link_through_proc{false};

int beneath_error(int error) {
  switch (error) {
    case ELOOP:   // a link on the way
    case EXDEV: return DOSERR_ACCESS_DENIED;  // a way out of the root
    case ENOENT:
    case ENOTDIR: return DOSERR_PATH_NOT_FOUND;
    default: return errno_to_dos(error, DOSERR_PATH_NOT_FOUND);
  }
}

}  // namespace

int errno_to_dos(int error, int fallback) {
  switch (error) {
    case ENOENT: return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return DOSERR_PATH_NOT_FOUND;  // as DOS refuses a path too long
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EROFS:
    case EBUSY:
    case EINVAL: return DOSERR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return DOSERR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return DOSERR_NO_MEMORY;
    case ENOSPC:
    case EDQUOT: return DOSERR_DISK_FULL;
    case EXDEV: return DOSERR_NOT_SAME_DEVICE;
    default: return fallback;
  }
}

bool host_under(std::string_view path, std::string_view root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

int open_dir_beneath(const std::string& root, std::string_view relative, bool walk, ScopedFd* out) {
  ScopedFd current(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return DOSERR_PATH_NOT_FOUND;
  if (relative.empty()) {
    out->reset(current.release());
    return DOSERR_NONE;
  }
  return open_dir_below(current.get(), relative, walk, out);
}

int open_dir_below(int root_fd, std::string_view relative, bool walk, ScopedFd* out) {
#ifdef SYS_openat2
  if (!walk && !openat2_missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path(relative);
    for (int tries = 0;; ++tries) {
      const long fd = syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
      if (fd >= 0) {
        out->reset(static_cast<int>(fd));
        return DOSERR_NONE;
      }
      if (errno == EINTR || (errno == EAGAIN && tries < 16)) continue;  // a rename raced the lookup
      // A filter of system calls may answer EPERM for a call it does not know.
      if (errno != ENOSYS && errno != EPERM) return beneath_error(errno);
      openat2_missing.store(true, std::memory_order_relaxed);
      break;
    }
  }
#else
  (void)walk;
#endif
  ScopedFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return DOSERR_PATH_NOT_FOUND;
  std::size_t i = 0;
  while (i < relative.size()) {
    std::size_t slash = relative.find('/', i);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string name(relative.substr(i, slash - i));
    i = slash + 1;
    if (name.empty()) continue;
    if (name == "." || name == "..") return DOSERR_ACCESS_DENIED;
    const int fd = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      struct stat st;
      if (fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return DOSERR_ACCESS_DENIED;
      return beneath_error(error);
    }
    current.reset(fd);
  }
  out->reset(current.release());
  return DOSERR_NONE;
}

int open_host_dir_beneath(const std::string& root, const std::string& host_dir, bool walk, ScopedFd* out) {
  if (!host_under(host_dir, root)) return DOSERR_ACCESS_DENIED;
  std::string_view rest = std::string_view(host_dir).substr(root == "/" ? 0 : root.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return open_dir_beneath(root, rest, walk, out);
}

int open_file_at(int dir_fd, const std::string& name, int flags, mode_t mode, ScopedFd* out, struct stat* st) {
  const int fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return errno == ELOOP ? DOSERR_ACCESS_DENIED : errno_to_dos(errno, DOSERR_ACCESS_DENIED);
  out->reset(fd);
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    out->reset(-1);
    return DOSERR_ACCESS_DENIED;
  }
  return DOSERR_NONE;
}

int create_file_at(int dir_fd, const std::string& name, mode_t mode, ScopedFd* out) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
  out->reset(fd);
  return DOSERR_NONE;
}

int rename_new_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return DOSERR_NONE;
  if (errno != EINVAL && errno != ENOSYS) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
  // Without the kernel's refusal the target is looked for here, as late
  // as can be.
  struct stat st;
  if (fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return DOSERR_ACCESS_DENIED;
  if (renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0) return DOSERR_NONE;
  return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
}

int create_unnamed_at(int dir_fd, mode_t mode, ScopedFd* out, bool* unsupported) {
  *unsupported = false;
  const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) {
    out->reset(fd);
    return DOSERR_NONE;
  }
  // A kernel without O_TMPFILE takes its O_DIRECTORY bit for a directory
  // opened for writing (EISDIR); a file system without it says EOPNOTSUPP,
  // some EINVAL.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    *unsupported = true;
    return DOSERR_ACCESS_DENIED;
  }
  return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
}

int link_unnamed_at(int fd, int dir_fd, const std::string& name) {
  if (!link_through_proc.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return DOSERR_NONE;
    if (errno != ENOENT) return errno == EEXIST ? DOSERR_FILE_EXISTS : errno_to_dos(errno, DOSERR_ACCESS_DENIED);
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    link_through_proc.store(true, std::memory_order_relaxed);
    return DOSERR_NONE;
  }
  return errno == EEXIST ? DOSERR_FILE_EXISTS : errno_to_dos(errno, DOSERR_ACCESS_DENIED);
}

bool pread_all(int fd, void* out, std::size_t count, off_t offset) {
  char* to = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, to + done, count - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool pwrite_all(int fd, const void* data, std::size_t count, off_t offset) {
  const char* from = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(fd, from + done, count - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace koldar::posix_detail
