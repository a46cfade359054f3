// The MS-DOS services on real host directories.
//
// Every host directory the program touches gets a name table: host name ->
// DOS name and DOS name -> entry, built once per directory state and kept
// for the run, so a lookup never rescans and a name once shown keeps
// naming the same file. The table is checked against the directory's inode,
// mtime and ctime before it is trusted again.
//
// Reading follows a link to a file, as the listing shows it. Every change
// (creating, opening for writing, truncating, renaming, removing, making a
// directory) acts through a descriptor of the directory concerned, opened
// from the drive's root without following any link and without leaving
// the root, so no link planted in a drive can lead a write out of it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "platform/beneath.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/handle_table.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

using posix_detail::create_file_at;
using posix_detail::errno_to_dos;
using posix_detail::HandleTable;
using posix_detail::host_under;
using posix_detail::open_file_at;
using posix_detail::OpenFile;
using posix_detail::rename_new_at;
using posix_detail::ScopedFd;

constexpr std::size_t MAX_CANONICAL = 127;  // "X:\..." of function 60h
constexpr std::size_t MAX_CURRENT_DIR = 64;  // function 47h
// How long after a directory change a scan may have missed a further
// change that left the time stamps as they were (the clock of the file
// system ticks coarsely): a table scanned that close to the last foreign
// change is used for the call at hand but scanned again next time. Two
// seconds where the stamps hold whole seconds only, else a few ticks of the
// kernel clock, as git judges racy index entries by nanoseconds when it can.
constexpr std::int64_t RACY_COARSE_NS = 2'000'000'000;
constexpr std::int64_t RACY_FINE_NS = 50'000'000;
constexpr std::uint8_t FIND_MAGIC = 0xA5;

enum EntryKind { KIND_DIRECTORY, KIND_FILE, KIND_SYSTEM };

struct NameEntry {
  std::string host;
  std::string dos;
  bool present = true;
  bool alias = false;
  char fcb[11] = {};  // the DOS name in FCB form, for matching in listings
  // The kind readdir reported (DT_DIR, DT_REG, ...), valid while the table
  // is; DT_UNKNOWN when the file system does not tell.
  unsigned char type = DT_UNKNOWN;
};

struct DirTable {
  std::uint32_t id = 0;
  std::string host_dir;
  std::vector<NameEntry> entries;  // appended only, so find indexes stay valid
  std::unordered_map<std::string, std::uint32_t> by_host;
  std::unordered_map<std::string, std::uint32_t> by_dos;  // every name ever given
  std::unordered_map<std::string, unsigned> next_alias;   // first alias -> last number used
  bool scanned = false;
  bool trusted = false;
  // When the directory last changed by another hand than ours: a scan
  // within the racy window of it may have missed a change that left the
  // time stamps as they were.
  std::int64_t foreign_change_ns = 0;
  std::int64_t racy_ns = RACY_COARSE_NS;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  // The directory itself as table_for last found it: the "." entry of a
  // listing that follows at once, and ".." of the listings below.
  struct stat checked {};
  bool have_checked = false;
};

struct Drive {
  bool mapped = false;
  std::string root;
  std::optional<std::uint64_t> free_limit;
  std::vector<std::string> cwd;  // DOS components below the root
};

struct EntryInfo {
  EntryKind kind = KIND_SYSTEM;
  std::uint8_t attrib = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool owner_writable = true;
};

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string join_host(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void entry_info_of(const struct stat& st, const std::string& host_name, EntryInfo* info);

// The information a listing shows, from lstat; a link to a regular file is
// that file, every other link a system entry that is never followed.
bool entry_info_at(int dir_fd, const char* path, const std::string& host_name, EntryInfo* info) {
  struct stat st;
  if (fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (fstatat(dir_fd, path, &target, 0) == 0 && S_ISREG(target.st_mode))
      st = target;
    else
      st.st_mode = S_IFLNK | (st.st_mode & 07777);
  }
  entry_info_of(st, host_name, info);
  return true;
}

// The same from a stat already taken (of a directory, which is no link).
void entry_info_of(const struct stat& st, const std::string& host_name, EntryInfo* info) {
  info->mtime = st.st_mtim.tv_sec;
  info->owner_writable = (st.st_mode & S_IWUSR) != 0;
  info->size = 0;
  if (S_ISDIR(st.st_mode)) {
    info->kind = KIND_DIRECTORY;
    info->attrib = ATTR_DIRECTORY;
  } else if (S_ISREG(st.st_mode)) {
    info->kind = KIND_FILE;
    info->attrib = ATTR_ARCHIVE;
    info->size = static_cast<std::uint64_t>(st.st_size);
  } else {
    info->kind = KIND_SYSTEM;
    info->attrib = ATTR_SYSTEM;
  }
  if (!info->owner_writable && info->kind != KIND_SYSTEM) info->attrib |= ATTR_READONLY;
  if (!host_name.empty() && host_name[0] == '.') info->attrib |= ATTR_HIDDEN;
}

bool entry_info(const std::string& host_path, const std::string& host_name, EntryInfo* info) {
  return entry_info_at(AT_FDCWD, host_path.c_str(), host_name, info);
}

// Whether the last character is a separator, scanning from the start so
// that the trail byte 0x5C of a double-byte character is not taken for one.
bool ends_with_separator(std::string_view path) {
  bool separator = false;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t length = sjis_char_length(path, i);
    separator = length == 1 && (path[i] == '\\' || path[i] == '/');
    i += length;
  }
  return separator;
}

// A path parsed into its drive and canonical upper-case DOS components.
struct DosPath {
  int drive = 0;
  std::vector<std::string> parts;
};

std::size_t canonical_length(const std::vector<std::string>& parts) {
  std::size_t length = 3;  // "X:\"
  for (std::size_t i = 0; i < parts.size(); ++i) length += parts[i].size() + (i ? 1 : 0);
  return length;
}

// Where a DOS path leads on the host.
struct Located {
  DosPath path;
  std::string parent_host;      // host directory holding the last component
  DirTable* parent = nullptr;   // its name table; null for a root
  std::string name;             // the last DOS component ("" for a root)
  std::string host;             // host path of the entry, existing or not
  std::string host_name;        // its host name ("" for a root)
  bool exists = false;
  std::uint32_t index = 0;      // entry of parent when it exists
};

class PosixDos final : public Dos {
 public:
  explicit PosixDos(const PosixDosOptions& options)
      : host_names_sjis_(options.host_names_sjis),
        new_names_upper_(options.new_names_upper),
        resolve_by_walk_(options.resolve_by_walk) {
    for (const DriveMapping& mapping : options.drives) {
      if (mapping.drive < 0 || mapping.drive >= 26 || drives_[mapping.drive].mapped) continue;
      Drive& d = drives_[mapping.drive];
      d.mapped = true;
      d.root = mapping.host_root;
      d.free_limit = mapping.free_limit;
      if (current_ < 0) current_ = mapping.drive;
    }
    if (current_ < 0) current_ = 2;
    // The drive with the deepest root holding the host's directory is
    // current, at the matching directory when that can be named.
    int best = -1;
    for (int i = 0; i < 26; ++i)
      if (drives_[i].mapped && host_under(options.host_cwd, drives_[i].root) &&
          (best < 0 || drives_[i].root.size() > drives_[best].root.size()))
        best = i;
    if (best >= 0) {
      std::vector<std::string> parts;
      if (host_components_to_dos(best, options.host_cwd, &parts) && canonical_join(parts).size() <= MAX_CURRENT_DIR) {
        current_ = best;
        drives_[best].cwd = parts;
      } else {
        current_ = best;
      }
    }
  }

  ~PosixDos() override {
    if (listing_fd_ >= 0) ::close(listing_fd_);
  }

  int current_drive() override { return current_; }

  void select_disk(int drive) override {
    if (drive >= 0 && drive < 26 && drives_[drive].mapped) current_ = drive;
  }

  bool drive_valid(int drive) override { return drive >= 0 && drive < 26 && drives_[drive].mapped; }

  int get_current_dir(int drive, char out[65]) override {
    int d = drive == 0 ? current_ : drive - 1;
    if (!drive_valid(d)) return DOSERR_INVALID_DRIVE;
    std::string text = canonical_join(drives_[d].cwd);
    if (text.size() > MAX_CURRENT_DIR) return DOSERR_PATH_NOT_FOUND;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return DOSERR_NONE;
  }

  int change_dir(const char* path) override {
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : error;
    if (!is_directory(loc)) return DOSERR_PATH_NOT_FOUND;
    if (canonical_join(loc.path.parts).size() > MAX_CURRENT_DIR) return DOSERR_PATH_NOT_FOUND;
    drives_[loc.path.drive].cwd = loc.path.parts;
    return DOSERR_NONE;
  }

  int make_dir(const char* path) override {
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE && error != DOSERR_FILE_NOT_FOUND) return error;
    if (loc.path.parts.empty() || loc.exists) return DOSERR_ACCESS_DENIED;
    if (!dos_name_valid(loc.name)) return DOSERR_PATH_NOT_FOUND;
    if (!claim_new_host_name(&loc)) return DOSERR_ACCESS_DENIED;
    ScopedFd dir;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    if (mkdirat(dir.get(), loc.host_name.c_str(), 0777) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    record_created(loc);
    loc.parent->entries.back().type = DT_DIR;
    adopt_new_directory(loc.host);
    return DOSERR_NONE;
  }

  int remove_dir(const char* path) override {
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : error;
    if (loc.path.parts.empty()) return DOSERR_ACCESS_DENIED;
    if (!is_directory(loc)) return DOSERR_PATH_NOT_FOUND;
    for (int i = 0; i < 26; ++i)
      if (drives_[i].mapped && is_current_of(i, loc.host)) return DOSERR_CURRENT_DIRECTORY;
    ScopedFd dir;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    if (unlinkat(dir.get(), loc.host_name.c_str(), AT_REMOVEDIR) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    record_removed(loc);
    return DOSERR_NONE;
  }

  int get_attributes(const char* path, std::uint8_t* attrib) override {
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error;
    if (loc.path.parts.empty()) {
      *attrib = ATTR_DIRECTORY;
      return DOSERR_NONE;
    }
    EntryInfo info;
    if (!entry_info(loc.host, loc.host_name, &info)) return DOSERR_FILE_NOT_FOUND;
    *attrib = info.attrib;
    return DOSERR_NONE;
  }

  int find_first(const char* spec, std::uint8_t attrib_mask, FindRecord* record) override {
    // "DIR\" names no entry: the caller meant "DIR\*.*" and must say so.
    if (ends_with_separator(spec)) return DOSERR_NO_MORE_FILES;
    Located loc;
    int error = locate(spec, &loc, /*wildcards=*/true);
    if (error != DOSERR_NONE && error != DOSERR_FILE_NOT_FOUND) return error;
    if (loc.parent == nullptr) return DOSERR_NO_MORE_FILES;  // a root has no entry of its own
    char pattern[11];
    if (!dos_fcb_form(loc.name, pattern)) return DOSERR_NO_MORE_FILES;
    // A descriptor of the same directory, kept from its scan, serves the
    // listing; any other is closed.
    if (listing_fd_ >= 0 && listing_table_ != loc.parent->id) {
      ::close(listing_fd_);
      listing_fd_ = -1;
    }
    std::memset(record, 0, sizeof *record);
    std::uint32_t index = loc.path.parts.size() > 1 ? 0 : 2;  // "." and ".." outside a root
    std::memcpy(record->reserved, &loc.parent->id, 4);
    std::memcpy(record->reserved + 4, &index, 4);
    record->reserved[8] = attrib_mask;
    std::memcpy(record->reserved + 9, pattern, 11);
    record->reserved[20] = FIND_MAGIC;
    return find_next(record);
  }

  int find_next(FindRecord* record) override {
    std::uint32_t id, index;
    std::memcpy(&id, record->reserved, 4);
    std::memcpy(&index, record->reserved + 4, 4);
    if (record->reserved[20] != FIND_MAGIC || id >= tables_.size()) return DOSERR_NO_MORE_FILES;
    DirTable& table = *tables_[id];
    std::uint8_t mask = record->reserved[8];
    char pattern[11];
    std::memcpy(pattern, record->reserved + 9, 11);
    std::uint8_t skipped = static_cast<std::uint8_t>(ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY);
    for (;; ++index) {
      std::string name;
      EntryInfo info;
      if (index < 2) {
        name = index == 0 ? "." : "..";
        const DirTable* shown = index == 0 ? &table : known_table(parent_of(table.host_dir));
        if (shown != nullptr && shown->have_checked) {
          entry_info_of(shown->checked, "", &info);
        } else if (!entry_info(index == 0 ? table.host_dir : parent_of(table.host_dir), "", &info)) {
          continue;
        }
      } else {
        std::size_t i = index - 2;
        if (i >= table.entries.size()) {
          std::memcpy(record->reserved + 4, &index, 4);
          return DOSERR_NO_MORE_FILES;
        }
        const NameEntry& entry = table.entries[i];
        if (!entry.present) continue;
        if (!dos_fcb_match(pattern, entry.fcb)) continue;
        int dir_fd = listing_dir_fd(table);
        bool found = dir_fd >= 0 ? entry_info_at(dir_fd, entry.host.c_str(), entry.host, &info)
                                 : entry_info(join_host(table.host_dir, entry.host), entry.host, &info);
        if (!found) continue;
        name = entry.dos;
      }
      if (index < 2) {
        char fcb[11];
        dos_fcb_form(name, fcb);
        if (!dos_fcb_match(pattern, fcb)) continue;
      }
      if ((info.attrib & skipped & ~mask) != 0) continue;
      record->attrib = info.attrib;
      host_time_to_dos(info.mtime, &record->time, &record->date);
      record->size = info.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(info.size);
      std::memset(record->name, 0, sizeof record->name);
      std::memcpy(record->name, name.data(), std::min(name.size(), sizeof record->name - 1));
      ++index;
      std::memcpy(record->reserved + 4, &index, 4);
      return DOSERR_NONE;
    }
  }

  int open(const char* path, DosOpenMode mode, int* handle) override {
    int access = static_cast<int>(mode) & 3;
    if (access > 2) return DOSERR_INVALID_ACCESS;
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error;
    if (loc.path.parts.empty()) return DOSERR_ACCESS_DENIED;
    EntryInfo info;
    if (!entry_info(loc.host, loc.host_name, &info)) return DOSERR_FILE_NOT_FOUND;
    if (info.kind != KIND_FILE) return DOSERR_ACCESS_DENIED;
    if (access == DOS_OPEN_READ) return open_regular(loc.host, O_RDONLY, handle);
    if (!info.owner_writable) return DOSERR_ACCESS_DENIED;
    ScopedFd dir, file;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    struct stat st;
    error = open_file_at(dir.get(), loc.host_name, access == DOS_OPEN_WRITE ? O_WRONLY : O_RDWR, 0, &file, &st);
    if (error != DOSERR_NONE) return error;
    // Written in place, a file of several names would change under all of
    // them, the names outside the drive too.
    if ((st.st_mode & S_IWUSR) == 0 || st.st_nlink > 1) return DOSERR_ACCESS_DENIED;
    *handle = handles_.add(file.release());
    return DOSERR_NONE;
  }

  int create(const char* path, std::uint8_t attrib, int* handle) override { return create_file(path, attrib, false, handle); }
  int create_new(const char* path, std::uint8_t attrib, int* handle) override {
    return create_file(path, attrib, true, handle);
  }

  int read(int handle, void* buffer, std::size_t count, std::size_t* done) override {
    *done = 0;
    OpenFile* file = handles_.find(handle);
    if (file == nullptr) return DOSERR_INVALID_HANDLE;
    char* out = static_cast<char*>(buffer);
    while (*done < count) {
      ssize_t got = ::read(file->fd, out + *done, count - *done);
      if (got < 0) {
        if (errno == EINTR) continue;
        return *done > 0 ? DOSERR_NONE : DOSERR_READ_FAULT;
      }
      if (got == 0) break;
      *done += static_cast<std::size_t>(got);
    }
    return DOSERR_NONE;
  }

  // A full disk gives a short count, as on DOS; a fault of the device is
  // an error even after part of the data went out, so it can never pass
  // for a completed write.
  int write(int handle, const void* buffer, std::size_t count, std::size_t* done) override {
    *done = 0;
    OpenFile* file = handles_.find(handle);
    if (file == nullptr) return DOSERR_INVALID_HANDLE;
    if (count == 0) {
      off_t position = lseek(file->fd, 0, SEEK_CUR);
      if (position < 0 || ftruncate(file->fd, position) != 0) return errno_to_dos(errno, DOSERR_WRITE_FAULT);
      return DOSERR_NONE;
    }
    const char* in = static_cast<const char*>(buffer);
    while (*done < count) {
      ssize_t put = ::write(file->fd, in + *done, count - *done);
      if (put < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return DOSERR_NONE;
        return errno == EBADF ? DOSERR_ACCESS_DENIED : DOSERR_WRITE_FAULT;
      }
      if (put == 0) return DOSERR_NONE;
      *done += static_cast<std::size_t>(put);
    }
    return DOSERR_NONE;
  }

  // In the kernel where it can (copy_file_range); where the two files lie
  // on file systems it cannot join, through the handles.
  int copy_data(int from_handle, int to_handle, std::uint64_t count, std::uint64_t* done) override {
    *done = 0;
    OpenFile* from = handles_.find(from_handle);
    OpenFile* to = handles_.find(to_handle);
    if (from == nullptr || to == nullptr) return DOSERR_INVALID_HANDLE;
    while (*done < count) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - *done, 1u << 30));
      ssize_t moved = copy_file_range(from->fd, nullptr, to->fd, nullptr, want, 0);
      if (moved < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return DOSERR_NONE;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
          std::uint64_t rest = 0;
          const int error = Dos::copy_data(from_handle, to_handle, count - *done, &rest);
          *done += rest;
          return error;
        }
        return errno == EBADF ? DOSERR_ACCESS_DENIED : DOSERR_WRITE_FAULT;
      }
      if (moved == 0) return DOSERR_NONE;
      *done += static_cast<std::uint64_t>(moved);
    }
    return DOSERR_NONE;
  }

  int seek(int handle, std::int64_t offset, DosSeekOrigin origin, std::int64_t* position) override {
    OpenFile* file = handles_.find(handle);
    if (file == nullptr) return DOSERR_INVALID_HANDLE;
    int whence = origin == DOS_SEEK_SET ? SEEK_SET : origin == DOS_SEEK_CUR ? SEEK_CUR : origin == DOS_SEEK_END ? SEEK_END : -1;
    if (whence < 0) return DOSERR_INVALID_FUNCTION;
    off_t result = lseek(file->fd, static_cast<off_t>(offset), whence);
    if (result < 0) return DOSERR_INVALID_FUNCTION;
    if (position != nullptr) *position = result;
    return DOSERR_NONE;
  }

  int close(int handle) override {
    OpenFile file;
    if (!handles_.take(handle, &file)) return DOSERR_INVALID_HANDLE;
    int result = DOSERR_NONE;
    // The stamp given to the handle is written now, after the last write.
    if (file.time_pending && apply_time(file.fd, file.time, file.date) != 0) result = DOSERR_ACCESS_DENIED;
    if (::close(file.fd) != 0 && errno != EINTR) result = DOSERR_WRITE_FAULT;
    return result;
  }

  int release_handle(int handle, int* host_fd) override {
    OpenFile file;
    if (!handles_.take(handle, &file)) return DOSERR_INVALID_HANDLE;
    if (file.time_pending && apply_time(file.fd, file.time, file.date) != 0) {
      ::close(file.fd);
      return DOSERR_ACCESS_DENIED;
    }
    *host_fd = file.fd;
    return DOSERR_NONE;
  }

  int remove(const char* path) override {
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error;
    if (loc.path.parts.empty() || !loc.exists) return DOSERR_FILE_NOT_FOUND;
    if (dos_name_has_wildcards(loc.name)) return DOSERR_FILE_NOT_FOUND;
    EntryInfo info;
    if (!entry_info(loc.host, loc.host_name, &info)) return DOSERR_FILE_NOT_FOUND;
    if (info.kind == KIND_DIRECTORY || (info.attrib & ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
    ScopedFd dir;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    if (unlinkat(dir.get(), loc.host_name.c_str(), 0) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    record_removed(loc);
    return DOSERR_NONE;
  }

  int rename(const char* from, const char* to) override {
    Located source, target;
    int error = locate(from, &source);
    if (error != DOSERR_NONE) return error;
    if (source.path.parts.empty() || !source.exists || dos_name_has_wildcards(source.name)) return DOSERR_FILE_NOT_FOUND;
    // The source's directory has just been checked: a target in it needs
    // no second look.
    checked_in_service_ = source.parent;
    error = locate(to, &target);
    checked_in_service_ = nullptr;
    if (error != DOSERR_NONE && error != DOSERR_FILE_NOT_FOUND) return error;
    if (target.path.drive != source.path.drive) return DOSERR_NOT_SAME_DEVICE;
    if (target.path.parts.empty() || target.exists) return DOSERR_ACCESS_DENIED;
    if (!dos_name_valid(target.name)) return DOSERR_PATH_NOT_FOUND;
    if (!claim_new_host_name(&target)) return DOSERR_ACCESS_DENIED;
    if (host_under(target.host, source.host)) return DOSERR_ACCESS_DENIED;  // into itself
    // Within one directory, the directory is opened once for both names.
    const bool same_dir = source.parent_host == target.parent_host;
    ScopedFd from_dir, to_dir;
    if ((error = open_parent(source, &from_dir)) != DOSERR_NONE) return error;
    if (!same_dir && (error = open_parent(target, &to_dir)) != DOSERR_NONE) return error;
    error = rename_new_at(from_dir.get(), source.host_name, same_dir ? from_dir.get() : to_dir.get(), target.host_name);
    if (error != DOSERR_NONE) return error;
    note_removed(source);
    note_created(target);
    if (source.parent != target.parent) adopt_own_change(source.parent);
    adopt_own_change(target.parent);
    return DOSERR_NONE;
  }

  int set_attributes(const char* path, std::uint8_t attrib) override {
    int fd = -1;
    int error = open_entry_for_change(path, &fd);
    if (error != DOSERR_NONE) return error;
    struct stat st;
    int result = DOSERR_NONE;
    if (fstat(fd, &st) != 0) {
      result = DOSERR_ACCESS_DENIED;
    } else {
      mode_t mode = st.st_mode & 07777;
      mode = (attrib & ATTR_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
      if (fchmod(fd, mode) != 0) result = errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    }
    ::close(fd);
    return result;
  }

  int set_entry_time(const char* path, std::uint16_t time, std::uint16_t date) override {
    int fd = -1;
    int error = open_entry_for_change(path, &fd);
    if (error != DOSERR_NONE) return error;
    int result = apply_time(fd, time, date) == 0 ? DOSERR_NONE : errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    ::close(fd);
    return result;
  }

  int get_file_time(int handle, std::uint16_t* time, std::uint16_t* date) override {
    OpenFile* file = handles_.find(handle);
    if (file == nullptr) return DOSERR_INVALID_HANDLE;
    if (file->time_pending) {
      *time = file->time;
      *date = file->date;
      return DOSERR_NONE;
    }
    struct stat st;
    if (fstat(file->fd, &st) != 0) return DOSERR_ACCESS_DENIED;
    host_time_to_dos(st.st_mtim.tv_sec, time, date);
    return DOSERR_NONE;
  }

  int set_file_time(int handle, std::uint16_t time, std::uint16_t date) override {
    OpenFile* file = handles_.find(handle);
    if (file == nullptr) return DOSERR_INVALID_HANDLE;
    // Written when the file is closed, after its last write, as DOS does;
    // until then the handle reports the stamp it was given.
    file->time_pending = true;
    file->time = time;
    file->date = date;
    return DOSERR_NONE;
  }

  int copy_permissions(int from_handle, int to_handle) override {
    OpenFile* from = handles_.find(from_handle);
    OpenFile* to = handles_.find(to_handle);
    if (from == nullptr || to == nullptr) return DOSERR_INVALID_HANDLE;
    struct stat st;
    if (fstat(from->fd, &st) != 0) return DOSERR_ACCESS_DENIED;
    // Set-id bits are never handed on to a copy.
    if (fchmod(to->fd, st.st_mode & 0777) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    return DOSERR_NONE;
  }

  int disk_space(int drive, DiskSpace* space) override {
    int d = drive == 0 ? current_ : drive - 1;
    if (!drive_valid(d)) return DOSERR_INVALID_DRIVE;
    struct statvfs vfs;
    if (statvfs(drives_[d].root.c_str(), &vfs) != 0) return DOSERR_INVALID_DRIVE;
    std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    std::uint64_t free_bytes = mul_capped(vfs.f_bavail, unit);
    std::uint64_t total_bytes = mul_capped(vfs.f_blocks, unit);
    if (drives_[d].free_limit && *drives_[d].free_limit < free_bytes) free_bytes = *drives_[d].free_limit;
    *space = disk_counts(free_bytes, total_bytes);
    return DOSERR_NONE;
  }

  int true_name(const char* path, char out[128]) override {
    DosPath parsed;
    int error = parse(path, &parsed, /*wildcards=*/true);
    if (error != DOSERR_NONE) return error;
    // A drive whose root lies inside another drive's root is named through
    // the outermost such drive, as a SUBST drive is.
    int outer = parsed.drive;
    for (int i = 0; i < 26; ++i)
      if (drives_[i].mapped && host_under(drives_[parsed.drive].root, drives_[i].root) &&
          drives_[i].root.size() < drives_[outer].root.size())
        outer = i;
    std::vector<std::string> parts;
    if (outer != parsed.drive && !host_components_to_dos(outer, drives_[parsed.drive].root, &parts)) {
      outer = parsed.drive;
      parts.clear();
    }
    parts.insert(parts.end(), parsed.parts.begin(), parsed.parts.end());
    if (canonical_length(parts) > MAX_CANONICAL) return DOSERR_PATH_NOT_FOUND;
    std::string text = std::string(1, static_cast<char>('A' + outer)) + ":\\" + canonical_join(parts);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return DOSERR_NONE;
  }

  bool get_env(const char* name, std::string* value) override {
    const char* host = std::getenv(name);
    if (host == nullptr) return false;
    std::string dos;
    if (host[0] == '/' && dos_path_of_host(host, &dos))
      *value = dos;
    else
      *value = host;
    return true;
  }

  int temp_name(char out[13]) override {
    for (unsigned n = 0; n <= 99999; ++n) {
      std::string name = "TMP" + std::to_string(n) + ".$$$";
      std::uint8_t attrib;
      int error = get_attributes(name.c_str(), &attrib);
      if (error == DOSERR_FILE_NOT_FOUND) {
        std::memcpy(out, name.c_str(), name.size() + 1);
        return DOSERR_NONE;
      }
      if (error != DOSERR_NONE) return error;
    }
    return DOSERR_FILE_EXISTS;
  }

  std::uint32_t free_memory() override {
    std::uint64_t bytes = 0;
    if (std::FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, meminfo) != nullptr) {
        unsigned long long kib;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
          bytes = mul_capped(kib, 1024);
          break;
        }
      }
      std::fclose(meminfo);
    }
    if (bytes == 0) {
      long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
      if (pages > 0 && page > 0) bytes = mul_capped(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page));
    }
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
  }

  int host_path(const char* path, std::string* host) override {
    DosPath parsed;
    int error = parse(path, &parsed, /*wildcards=*/true);
    if (error != DOSERR_NONE) return error;
    std::string current = drives_[parsed.drive].root;
    bool existing = true;
    for (const std::string& part : parsed.parts) {
      std::string host_name;
      if (existing) {
        DirTable* table = table_for(current);
        std::uint32_t index;
        if (table != nullptr && lookup(table, part, &index))
          host_name = table->entries[index].host;
        else
          existing = false;
      }
      if (!existing) host_name = host_name_of_created(part, host_names_sjis_, new_names_upper_);
      current = join_host(current, host_name);
    }
    *host = current;
    return DOSERR_NONE;
  }

  bool dos_path_of_host(std::string_view host, std::string* dos) override {
    std::string path(host);
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
    int best = -1;
    for (int i = 0; i < 26; ++i)
      if (drives_[i].mapped && host_under(path, drives_[i].root) && (best < 0 || drives_[i].root.size() > drives_[best].root.size()))
        best = i;
    if (best < 0) return false;
    std::vector<std::string> parts;
    if (!host_components_to_dos(best, path, &parts) || canonical_length(parts) > MAX_CANONICAL) return false;
    *dos = std::string(1, static_cast<char>('A' + best)) + ":\\" + canonical_join(parts);
    return true;
  }

  int host_name_of(const char* path, std::string* host_name) override {
    host_name->clear();
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error;
    *host_name = loc.host_name;
    return DOSERR_NONE;
  }

  int find_host_named(const char* dir, std::string_view name, bool utf8, std::string* dos_path) override {
    std::string host_name;
    if (!host_form_of_name(name, utf8, &host_name)) return DOSERR_FILE_NOT_FOUND;
    HostNamedDir place;
    int error = locate_host_named_dir(dir, &place);
    if (error != DOSERR_NONE) return error;
    std::uint32_t index;
    if (!lookup_host(place.table, host_name, &index)) return DOSERR_FILE_NOT_FOUND;
    *dos_path = dos_path_in(place, place.table->entries[index].dos);
    return DOSERR_NONE;
  }

  int make_dir_host_named(const char* dir, std::string_view name, bool utf8, std::string* dos_path) override {
    HostNamedDir place;
    std::string host_name, dos_name;
    int error = prepare_host_named(dir, name, utf8, &place, &host_name, &dos_name);
    if (error != DOSERR_NONE) return error;
    const std::string host = join_host(place.host_dir, host_name);
    ScopedFd at;
    if ((error = open_dir_of(place.drive, place.host_dir, &at)) != DOSERR_NONE) return error;
    if (mkdirat(at.get(), host_name.c_str(), 0777) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    record_host_named(place.table, host_name, DT_DIR);
    adopt_new_directory(host);
    *dos_path = dos_path_in(place, dos_name);
    return DOSERR_NONE;
  }

  int rename_to_host_named(const char* from, const char* dir, std::string_view name, bool utf8,
                           std::string* dos_path) override {
    Located source;
    int error = locate(from, &source);
    if (error != DOSERR_NONE) return error;
    if (source.path.parts.empty() || !source.exists || dos_name_has_wildcards(source.name)) return DOSERR_FILE_NOT_FOUND;
    HostNamedDir place;
    std::string host_name, dos_name;
    error = prepare_host_named(dir, name, utf8, &place, &host_name, &dos_name);
    if (error != DOSERR_NONE) return error;
    if (place.drive != source.path.drive) return DOSERR_NOT_SAME_DEVICE;
    const std::string host = join_host(place.host_dir, host_name);
    if (host_under(host, source.host)) return DOSERR_ACCESS_DENIED;  // into itself
    unsigned char type = source.parent->entries[source.index].type;
    ScopedFd from_dir, to_dir;
    if ((error = open_parent(source, &from_dir)) != DOSERR_NONE) return error;
    if ((error = open_dir_of(place.drive, place.host_dir, &to_dir)) != DOSERR_NONE) return error;
    if ((error = rename_new_at(from_dir.get(), source.host_name, to_dir.get(), host_name)) != DOSERR_NONE) return error;
    record_removed(source);
    // The table may have been rescanned since the name was chosen: the
    // source's directory can be the same one.
    record_host_named(place.table, host_name, type);
    *dos_path = dos_path_in(place, place.table->entries[place.table->by_host[host_name]].dos);
    return DOSERR_NONE;
  }

 private:
  static std::uint64_t mul_capped(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
  }

  // The four 16-bit counts of function 36h: exact up to 65535 bytes, within
  // one cluster above, and never more than 2^31 - 1 bytes in all, so no
  // product of them overflows 32 bits.
  static DiskSpace disk_counts(std::uint64_t free_bytes, std::uint64_t total_bytes) {
    constexpr std::uint64_t LIMIT = 0x7FFFFFFF;
    free_bytes = std::min(free_bytes, LIMIT);
    total_bytes = std::max(std::min(total_bytes, LIMIT), free_bytes);
    std::uint64_t cluster = 1;
    while (free_bytes / cluster > 0xFFFF) cluster *= 2;
    DiskSpace space;
    std::uint64_t bytes_per_sector = std::min<std::uint64_t>(cluster, 512);
    space.bytes_per_sector = static_cast<std::uint16_t>(bytes_per_sector);
    space.sectors_per_cluster = static_cast<std::uint16_t>(cluster / bytes_per_sector);
    space.available_clusters = static_cast<std::uint16_t>(free_bytes / cluster);
    space.total_clusters = static_cast<std::uint16_t>(std::min<std::uint64_t>(total_bytes / cluster, 0xFFFF));
    return space;
  }

  static std::string canonical_join(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) text += '\\';
      text += parts[i];
    }
    return text;
  }

  static std::string parent_of(const std::string& host_dir) {
    std::size_t slash = host_dir.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return host_dir.substr(0, slash);
  }

  // Splits a DOS path into drive and canonical components. The second byte
  // of a double-byte character is never a separator.
  int parse(const char* path, DosPath* out, bool wildcards = false) {
    std::string_view text(path);
    int drive = current_;
    if (text.size() >= 2 && text[1] == ':' && !sjis_is_lead(static_cast<unsigned char>(text[0]))) {
      char letter = ascii_upper(text[0]);
      if (letter < 'A' || letter > 'Z') return DOSERR_INVALID_DRIVE;
      drive = letter - 'A';
      text.remove_prefix(2);
    }
    if (!drive_valid(drive)) return DOSERR_INVALID_DRIVE;
    std::vector<std::string> parts;
    if (text.empty() || (text[0] != '\\' && text[0] != '/')) parts = drives_[drive].cwd;
    std::size_t i = 0;
    while (i <= text.size()) {
      std::size_t start = i;
      while (i < text.size() && text[i] != '\\' && text[i] != '/') i += sjis_char_length(text, i);
      std::string_view component = text.substr(start, i - start);
      ++i;
      if (component.empty() || component == ".") continue;
      if (component == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      // A name with an illegal character names nothing; it is kept so that
      // the caller reports it as not found.
      parts.push_back(sjis_upper(component));
      if (!wildcards && dos_name_has_wildcards(parts.back()) && i <= text.size()) return DOSERR_PATH_NOT_FOUND;
    }
    if (canonical_length(parts) > MAX_CANONICAL) return DOSERR_PATH_NOT_FOUND;
    out->drive = drive;
    out->parts = std::move(parts);
    return DOSERR_NONE;
  }

  // Resolves every component through the name tables. Directories on the
  // way must be real directories: a link to a directory is never walked.
  // DOSERR_FILE_NOT_FOUND leaves loc describing the missing last entry.
  int locate(const char* path, Located* loc, bool wildcards = false) {
    // The directories on the way are taken from their tables as last seen;
    // only a miss costs the full check of every one of them.
    // A missing last entry is a checked answer: the table that holds it
    // always is checked.
    const int quick = locate_through(path, loc, wildcards, /*check_every_table=*/false);
    if (quick != DOSERR_PATH_NOT_FOUND) return quick;
    *loc = Located{};
    return locate_through(path, loc, wildcards, /*check_every_table=*/true);
  }

  int locate_through(const char* path, Located* loc, bool wildcards, bool check_every_table) {
    int error = parse(path, &loc->path, wildcards);
    if (error != DOSERR_NONE) return error;
    std::string current = drives_[loc->path.drive].root;
    const std::vector<std::string>& parts = loc->path.parts;
    if (parts.empty()) {
      loc->host = current;
      loc->exists = true;
      return DOSERR_NONE;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      DirTable* table = check_every_table ? table_for(current) : known_table_for(current);
      std::uint32_t index;
      if (table == nullptr || !lookup(table, parts[i], &index)) return DOSERR_PATH_NOT_FOUND;
      std::string next = join_host(current, table->entries[index].host);
      // A directory readdir reported as such needs no second look; the
      // table of the next component checks it exists still.
      struct stat st;
      if (table->entries[index].type != DT_DIR && (lstat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        return DOSERR_PATH_NOT_FOUND;
      }
      current = next;
    }
    loc->parent_host = current;
    loc->parent = table_for(current);
    if (loc->parent == nullptr) return DOSERR_PATH_NOT_FOUND;
    loc->name = parts.back();
    std::uint32_t index;
    if (lookup(loc->parent, loc->name, &index)) {
      loc->exists = true;
      loc->index = index;
      loc->host_name = loc->parent->entries[index].host;
      loc->host = join_host(current, loc->host_name);
      return DOSERR_NONE;
    }
    return DOSERR_FILE_NOT_FOUND;
  }

  bool is_directory(const Located& loc) {
    if (!loc.exists) return false;
    struct stat st;
    return lstat(loc.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool is_current_of(int drive, const std::string& host_dir) {
    std::string current = drives_[drive].root;
    for (const std::string& part : drives_[drive].cwd) {
      DirTable* table = table_for(current);
      std::uint32_t index;
      if (table == nullptr || !lookup(table, part, &index)) return false;
      current = join_host(current, table->entries[index].host);
    }
    return current == host_dir;
  }

  // A directory that receives an entry under a full host name.
  struct HostNamedDir {
    int drive = 0;
    std::vector<std::string> parts;  // its canonical DOS components
    std::string host_dir;
    DirTable* table = nullptr;
  };

  // The host name of a name given in full: converted to the host's
  // encoding, its case kept. A UTF-8 name that Shift-JIS cannot hold stays
  // UTF-8 on a Shift-JIS host rather than turning into a mixture. False
  // when it is no single host name: empty, "." or "..", holding "/" or
  // NUL, or longer than a host name may be.
  bool host_form_of_name(std::string_view name, bool utf8, std::string* host_name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
      return false;
    if (utf8 == !host_names_sjis_) {
      host_name->assign(name);
    } else if (utf8) {
      if (!utf8_to_sjis(name, host_name)) host_name->assign(name);
    } else {
      sjis_to_utf8(name, host_name);  // bytes that do not convert are kept
    }
    return !host_name->empty() && host_name->size() <= NAME_MAX && host_name->find('/') == std::string::npos &&
           host_name->find('\0') == std::string::npos && *host_name != "." && *host_name != "..";
  }

  int locate_host_named_dir(const char* dir, HostNamedDir* place) {
    Located loc;
    int error = locate(dir, &loc);
    if (error != DOSERR_NONE) return error == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : error;
    if (!loc.path.parts.empty() && !is_directory(loc)) return DOSERR_PATH_NOT_FOUND;
    place->drive = loc.path.drive;
    place->parts = loc.path.parts;
    place->host_dir = loc.host;
    place->table = table_for(loc.host);
    return place->table == nullptr ? DOSERR_PATH_NOT_FOUND : DOSERR_NONE;
  }

  // Checks that a new entry of that name may go into dir and says which
  // host name and DOS name it gets.
  int prepare_host_named(const char* dir, std::string_view name, bool utf8, HostNamedDir* place,
                         std::string* host_name, std::string* dos_name) {
    if (!host_form_of_name(name, utf8, host_name)) return DOSERR_ACCESS_DENIED;
    int error = locate_host_named_dir(dir, place);
    if (error != DOSERR_NONE) return error;
    std::uint32_t index;
    struct stat st;
    if (lookup_host(place->table, *host_name, &index) ||
        lstat(join_host(place->host_dir, *host_name).c_str(), &st) == 0)
      return DOSERR_ACCESS_DENIED;
    *dos_name = next_dos_name(*place->table, *host_name);
    std::vector<std::string> parts = place->parts;
    parts.push_back(*dos_name);
    if (canonical_length(parts) > MAX_CANONICAL) return DOSERR_PATH_NOT_FOUND;
    return DOSERR_NONE;
  }

  std::string dos_path_in(const HostNamedDir& place, const std::string& dos_name) const {
    std::vector<std::string> parts = place.parts;
    parts.push_back(dos_name);
    return std::string(1, static_cast<char>('A' + place.drive)) + ":\\" + canonical_join(parts);
  }

  // Records a new entry made under its full host name: back under its old
  // DOS name when the table knew it, else under the name it now gets.
  void record_host_named(DirTable* table, const std::string& host_name, unsigned char type) {
    auto known = table->by_host.find(host_name);
    if (known != table->by_host.end()) {
      table->entries[known->second].present = true;
      table->entries[known->second].type = type;
    } else {
      std::uint32_t index = static_cast<std::uint32_t>(table->entries.size());
      table->entries.push_back(NameEntry{host_name, std::string(), true, false, {}, type});
      table->by_host[host_name] = index;
      if (!give_valid_name(table, index)) give_alias(table, index);
    }
    adopt_own_change(table);
  }

  // The host name a new DOS name gets; refused when that host name is
  // already an entry shown under another DOS name.
  bool claim_new_host_name(Located* loc) {
    loc->host_name = host_name_of_created(loc->name, host_names_sjis_, new_names_upper_);
    loc->host = join_host(loc->parent_host, loc->host_name);
    auto it = loc->parent->by_host.find(loc->host_name);
    if (it != loc->parent->by_host.end() && loc->parent->entries[it->second].present) return false;
    // A trusted table has just been found as it was left (locate checks
    // the parent's table): it holds every entry of the directory, and an
    // entry made since is refused by the exclusive create, mkdir or the
    // renaming that never replaces. An untrusted table may miss an entry
    // made in its racy window.
    if (loc->parent->trusted) return true;
    struct stat st;
    return lstat(loc->host.c_str(), &st) != 0;
  }

  void record_created(const Located& loc) {
    note_created(loc);
    adopt_own_change(loc.parent);
  }

  // The table change of a creation, without taking the directory's new
  // state (for a service that changes a directory twice).
  void note_created(const Located& loc) {
    DirTable* table = loc.parent;
    auto by_dos = table->by_dos.find(loc.name);
    if (by_dos != table->by_dos.end()) table->by_host.erase(table->entries[by_dos->second].host);
    std::uint32_t index = static_cast<std::uint32_t>(table->entries.size());
    table->entries.push_back(NameEntry{loc.host_name, loc.name, true, false, {}});
    dos_fcb_form(loc.name, table->entries.back().fcb);
    table->by_host[loc.host_name] = index;
    table->by_dos[loc.name] = index;
  }

  // A directory we have just made holds nothing: its table needs no scan,
  // and the files we put in it are recorded as they come, so nothing is
  // read again while they are being created.
  void adopt_new_directory(const std::string& host_dir) {
    struct stat st;
    if (stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (table_index_.count(host_dir) != 0) return;
    DirTable* table = new_table(host_dir);
    table->scanned = true;
    table->trusted = true;
    table->foreign_change_ns = 0;
    table->dev = st.st_dev;
    table->ino = st.st_ino;
    table->mtime = st.st_mtim;
    table->ctime = st.st_ctim;
    table->checked = st;
    table->have_checked = true;
  }

  // An empty, unscanned table for a directory that has none yet.
  DirTable* new_table(const std::string& host_dir) {
    auto fresh = std::make_unique<DirTable>();
    fresh->id = static_cast<std::uint32_t>(tables_.size());
    fresh->host_dir = host_dir;
    table_index_[host_dir] = fresh->id;
    tables_.push_back(std::move(fresh));
    return tables_.back().get();
  }

  void record_removed(const Located& loc) {
    if (note_removed(loc)) adopt_own_change(loc.parent);
  }

  bool note_removed(const Located& loc) {
    if (loc.parent == nullptr || !loc.exists) return false;
    loc.parent->entries[loc.index].present = false;
    return true;
  }

  bool lookup(DirTable* table, const std::string& dos_name, std::uint32_t* index) {
    auto it = table->by_dos.find(dos_name);
    if (it == table->by_dos.end() || !table->entries[it->second].present) return false;
    *index = it->second;
    return true;
  }

  bool lookup_host(DirTable* table, const std::string& host_name, std::uint32_t* index) {
    auto it = table->by_host.find(host_name);
    if (it == table->by_host.end() || !table->entries[it->second].present) return false;
    *index = it->second;
    return true;
  }

  // The table of a directory, if it has one, without checking anything.
  const DirTable* known_table(const std::string& host_dir) const {
    auto it = table_index_.find(host_dir);
    return it == table_index_.end() ? nullptr : tables_[it->second].get();
  }

  // The table of a directory as last checked, when it was trusted then;
  // otherwise checked now.
  DirTable* known_table_for(const std::string& host_dir) {
    auto it = table_index_.find(host_dir);
    if (it != table_index_.end()) {
      DirTable* table = tables_[it->second].get();
      if (table->scanned && table->trusted) return table;
    }
    return table_for(host_dir);
  }

  DirTable* table_for(const std::string& host_dir) {
    if (checked_in_service_ != nullptr && checked_in_service_->host_dir == host_dir && checked_in_service_->scanned &&
        checked_in_service_->trusted)
      return checked_in_service_;
    struct stat st;
    if (stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    auto it = table_index_.find(host_dir);
    DirTable* table = it == table_index_.end() ? new_table(host_dir) : tables_[it->second].get();
    table->checked = st;
    table->have_checked = true;
    if (table->scanned && table->trusted && same_state(*table, st)) return table;
    if (!scan(table, st)) return nullptr;
    return table;
  }

  bool scan(DirTable* table, const struct stat& st) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (!table->scanned || !same_state(*table, st)) {
      table->foreign_change_ns = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
      table->racy_ns = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0 ? RACY_COARSE_NS : RACY_FINE_NS;
    }
    const int fd = ::open(table->host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return false;
    }
    for (NameEntry& entry : table->entries) entry.present = false;
    std::vector<std::pair<std::string, unsigned char>> fresh;  // host name, readdir's kind
    bool first_scan = table->entries.empty();
    while (dirent* d = readdir(dir)) {
      const char* name = d->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (first_scan) {
        fresh.emplace_back(name, d->d_type);
        continue;
      }
      auto it = table->by_host.find(name);
      if (it != table->by_host.end()) {
        table->entries[it->second].present = true;
        table->entries[it->second].type = d->d_type;
      } else {
        fresh.emplace_back(name, d->d_type);
      }
    }
    // The descriptor stays open for the listing that usually follows.
    if (listing_fd_ >= 0) ::close(listing_fd_);
    listing_fd_ = ::dup(dirfd(dir));
    listing_table_ = table->id;
    closedir(dir);
    std::sort(fresh.begin(), fresh.end());
    table->entries.reserve(table->entries.size() + fresh.size());
    table->by_host.reserve(table->entries.size() + fresh.size());
    table->by_dos.reserve(table->entries.size() + fresh.size());
    std::uint32_t first = static_cast<std::uint32_t>(table->entries.size());
    for (auto& [host, type] : fresh) {
      table->entries.push_back(NameEntry{std::move(host), std::string(), true, false, {}, type});
      table->by_host.emplace(table->entries.back().host, static_cast<std::uint32_t>(table->entries.size() - 1));
    }
    // Valid names first, first come in host-name order; a name left by an
    // entry that is gone may be taken again, an alias never.
    std::vector<std::uint32_t> need_alias;
    for (std::uint32_t i = first; i < table->entries.size(); ++i)
      if (!give_valid_name(table, i)) need_alias.push_back(i);
    for (std::uint32_t i : need_alias) give_alias(table, i);
    table->scanned = true;
    table->dev = st.st_dev;
    table->ino = st.st_ino;
    table->mtime = st.st_mtim;
    table->ctime = st.st_ctim;
    table->trusted = table->foreign_change_ns + table->racy_ns < nanoseconds(now);
    return true;
  }

  // The DOS name a new entry of that host name would get now, as
  // give_valid_name and give_alias would give it.
  std::string next_dos_name(const DirTable& table, const std::string& host_name) const {
    auto known = table.by_host.find(host_name);
    if (known != table.by_host.end()) return table.entries[known->second].dos;  // back under its name
    std::string candidate = dos_candidate_of_host(host_name, host_names_sjis_);
    auto taken = table.by_dos.find(candidate);
    if (dos_name_valid(candidate) &&
        (taken == table.by_dos.end() ||
         (!table.entries[taken->second].present && !table.entries[taken->second].alias)))
      return candidate;
    std::string key = dos_alias(host_name, host_names_sjis_, 1);
    auto last = table.next_alias.find(key);
    for (unsigned n = last == table.next_alias.end() ? 1 : last->second + 1;; ++n) {
      std::string alias = n == 1 ? key : dos_alias(host_name, host_names_sjis_, n);
      if (table.by_dos.find(alias) == table.by_dos.end()) return alias;
    }
  }

  // Gives an entry its host name as its DOS name when that is a valid name
  // no present entry and no alias holds; a name left by an entry that is
  // gone may be taken again, an alias never.
  bool give_valid_name(DirTable* table, std::uint32_t i) {
    NameEntry& entry = table->entries[i];
    std::string candidate = dos_candidate_of_host(entry.host, host_names_sjis_);
    auto taken = table->by_dos.find(candidate);
    bool free = taken == table->by_dos.end() ||
                (!table->entries[taken->second].present && !table->entries[taken->second].alias);
    if (!dos_name_valid(candidate) || !free) return false;
    if (taken != table->by_dos.end()) table->by_host.erase(table->entries[taken->second].host);
    entry.dos = candidate;
    dos_fcb_form(candidate, entry.fcb);
    table->by_dos[candidate] = i;
    return true;
  }

  // Gives an entry the next NAME~N.EXT alias that was never given in its
  // directory.
  void give_alias(DirTable* table, std::uint32_t i) {
    NameEntry& entry = table->entries[i];
    std::string key = dos_alias(entry.host, host_names_sjis_, 1);
    unsigned& n = table->next_alias[key];
    for (;;) {
      ++n;
      std::string alias = n == 1 ? key : dos_alias(entry.host, host_names_sjis_, n);
      if (table->by_dos.find(alias) == table->by_dos.end()) {
        entry.dos = alias;
        entry.alias = true;
        dos_fcb_form(alias, entry.fcb);
        table->by_dos[alias] = i;
        return;
      }
    }
  }

  static bool same_state(const DirTable& table, const struct stat& st) {
    return table.dev == st.st_dev && table.ino == st.st_ino && same_time(table.mtime, st.st_mtim) &&
           same_time(table.ctime, st.st_ctim);
  }

  // After a change of our own the table already says what the directory
  // holds; taking the new time stamps as its state keeps a run of our own
  // creations from rescanning the directory each time (quadratic in its
  // size). The racy window of the last foreign change still applies.
  static void adopt_own_change(DirTable* table) {
    struct stat st;
    if (stat(table->host_dir.c_str(), &st) != 0) {
      table->trusted = false;
      return;
    }
    table->dev = st.st_dev;
    table->ino = st.st_ino;
    table->mtime = st.st_mtim;
    table->ctime = st.st_ctim;
  }

  // The DOS components of a canonical host path below a drive's root.
  bool host_components_to_dos(int drive, const std::string& host, std::vector<std::string>* parts) {
    const std::string& root = drives_[drive].root;
    if (!host_under(host, root)) return false;
    std::string_view rest = std::string_view(host).substr(root == "/" ? 0 : root.size());
    std::string current = root;
    parts->clear();
    while (!rest.empty()) {
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      if (rest.empty()) break;
      std::size_t slash = rest.find('/');
      std::string name(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
      DirTable* table = table_for(current);
      std::string dos;
      std::uint32_t index;
      if (table != nullptr && lookup_host(table, name, &index)) {
        dos = table->entries[index].dos;
      } else {
        dos = dos_candidate_of_host(name, host_names_sjis_);
        if (!dos_name_valid(dos)) return false;
      }
      parts->push_back(dos);
      current = join_host(current, name);
    }
    return true;
  }

  int create_file(const char* path, std::uint8_t attrib, bool must_be_new, int* handle) {
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE && error != DOSERR_FILE_NOT_FOUND) return error;
    if (loc.path.parts.empty()) return DOSERR_ACCESS_DENIED;
    mode_t mode = (attrib & ATTR_READONLY) ? 0444 : 0666;
    ScopedFd dir, file;
    struct stat st;
    if (loc.exists) {
      if (must_be_new) return DOSERR_FILE_EXISTS;
      EntryInfo info;
      if (!entry_info(loc.host, loc.host_name, &info)) return DOSERR_ACCESS_DENIED;
      if (info.kind != KIND_FILE || !info.owner_writable) return DOSERR_ACCESS_DENIED;
      if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
      if ((error = open_file_at(dir.get(), loc.host_name, O_RDWR, 0, &file, &st)) != DOSERR_NONE) return error;
      if ((st.st_mode & S_IWUSR) == 0) return DOSERR_ACCESS_DENIED;
      if (st.st_nlink > 1) {
        file.reset(-1);
        return replace_file(dir.get(), loc, st.st_mode & 0777, handle);
      }
      if (ftruncate(file.get(), 0) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
      *handle = handles_.add(file.release());
      return DOSERR_NONE;
    }
    if (!dos_name_valid(loc.name)) return DOSERR_PATH_NOT_FOUND;
    if (!claim_new_host_name(&loc)) return DOSERR_ACCESS_DENIED;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    error = create_file_at(dir.get(), loc.host_name, mode, &file);
    if (error != DOSERR_NONE) return error;
    record_created(loc);
    loc.parent->entries.back().type = DT_REG;
    *handle = handles_.add(file.release());
    return DOSERR_NONE;
  }

  // Emptying a file of several names would empty it under all of them, the
  // names outside the drive too: the entry is replaced by a new empty file
  // of the same permission bits, and the other names keep what they hold.
  int replace_file(int dir_fd, const Located& loc, mode_t mode, int* handle) {
    for (int tries = 0; tries < 100; ++tries) {
      const std::string temp = ".koldar-" + std::to_string(getpid()) + "-" + std::to_string(++replacements_);
      ScopedFd file;
      struct stat st;
      int error = open_file_at(dir_fd, temp, O_RDWR | O_CREAT | O_EXCL, 0600, &file, &st);
      if (error != DOSERR_NONE && errno == EEXIST) continue;
      if (error != DOSERR_NONE) return error;
      if (fchmod(file.get(), mode) != 0 || renameat(dir_fd, temp.c_str(), dir_fd, loc.host_name.c_str()) != 0) {
        error = errno_to_dos(errno, DOSERR_ACCESS_DENIED);
        unlinkat(dir_fd, temp.c_str(), 0);
        return error;
      }
      adopt_own_change(loc.parent);
      *handle = handles_.add(file.release());
      return DOSERR_NONE;
    }
    return DOSERR_ACCESS_DENIED;
  }

  // The directory holding a located entry, opened for changing it.
  int open_parent(const Located& loc, ScopedFd* dir) { return open_dir_of(loc.path.drive, loc.parent_host, dir); }

  int open_dir_of(int drive, const std::string& host_dir, ScopedFd* dir) {
    return posix_detail::open_host_dir_beneath(drives_[drive].root, host_dir, resolve_by_walk_, dir);
  }

  // Opens for reading, following a final link to a regular file only and
  // never waiting on a FIFO.
  int open_regular(const std::string& host, int flags, int* handle) {
    int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return DOSERR_ACCESS_DENIED;
    }
    *handle = handles_.add(fd);
    return DOSERR_NONE;
  }

  // One open directory for the listing at hand: entries are looked up by
  // their name alone instead of walking the whole host path for each. A
  // failure to open falls back to full paths. A new search opens the
  // directory afresh, so a directory replaced meanwhile is never read.
  int listing_dir_fd(const DirTable& table) {
    if (listing_fd_ < 0 || listing_table_ != table.id) {
      if (listing_fd_ >= 0) ::close(listing_fd_);
      listing_fd_ = ::open(table.host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      listing_table_ = table.id;
    }
    return listing_fd_;
  }

  // An existing file or directory opened to change its mode or stamp: never
  // through a link anywhere on the way, never waiting on a FIFO, nothing
  // else accepted.
  int open_entry_for_change(const char* path, int* fd) {
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error;
    if (loc.path.parts.empty()) return DOSERR_ACCESS_DENIED;
    if (!loc.exists || dos_name_has_wildcards(loc.name)) return DOSERR_FILE_NOT_FOUND;
    ScopedFd dir;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    const int opened = ::openat(dir.get(), loc.host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0) return errno == ELOOP ? DOSERR_ACCESS_DENIED : errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    ScopedFd entry(opened);
    struct stat st;
    if (fstat(opened, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return DOSERR_ACCESS_DENIED;
    // The mode and the stamp belong to the file, not to the name: a file of
    // several names would change under its other names too.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return DOSERR_ACCESS_DENIED;
    *fd = entry.release();
    return DOSERR_NONE;
  }


  static int apply_time(int fd, std::uint16_t time, std::uint16_t date) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(dos_time_to_host(time, date));
    times[1].tv_nsec = 0;
    return futimens(fd, times);
  }

  bool host_names_sjis_;
  bool new_names_upper_;
  bool resolve_by_walk_;
  unsigned replacements_ = 0;
  Drive drives_[26];
  int current_ = -1;
  std::vector<std::unique_ptr<DirTable>> tables_;
  std::unordered_map<std::string, std::uint32_t> table_index_;
  HandleTable handles_;
  int listing_fd_ = -1;
  std::uint32_t listing_table_ = 0;
  // A table checked earlier in the service at hand, taken as it is by
  // table_for while it stays trusted.
  DirTable* checked_in_service_ = nullptr;
};

}  // namespace

std::unique_ptr<Dos> new_posix_dos(const PosixDosOptions& options) { return std::make_unique<PosixDos>(options); }

}  // namespace koldar
