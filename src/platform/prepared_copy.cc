#include "platform/prepared_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/beneath.h"
#include "platform/dos.h"

namespace koldar {

namespace {

using posix_detail::ScopedFd;

// Bytes moved per call, so that a cancelled copy stops soon.
constexpr std::uint64_t PIECE = std::uint64_t{8} << 20;
// Longer than a tick of the clock the kernel stamps files with: a change
// time at least this old at the source's opening is one that every later
// change moves past.
constexpr std::int64_t CLOCK_TICK_NS = 20'000'000;

std::int64_t ns_of(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Moves size bytes from the start of in to the start of out, in the kernel
// where it can; false on any error or a short move (a full disk).
bool copy_bytes(int in, int out, std::uint64_t size, const std::atomic<bool>* cancelled) {
  std::uint64_t done = 0;
  bool by_kernel = true;
  std::vector<char> buffer;
  while (done < size) {
    if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return false;
    const std::uint64_t want = std::min(size - done, PIECE);
    ssize_t moved = 0;
    if (by_kernel) {
      loff_t from = static_cast<loff_t>(done), to = static_cast<loff_t>(done);
      moved = copy_file_range(in, &from, out, &to, want, 0);
      if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        by_kernel = false;
        continue;
      }
    } else {
      buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, 131072)));
      moved = pread(in, buffer.data(), std::min<std::size_t>(buffer.size(), want), static_cast<off_t>(done));
      if (moved > 0 &&
          !posix_detail::pwrite_all(out, buffer.data(), static_cast<std::size_t>(moved), static_cast<off_t>(done)))
        return false;
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    done += static_cast<std::uint64_t>(moved);
  }
  return true;
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.mtime_ns = ns_of(st.st_mtim);
  identity.ctime_ns = ns_of(st.st_ctim);
  identity.mode = st.st_mode;
  return identity;
}

bool prepare_copy(const std::string& host_source, const PrepareSite& site, const std::atomic<bool>* cancelled,
                  PreparedCopy* out) {
  if (site.dir == nullptr) return false;
  timespec opened{};
  if (clock_gettime(CLOCK_REALTIME, &opened) != 0) return false;
  // As the layer opens a file to read: links to a regular file followed,
  // never waiting on a FIFO, nothing but a regular file read.
  ScopedFd in(::open(host_source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st;
  if (in.get() < 0 || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A change in the same tick as this opening could leave the change time
  // as it is now, and the copy could not be told from the source then.
  if (ns_of(st.st_ctim) > ns_of(opened) - CLOCK_TICK_NS) return false;
  PreparedFile made;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (make_prepared(site, 0, size, &made) != DOSERR_NONE) return false;
  if (!copy_bytes(in.get(), made.fd(), size, cancelled)) return false;
  made.size = size;
  // Set-id bits are never handed on to a copy.
  if ((st.st_mode & 0777) != made.mode) {
    if (fchmod(made.fd(), st.st_mode & 0777) != 0) return false;
    made.mode = st.st_mode & 0777;
  }
  std::uint16_t time = 0, date = 0;
  host_time_to_dos(st.st_mtim.tv_sec, &time, &date);
  if (stamp_prepared(&made, time, date) != DOSERR_NONE) return false;
  out->source = identity_of(st);
  out->file = std::move(made);
  return true;
}

}  // namespace koldar
