#include "platform/line_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace koldar {

namespace {

std::string error_text(int error) { return std::strerror(error); }

// One write(2) of the whole piece where the kernel takes it so; when it
// takes a part, the rest follows at once (which, on a file system that is
// full, tells why). The number of bytes taken, with *error set when that
// is short.
std::size_t write_piece(int fd, const char* data, std::size_t count, int* error) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t written = ::write(fd, data + done, count - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return done;
    }
    if (written == 0) {
      *error = ENOSPC;
      return done;
    }
    done += static_cast<std::size_t>(written);
  }
  return done;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end
// the whole run: it is blocked for the write and, when the write raised
// it, taken before it is let through.
std::size_t write_to_pipe(int fd, const char* data, std::size_t count, int* error) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  const std::size_t done = write_piece(fd, data, count, error);
  if (done < count && *error == EPIPE && !was_pending) {
    const timespec at_once{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &at_once) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return done;
}

}  // namespace

bool line_file_open(const std::string& host_path, LineFile* file, std::string* error) {
  *file = LineFile{};
  if (host_path.empty()) {
    *error = "no file named";
    return false;
  }
  int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0 && errno == EEXIST) {
    fd = ::open(host_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))) {
      ::close(fd);
      *error = "exists already (a report is never written over a file; remove it or name another)";
      return false;
    }
    if (fd < 0) {
      *error = errno == ENOENT ? std::string("exists already as a link to nothing") : error_text(errno);
      return false;
    }
    file->fd = fd;
    return true;
  }
  if (fd < 0) {
    *error = "cannot be created (" + error_text(errno) + ")";
    return false;
  }
  file->fd = fd;
  file->regular = true;
  return true;
}

bool line_file_write(LineFile* file, std::string_view line, std::string* error) {
  if (file->fd < 0 || file->failed) return false;
  std::string piece;
  piece.reserve(line.size() + 1);
  piece.append(line);
  piece.push_back('\n');
  int failure = 0;
  if (!file->regular) {
    if (write_to_pipe(file->fd, piece.data(), piece.size(), &failure) == piece.size()) return true;
  } else {
    for (int attempt = 0; attempt < 2; ++attempt) {
      failure = 0;
      if (write_piece(file->fd, piece.data(), piece.size(), &failure) == piece.size()) {
        file->size += piece.size();
        return true;
      }
      // Whatever part of the line was taken goes again: the file ends with
      // a whole line.
      if (::ftruncate(file->fd, static_cast<off_t>(file->size)) != 0) break;
    }
  }
  file->failed = true;
  *error = error_text(failure != 0 ? failure : EIO);
  return false;
}

void line_file_close(LineFile* file) {
  if (file->fd >= 0) ::close(file->fd);
  file->fd = -1;
}

}  // namespace koldar
