/*
 * Makes files that have no name, fills and stamps them, and keeps process-wide totals of how many
 * are held and how many bytes they count for. make_prepared reserves a slot and the bytes first,
 * then checks free space, and only then creates the file. Each PreparedFile remembers its own
 * share of the totals, so release, reset, a move or the destructor hands back exactly what was
 * taken. Writing must come before stamping, since a write clears the stamped flag.
 */
#include "platform/prepared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/beneath.h"
#include "platform/dos.h"

namespace koldar {

namespace {

std::atomic<std::int64_t> outstanding_bytes{0};
std::atomic<int> outstanding_files{0};

}  // namespace

std::int64_t prepared_bytes_outstanding() { return outstanding_bytes.load(); }
int prepared_files_outstanding() { return outstanding_files.load(); }

PreparedFile::~PreparedFile() { reset(); }

PreparedFile::PreparedFile(PreparedFile&& other) noexcept { *this = std::move(other); }

// The target first drops what it holds. The exchanges then leave the source with no descriptor,
// slot or bytes, so its destructor closes nothing and subtracts nothing.
PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
  if (this == &other) return *this;
  reset();
  drive = other.drive;
  attrib = other.attrib;
  size = other.size;
  stamped = other.stamped;
  time = other.time;
  date = other.date;
  made_mode = other.made_mode;
  mode = other.mode;
  mount = other.mount;
  gid = other.gid;
  fd_ = std::exchange(other.fd_, -1);
  slot_ = std::exchange(other.slot_, false);
  counted_ = std::exchange(other.counted_, 0);
  site_ = std::move(other.site_);
  return *this;
}

void PreparedFile::count(std::int64_t bytes) {
  counted_ += bytes;
  outstanding_bytes.fetch_add(bytes);
}

// Each exchange empties the member as it reads it, so a second call subtracts nothing and returns
// -1. The caller owns the returned descriptor and must close it.
int PreparedFile::release() {
  if (std::exchange(slot_, false)) outstanding_files.fetch_sub(1);
  outstanding_bytes.fetch_sub(std::exchange(counted_, 0));
  site_.reset();
  return std::exchange(fd_, -1);
}

void PreparedFile::reset() {
  const int fd = release();
  if (fd >= 0) ::close(fd);
}

int make_prepared(const PrepareSite& site, std::uint8_t attrib, std::uint64_t bytes, PreparedFile* file) {
  file->reset();
  if (site.dir == nullptr || site.dir->get() < 0) return DOSERR_INVALID_FUNCTION;
  // Adding before testing lets only one of two racing threads take the last slot: the one that
  // sees 255 gets it, the one that sees 256 puts its count back.
  if (outstanding_files.fetch_add(1) >= PREPARED_FILES_MAX) {
    outstanding_files.fetch_sub(1);
    return DOSERR_TOO_MANY_OPEN_FILES;
  }
  // Capped so that a huge request stays positive as a signed number and cannot overflow the sum
  // below; it is still far over the limit and is refused.
  const auto counted = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX / 4));
  if (outstanding_bytes.fetch_add(counted) + counted > PREPARED_BYTES_MAX) {
    outstanding_bytes.fetch_sub(counted);
    outstanding_files.fetch_sub(1);
    return DOSERR_DISK_FULL;
  }
  // From here the file's own counts give both back, however it ends.
  file->slot_ = true;
  file->counted_ = counted;
  struct statvfs vfs;
  if (fstatvfs(site.dir->get(), &vfs) != 0) {
    file->reset();
    return DOSERR_DISK_FULL;
  }
  const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // Saturates where the product would overflow.
  const std::uint64_t free_bytes = vfs.f_bavail > UINT64_MAX / unit ? UINT64_MAX : vfs.f_bavail * unit;
  // The first test keeps the subtraction from wrapping. With 3 GiB and 100 MiB free, a request of
  // 100 MiB passes and one byte more is refused.
  if (free_bytes < PREPARE_FREE_FLOOR || free_bytes - PREPARE_FREE_FLOOR < bytes) {
    file->reset();
    return DOSERR_DISK_FULL;
  }
  posix_detail::ScopedFd made;
  bool unsupported = false;
  const mode_t mode = (attrib & ATTR_READONLY) ? 0444 : 0666;
  if (const int error = posix_detail::create_unnamed_at(site.dir->get(), mode, &made, &unsupported);
      error != DOSERR_NONE) {
    file->reset();
    return unsupported ? DOSERR_INVALID_FUNCTION : error;
  }
  // Its group, bits and mount, for the layer to tell whether a file made
  // where it is to be named would be the same and linkat can name it there.
  struct statx st;
  // statx can succeed without filling in the mount id, so the returned mask is checked too.
  if (statx(made.get(), "", AT_EMPTY_PATH, STATX_MODE | STATX_GID | STATX_MNT_ID, &st) != 0 ||
      (st.stx_mask & STATX_MNT_ID) == 0) {
    file->reset();
    return DOSERR_INVALID_FUNCTION;
  }
  file->fd_ = made.release();
  file->site_ = site.dir;
  file->drive = site.drive;
  file->attrib = attrib & ATTR_READONLY;
  file->size = 0;
  file->stamped = false;
  file->made_mode = st.stx_mode & 07777;
  file->mode = file->made_mode;
  file->gid = st.stx_gid;
  file->mount = st.stx_mnt_id;
  return DOSERR_NONE;
}

int write_prepared(PreparedFile* file, const void* data, std::size_t count) {
  if (!file->is_open()) return DOSERR_INVALID_HANDLE;
  // Writing at size makes this an append; a failure leaves size alone, so the next write starts at
  // the same offset.
  if (!posix_detail::pwrite_all(file->fd_, data, count, static_cast<off_t>(file->size)))
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? DOSERR_DISK_FULL : DOSERR_WRITE_FAULT;
  file->size += count;
  // Beyond the bytes the file was made for, it counts as it grows.
  if (static_cast<std::int64_t>(file->size) > file->counted_)
    file->count(static_cast<std::int64_t>(file->size) - file->counted_);
  file->stamped = false;
  return DOSERR_NONE;
}

int stamp_prepared(PreparedFile* file, std::uint16_t time, std::uint16_t date) {
  if (!file->is_open()) return DOSERR_INVALID_HANDLE;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(dos_time_to_host(time, date));
  times[1].tv_nsec = 0;
  if (futimens(file->fd(), times) != 0) return DOSERR_ACCESS_DENIED;
  file->stamped = true;
  file->time = time;
  file->date = date;
  return DOSERR_NONE;
}

int read_prepared(const PreparedFile& file, std::uint64_t offset, void* out, std::size_t count) {
  if (!file.is_open()) return DOSERR_INVALID_HANDLE;
  return posix_detail::pread_all(file.fd(), out, count, static_cast<off_t>(offset)) ? DOSERR_NONE : DOSERR_READ_FAULT;
}

}  // namespace koldar
