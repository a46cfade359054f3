// The MS-DOS services on real host directories: the drives, DOS paths
// and every service of the Dos interface.
//
// A DOS path is resolved through the name tables of the directories on
// its way (name_table.h); open files live in the handle table
// (handle_table.h). Reading follows a link to a file, as the listing shows
// it. Every change (creating, opening for writing, truncating, renaming,
// removing, making a directory) acts through a descriptor of the directory
// concerned, opened from the drive's root without following any link and
// without leaving the root (beneath.h), so no link planted in a drive can
// lead a write out of it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/beneath.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/handle_table.h"
#include "platform/name_table.h"
#include "platform/prepared_copy.h"
#include "platform/prepared_file.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

using posix_detail::create_file_at;
using posix_detail::create_unnamed_at;
using posix_detail::DirTable;
using posix_detail::errno_to_dos;
using posix_detail::HandleTable;
using posix_detail::host_under;
using posix_detail::lookup;
using posix_detail::link_unnamed_at;
using posix_detail::lookup_host;
using posix_detail::Naming;
using posix_detail::NameEntry;
using posix_detail::NameTables;
using posix_detail::note_created;
using posix_detail::open_file_at;
using posix_detail::OpenFile;
using posix_detail::rename_new_at;
using posix_detail::ScopedFd;

// A directory opened for changing what it holds; shared by the batch
// that keeps it and the files still to be named in it.
using DirFd = std::shared_ptr<ScopedFd>;

constexpr std::size_t MAX_CANONICAL = 127;  // "X:\..." of function 60h
constexpr std::size_t MAX_CURRENT_DIR = 64;  // function 47h
constexpr std::uint8_t FIND_MAGIC = 0xA5;

// The first layout mark of a new layer: the marks of two layers (one
// after the other in a process, as tests make them) never meet, so a mark
// kept from one says nothing of another.
std::uint64_t first_layout_mark() {
  static std::atomic<std::uint64_t> layers{0};
  return (layers.fetch_add(1, std::memory_order_relaxed) + 1) << 40;
}
// Directories a batch keeps open for writing in (the archive's own, the
// member directories below it, the target's mirrored ones).
constexpr std::size_t KEPT_BATCH_DIRS = 16;

enum EntryKind { KIND_DIRECTORY, KIND_FILE, KIND_SYSTEM };

struct Drive {
  bool mapped = false;
  std::string root;
  // free=N: the drive's quota. Every byte by which a write through the
  // layer makes a file grow counts against it, and every byte of a file
  // the layer removes, empties or replaces counts for it, as on a disk of
  // N free bytes; what has been counted so far is the layer's used count
  // of the drive.
  std::optional<std::uint64_t> free_limit;
  std::vector<std::string> cwd;  // DOS components below the root
  // The root opened at its first change, and kept: every change below it
  // is resolved from here (a root renamed or replaced meanwhile is not
  // followed).
  std::shared_ptr<posix_detail::ScopedFd> root_fd;
};

struct EntryInfo {
  EntryKind kind = KIND_SYSTEM;
  std::uint8_t attrib = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  bool owner_writable = true;
  nlink_t links = 1;
};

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
  info->links = st.st_nlink;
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
  ~PosixDos() override {
    // Nothing made for a name is left by a process that ends normally.
    handles_.for_each([](OpenFile& file) {
      if (file.naming == posix_detail::STAND_IN) unlinkat(file.dir->get(), file.stand_in.c_str(), 0);
    });
  }

  explicit PosixDos(const PosixDosOptions& options)
      : host_names_sjis_(options.host_names_sjis),
        new_names_upper_(options.new_names_upper),
        resolve_by_walk_(options.resolve_by_walk),
        unnamed_files_(options.unnamed_files) {
    for (const DriveMapping& mapping : options.drives) {
      if (mapping.drive < 0 || mapping.drive >= 26 || drives_[mapping.drive].mapped) continue;
      Drive& d = drives_[mapping.drive];
      d.mapped = true;
      d.root = mapping.host_root;
      d.free_limit = mapping.free_limit;
      if (options.quota_used != nullptr) used_ = options.quota_used;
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

  int current_drive() override { return current_; }

  void select_disk(int drive) override {
    ++layout_mark_;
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
    ++layout_mark_;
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
    DirFd dir;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    if (mkdirat(dir->get(), loc.host_name.c_str(), 0777) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    record_created(loc);
    loc.parent->entries.back().type = DT_DIR;
    names_.adopt_new_directory(loc.host);
    made_like_parent(loc.parent_host, dir->get(), loc.host);
    return DOSERR_NONE;
  }

  int remove_dir(const char* path) override {
    ++layout_mark_;
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : error;
    if (loc.path.parts.empty()) return DOSERR_ACCESS_DENIED;
    if (!is_directory(loc)) return DOSERR_PATH_NOT_FOUND;
    for (int i = 0; i < 26; ++i)
      if (drives_[i].mapped && is_current_of(i, loc.host)) return DOSERR_CURRENT_DIRECTORY;
    DirFd dir;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    if (unlinkat(dir->get(), loc.host_name.c_str(), AT_REMOVEDIR) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    record_removed(loc);
    forget_dir(loc.host);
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
    // A directory whose table the batch has checked is as that check found it.
    const DirTable* own = checked_in_batch(loc) ? names_.known_table(loc.host) : nullptr;
    if (own != nullptr && own->have_checked && own->checked_batch == names_.batch()) {
      entry_info_of(own->checked, loc.host_name, &info);
    } else if (!entry_info(loc.host, loc.host_name, &info)) {
      return DOSERR_FILE_NOT_FOUND;
    }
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
    names_.keep_listing_only(loc.parent->id);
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
    DirTable* found = record->reserved[20] == FIND_MAGIC ? names_.by_id(id) : nullptr;
    if (found == nullptr) return DOSERR_NO_MORE_FILES;
    DirTable& table = *found;
    std::uint8_t mask = record->reserved[8];
    char pattern[11];
    std::memcpy(pattern, record->reserved + 9, 11);
    std::uint8_t skipped = static_cast<std::uint8_t>(ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY);
    for (;; ++index) {
      std::string name;
      EntryInfo info;
      if (index < 2) {
        name = index == 0 ? "." : "..";
        const DirTable* shown = index == 0 ? &table : names_.known_table(parent_of(table.host_dir));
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
        int dir_fd = names_.listing_dir_fd(table);
        bool found = dir_fd >= 0 ? entry_info_at(dir_fd, entry.host.c_str(), entry.host, &info)
                                 : entry_info(join_host(table.host_dir, entry.host), entry.host, &info);
        if (!found && errno == EACCES) {
          // Names without the leave to look at them (no search permission):
          // the directory cannot be read, which a listing must not take for
          // the end of it.
          std::memcpy(record->reserved + 4, &index, 4);
          return DOSERR_ACCESS_DENIED;
        }
        if (!found) continue;  // gone meanwhile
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
    // A regular file, as the batch's reading of its directory says (no link,
    // no device), is opened for reading at once; the opening checks it is one.
    if (access == DOS_OPEN_READ && checked_in_batch(loc) && loc.parent->entries[loc.index].type == DT_REG)
      return open_regular(loc.path.drive, loc.host, O_RDONLY, handle);
    EntryInfo info;
    if (!entry_info(loc.host, loc.host_name, &info)) return DOSERR_FILE_NOT_FOUND;
    if (info.kind != KIND_FILE) return DOSERR_ACCESS_DENIED;
    if (access == DOS_OPEN_READ) return open_regular(loc.path.drive, loc.host, O_RDONLY, handle);
    if (!info.owner_writable) return DOSERR_ACCESS_DENIED;
    DirFd dir;
    ScopedFd file;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    struct stat st;
    error = open_file_at(dir->get(), loc.host_name, access == DOS_OPEN_WRITE ? O_WRONLY : O_RDWR, 0, &file, &st);
    if (error != DOSERR_NONE) return error;
    // Written in place, a file of several names would change under all of
    // them, the names outside the drive too.
    if ((st.st_mode & S_IWUSR) == 0 || st.st_nlink > 1) return DOSERR_ACCESS_DENIED;
    *handle = add_handle(file.release(), loc.path.drive, st.st_size);
    return DOSERR_NONE;
  }

  int create(const char* path, std::uint8_t attrib, int* handle) override { return create_file(path, attrib, false, handle); }
  int create_new(const char* path, std::uint8_t attrib, int* handle) override {
    return create_file(path, attrib, true, handle);
  }

  // An existing directory, reached below its root as create_unnamed
  // reaches the one it makes a file in.
  int open_existing_dir(const char* dir, DirFd* at, int* drive, std::string* host_dir) {
    Located loc;
    int error = locate(dir, &loc);
    if (error != DOSERR_NONE) return error == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : error;
    if (!loc.path.parts.empty() && loc.parent->entries[loc.index].type != DT_DIR && !is_directory(loc))
      return DOSERR_PATH_NOT_FOUND;
    if ((error = open_dir_of(loc.path.drive, loc.host, at)) != DOSERR_NONE) return error;
    *drive = loc.path.drive;
    *host_dir = loc.host;
    return DOSERR_NONE;
  }

  // A directory's default access list gives the files made in it bits and
  // a list of their own. The descriptor is a path descriptor (which
  // fgetxattr refuses): asked through its name in /proc; no answer counts
  // as a list.
  static bool has_default_acl(int dir_fd) {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir_fd);
    if (getxattr(self, "system.posix_acl_default", nullptr, 0) >= 0) return true;
    return errno != ENODATA && errno != ENOTSUP;
  }

  // What a file made in a directory would be: its group (the directory's
  // when it is set-group-id), its mount, and whether nothing else (a
  // default access list) shapes it. Looked at once per batch.
  static constexpr std::size_t KEPT_MADE_THERE = 64;
  struct MadeThere {
    bool plain = false;
    unsigned gid = 0;
    std::uint64_t mount = 0;
    std::uint64_t batch = 0;
  };
  MadeThere made_there(const std::string& host_dir, int dir_fd) {
    if (names_.in_batch()) {
      auto kept = made_there_.find(host_dir);
      if (kept != made_there_.end() && kept->second.batch == names_.batch()) return kept->second;
    }
    MadeThere there;
    struct statx st;
    if (statx(dir_fd, "", AT_EMPTY_PATH, STATX_MODE | STATX_GID | STATX_MNT_ID, &st) == 0 &&
        (st.stx_mask & STATX_MNT_ID) != 0 && !has_default_acl(dir_fd)) {
      there.plain = true;
      there.gid = (st.stx_mode & S_ISGID) ? st.stx_gid : egid_;
      there.mount = st.stx_mnt_id;
    }
    if (names_.in_batch()) {
      // A batch around a directory of many archives keeps only the last few.
      if (made_there_.size() >= KEPT_MADE_THERE) made_there_.clear();
      there.batch = names_.batch();
      made_there_[host_dir] = there;
    }
    return there;
  }

  // A directory just made takes its parent's group rule and access lists
  // and lies on its mount: files made in it would be as files made in the
  // parent. Known so within a batch once prepared files are offered, so
  // that a directory made for an archive's members is not looked at again.
  void made_like_parent(const std::string& parent_host, int parent_fd, const std::string& host) {
    if (!sites_given_ || !names_.in_batch()) return;
    MadeThere there = made_there(parent_host, parent_fd);
    if (made_there_.size() >= KEPT_MADE_THERE) made_there_.clear();
    made_there_[host] = there;
  }

  int create_unnamed(const char* dir, std::uint8_t attrib, int* handle) override {
    Located loc;
    int error = locate(dir, &loc);
    if (error != DOSERR_NONE) return error == DOSERR_FILE_NOT_FOUND ? DOSERR_PATH_NOT_FOUND : error;
    // readdir's kind (or our own making of it) tells a directory; opening
    // it below the root refuses a link that took its place since.
    if (!loc.path.parts.empty() && loc.parent->entries[loc.index].type != DT_DIR && !is_directory(loc))
      return DOSERR_PATH_NOT_FOUND;
    DirFd at;
    if ((error = open_dir_of(loc.path.drive, loc.host, &at)) != DOSERR_NONE) return error;
    const mode_t mode = (attrib & ATTR_READONLY) ? 0444 : 0666;
    OpenFile file;
    file.drive = loc.path.drive;
    file.dir = at;
    file.dir_host = loc.host;
    file.made_mode = mode & ~umask_ & 0777;
    ScopedFd made;
    bool unsupported = !unnamed_files_;
    if (!unsupported) {
      error = create_unnamed_at(at->get(), mode, &made, &unsupported);
      if (error != DOSERR_NONE && !unsupported) return error;
      file.naming = posix_detail::UNNAMED;
    }
    if (unsupported) {
      // The table, checked first, stays right: the stand-in is hidden.
      DirTable* table = names_.table_for(loc.host);
      if ((error = create_stand_in(at->get(), mode, &file.stand_in, &made)) != DOSERR_NONE) return error;
      names_.hide(loc.host, file.stand_in);
      if (table != nullptr) names_.own_change(table);
      file.naming = posix_detail::STAND_IN;
    }
    file.fd = made.release();
    *handle = handles_.add(std::move(file));
    return DOSERR_NONE;
  }

  int source_identity(const char* path, FileIdentity* identity) override {
    Located from;
    if (const int error = locate(path, &from); error != DOSERR_NONE) return error;
    struct stat st;
    if (from.path.parts.empty() || !from.exists || stat(from.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return DOSERR_ACCESS_DENIED;
    *identity = identity_of(st);
    return DOSERR_NONE;
  }

  int prepare_site(const char* dir, PrepareSite* site) override {
    if (!unnamed_files_) return DOSERR_INVALID_FUNCTION;
    DirFd at;
    int drive = 0;
    std::string host_dir;
    if (const int error = open_existing_dir(dir, &at, &drive, &host_dir); error != DOSERR_NONE) return error;
    if (drives_[drive].free_limit) return DOSERR_INVALID_FUNCTION;
    if (has_default_acl(at->get())) return DOSERR_INVALID_FUNCTION;
    site->drive = drive;
    site->dir = std::move(at);
    sites_given_ = true;
    return DOSERR_NONE;
  }

  int adopt_prepared(PreparedFile* prepared, const char* dir, int* handle) override {
    if (!unnamed_files_ || !prepared->is_open()) return DOSERR_INVALID_FUNCTION;
    DirFd at;
    int drive = 0;
    std::string host_dir;
    if (const int error = open_existing_dir(dir, &at, &drive, &host_dir); error != DOSERR_NONE) return error;
    if (drive != prepared->drive || drives_[drive].free_limit) return DOSERR_NOT_SAME_DEVICE;
    const MadeThere there = made_there(host_dir, at->get());
    const mode_t mode = (prepared->attrib & ATTR_READONLY) ? 0444 : 0666;
    const unsigned made_mode = mode & ~umask_ & 0777;
    if (!there.plain || there.gid != prepared->gid || there.mount != prepared->mount ||
        prepared->made_mode != made_mode)
      return DOSERR_NOT_SAME_DEVICE;
    OpenFile file;
    file.drive = drive;
    file.dir = at;
    file.dir_host = host_dir;
    file.made_mode = prepared->mode & 0777;
    file.naming = posix_detail::UNNAMED;
    file.size = static_cast<std::int64_t>(prepared->size);
    file.position = file.size;
    if (prepared->stamped) {
      file.stamp_written = true;
      file.time = prepared->time;
      file.date = prepared->date;
    }
    file.fd = prepared->release();
    *handle = handles_.add(std::move(file));
    return DOSERR_NONE;
  }

  int name_file(int handle, const char* path, NameMode mode) override {
    if (mode != NAME_NEW) ++layout_mark_;
    OpenFile* file = handles_.find(handle);
    if (file == nullptr || file->naming == posix_detail::NAMED) return DOSERR_INVALID_HANDLE;
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE && error != DOSERR_FILE_NOT_FOUND) return error;
    if (loc.path.parts.empty()) return DOSERR_ACCESS_DENIED;
    if (dos_name_has_wildcards(loc.name)) return DOSERR_PATH_NOT_FOUND;
    if (loc.path.drive != file->drive) return DOSERR_NOT_SAME_DEVICE;
    if (loc.exists) {
      if (mode == NAME_NEW) return DOSERR_FILE_EXISTS;
      if ((error = give_name(file, loc.path.drive, loc.parent_host, loc.host_name, mode)) != DOSERR_NONE) return error;
      loc.parent->entries[loc.index].type = DT_REG;
      names_.own_change(loc.parent);
      return DOSERR_NONE;
    }
    if (!dos_name_valid(loc.name)) return DOSERR_PATH_NOT_FOUND;
    if (!claim_new_host_name(&loc)) return DOSERR_ACCESS_DENIED;
    if ((error = give_name(file, loc.path.drive, loc.parent_host, loc.host_name, NAME_NEW)) != DOSERR_NONE) return error;
    record_created(loc);
    loc.parent->entries.back().type = DT_REG;
    return DOSERR_NONE;
  }

  int name_file_host_named(int handle, const char* dir, std::string_view name, bool utf8, NameMode mode,
                           std::string* dos_path) override {
    if (mode != NAME_NEW) ++layout_mark_;
    OpenFile* file = handles_.find(handle);
    if (file == nullptr || file->naming == posix_detail::NAMED) return DOSERR_INVALID_HANDLE;
    HostNamedDir place;
    std::string host_name, dos_name;
    std::uint32_t index = 0;
    if (mode != NAME_NEW && host_form_of_name(name, utf8, &host_name)) {
      int error = locate_host_named_dir(dir, &place);
      if (error != DOSERR_NONE) return error;
      if (lookup_host(place.table, host_name, &index)) {
        if (place.drive != file->drive) return DOSERR_NOT_SAME_DEVICE;
        if ((error = give_name(file, place.drive, place.host_dir, host_name, mode)) != DOSERR_NONE) return error;
        place.table->entries[index].type = DT_REG;
        names_.own_change(place.table);
        *dos_path = dos_path_in(place, place.table->entries[index].dos);
        return DOSERR_NONE;
      }
    }
    int error = prepare_host_named(dir, name, utf8, &place, &host_name, &dos_name);
    if (error != DOSERR_NONE) return error;
    if (place.drive != file->drive) return DOSERR_NOT_SAME_DEVICE;
    if ((error = give_name(file, place.drive, place.host_dir, host_name, NAME_NEW)) != DOSERR_NONE) return error;
    names_.record_host_named(place.table, host_name, DT_REG);
    *dos_path = dos_path_in(place, place.table->entries[place.table->by_host[host_name]].dos);
    return DOSERR_NONE;
  }

  void begin_batch() override {
    // A batch inside another goes on with its checks, and with its mark.
    if (!names_.in_batch()) ++layout_mark_;
    names_.begin_batch();
  }

  void end_batch() override {
    names_.end_batch();
    if (!names_.in_batch()) {
      batch_dirs_.clear();
      made_there_.clear();
    }
  }

  void changed_elsewhere() override {
    ++layout_mark_;
    names_.new_round();
    batch_dirs_.clear();
    made_there_.clear();
  }

  // Outside a batch every call checks what it uses, and so must its caller.
  std::uint64_t layout_mark() override { return names_.in_batch() ? layout_mark_ : 0; }

  void leave_directory(const char* path) override {
    ++layout_mark_;
    // Through the tables as they are: nothing is read for this.
    std::string left;
    if (!known_host_dir(path, &left)) return;
    // The directories the walk still stands in, and every drive's current
    // directory with those above it, stay.
    std::vector<std::string> standing;
    for (int i = 0; i < 26; ++i) {
      if (!drives_[i].mapped) continue;
      std::string current;
      if (known_host_dir(std::string(1, static_cast<char>('A' + i)) + ":.", &current)) standing.push_back(current);
    }
    names_.leave(left, [&](const std::string& dir) {
      if (host_under(left, dir)) return true;
      for (const std::string& current : standing)
        if (host_under(current, dir)) return true;
      return batch_dirs_.count(dir) != 0;
    });
  }

  int read(int handle, void* buffer, std::size_t count, std::size_t* done) override {
    *done = 0;
    OpenFile* file = handles_.find(handle);
    if (file == nullptr) return DOSERR_INVALID_HANDLE;
    char* out = static_cast<char*>(buffer);
    while (*done < count) {
      ssize_t got = ::pread(file->fd, out + *done, count - *done, file->position + static_cast<off_t>(*done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return *done > 0 ? DOSERR_NONE : DOSERR_READ_FAULT;
      }
      if (got == 0) break;
      *done += static_cast<std::size_t>(got);
    }
    file->position += static_cast<std::int64_t>(*done);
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
      file->stamp_written = false;
      if (ftruncate(file->fd, file->position) != 0) return errno_to_dos(errno, DOSERR_WRITE_FAULT);
      if (file->position < file->size) {
        free_bytes(file->drive, file->size - file->position);
        file->size = file->position;
      }
      return DOSERR_NONE;
    }
    // What the drive's quota lets through; the rest finds the disk full.
    const std::size_t fits = quota_fit(*file, count);
    const char* in = static_cast<const char*>(buffer);
    int result = DOSERR_NONE;
    file->stat_known = false;
    file->stamp_written = false;
    while (*done < fits) {
      ssize_t put = ::pwrite(file->fd, in + *done, fits - *done, file->position + static_cast<off_t>(*done));
      if (put < 0) {
        if (errno == EINTR) continue;
        if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG)
          result = errno == EBADF ? DOSERR_ACCESS_DENIED : DOSERR_WRITE_FAULT;
        break;
      }
      if (put == 0) break;
      *done += static_cast<std::size_t>(put);
    }
    moved(file, *done);
    return result;
  }

  // In the kernel where it can (copy_file_range); where the two files lie
  // on file systems it cannot join, through the handles.
  int copy_data(int from_handle, int to_handle, std::uint64_t count, std::uint64_t* done) override {
    *done = 0;
    OpenFile* from = handles_.find(from_handle);
    OpenFile* to = handles_.find(to_handle);
    if (from == nullptr || to == nullptr) return DOSERR_INVALID_HANDLE;
    while (*done < count) {
      const std::size_t want = quota_fit(*to, static_cast<std::size_t>(std::min<std::uint64_t>(count - *done, 1u << 30)));
      if (want == 0) return DOSERR_NONE;  // the quota is reached: a full disk
      loff_t from_offset = from->position, to_offset = to->position;
      to->stat_known = false;
      to->stamp_written = false;
      ssize_t copied = copy_file_range(from->fd, &from_offset, to->fd, &to_offset, want, 0);
      if (copied < 0) {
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
      if (copied == 0) return DOSERR_NONE;
      *done += static_cast<std::uint64_t>(copied);
      from->position += copied;
      moved(to, static_cast<std::size_t>(copied));
    }
    return DOSERR_NONE;
  }

  int seek(int handle, std::int64_t offset, DosSeekOrigin origin, std::int64_t* position) override {
    OpenFile* file = handles_.find(handle);
    if (file == nullptr) return DOSERR_INVALID_HANDLE;
    std::int64_t base = 0;
    if (origin == DOS_SEEK_CUR) {
      base = file->position;
    } else if (origin == DOS_SEEK_END && file->stat_known) {
      base = file->size;  // as its opening found it, written by no handle of ours since
    } else if (origin == DOS_SEEK_END) {
      struct stat st;
      if (fstat(file->fd, &st) != 0) return DOSERR_INVALID_FUNCTION;
      base = st.st_size;
    } else if (origin != DOS_SEEK_SET) {
      return DOSERR_INVALID_FUNCTION;
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return DOSERR_INVALID_FUNCTION;
    const std::int64_t result = base + offset;
    file->position = result;
    if (position != nullptr) *position = result;
    return DOSERR_NONE;
  }

  int close(int handle) override {
    OpenFile file;
    if (!handles_.take(handle, &file)) return DOSERR_INVALID_HANDLE;
    if (file.naming != posix_detail::NAMED) {
      drop_unnamed(&file);
      return DOSERR_NONE;
    }
    int result = DOSERR_NONE;
    // The stamp given to the handle is written now, after the last write.
    if (file.time_pending && apply_time(file.fd, file.time, file.date) != 0) result = DOSERR_ACCESS_DENIED;
    if (::close(file.fd) != 0 && errno != EINTR) result = DOSERR_WRITE_FAULT;
    return result;
  }

  int release_handle(int handle, int* host_fd) override {
    OpenFile* open = handles_.find(handle);
    // A file with no name yet has no entry a descriptor could stand for.
    if (open == nullptr || open->naming != posix_detail::NAMED) return DOSERR_INVALID_HANDLE;
    OpenFile file;
    handles_.take(handle, &file);
    // Its new owner reads and writes at the descriptor's own offset.
    if (lseek(file.fd, file.position, SEEK_SET) < 0) {
      ::close(file.fd);
      return DOSERR_ACCESS_DENIED;
    }
    if (file.time_pending && apply_time(file.fd, file.time, file.date) != 0) {
      ::close(file.fd);
      return DOSERR_ACCESS_DENIED;
    }
    *host_fd = file.fd;
    return DOSERR_NONE;
  }

  int remove(const char* path) override {
    ++layout_mark_;
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error;
    if (loc.path.parts.empty() || !loc.exists) return DOSERR_FILE_NOT_FOUND;
    if (dos_name_has_wildcards(loc.name)) return DOSERR_FILE_NOT_FOUND;
    EntryInfo info;
    if (!entry_info(loc.host, loc.host_name, &info)) return DOSERR_FILE_NOT_FOUND;
    if (info.kind == KIND_DIRECTORY || (info.attrib & ATTR_READONLY)) return DOSERR_ACCESS_DENIED;
    DirFd dir;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    if (unlinkat(dir->get(), loc.host_name.c_str(), 0) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    if (info.links == 1) free_bytes(loc.path.drive, static_cast<std::int64_t>(info.size));
    record_removed(loc);
    return DOSERR_NONE;
  }

  int rename(const char* from, const char* to) override {
    ++layout_mark_;
    Located source, target;
    int error = locate(from, &source);
    if (error != DOSERR_NONE) return error;
    if (source.path.parts.empty() || !source.exists || dos_name_has_wildcards(source.name)) return DOSERR_FILE_NOT_FOUND;
    // The source's directory has just been checked: a target in it needs
    // no second look.
    names_.set_checked_in_service(source.parent);
    error = locate(to, &target);
    names_.set_checked_in_service(nullptr);
    if (error != DOSERR_NONE && error != DOSERR_FILE_NOT_FOUND) return error;
    if (target.path.drive != source.path.drive) return DOSERR_NOT_SAME_DEVICE;
    if (target.path.parts.empty() || target.exists) return DOSERR_ACCESS_DENIED;
    if (!dos_name_valid(target.name)) return DOSERR_PATH_NOT_FOUND;
    if (!claim_new_host_name(&target)) return DOSERR_ACCESS_DENIED;
    if (host_under(target.host, source.host)) return DOSERR_ACCESS_DENIED;  // into itself
    // Within one directory, the directory is opened once for both names.
    const bool same_dir = source.parent_host == target.parent_host;
    DirFd from_dir, to_dir;
    if ((error = open_parent(source, &from_dir)) != DOSERR_NONE) return error;
    if (!same_dir && (error = open_parent(target, &to_dir)) != DOSERR_NONE) return error;
    error = rename_new_at(from_dir->get(), source.host_name, same_dir ? from_dir->get() : to_dir->get(), target.host_name);
    if (error != DOSERR_NONE) return error;
    note_removed(source);
    note_created(target.parent, target.name, target.host_name);
    if (source.parent != target.parent) names_.own_change(source.parent);
    names_.own_change(target.parent);
    forget_dir(source.host);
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
    if (file->stat_known) {
      host_time_to_dos(file->mtime, time, date);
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
    // A prepared file has that stamp written already.
    if (file->stamp_written && !file->time_pending && file->time == time && file->date == date) return DOSERR_NONE;
    // Written when the file is closed, after its last write, as DOS does;
    // until then the handle reports the stamp it was given.
    file->stamp_written = false;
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
    if (from->stat_known)
      st.st_mode = from->mode;
    else if (fstat(from->fd, &st) != 0)
      return DOSERR_ACCESS_DENIED;
    // Set-id bits are never handed on to a copy; a file made with the very
    // bits needs nothing.
    if ((st.st_mode & 0777) == to->made_mode) return DOSERR_NONE;
    if (fchmod(to->fd, st.st_mode & 0777) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    to->made_mode = st.st_mode & 0777;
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
    if (drives_[d].free_limit) free_bytes = std::min<std::uint64_t>(free_bytes, quota_left(d));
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
        DirTable* table = names_.table_for(current);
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

  int host_name_in_full(const char* path, HostEntryName* name) override {
    Located loc;
    int error = locate(path, &loc);
    if (error != DOSERR_NONE) return error;
    if (!loc.exists || loc.parent == nullptr || dos_name_has_wildcards(loc.name)) return DOSERR_FILE_NOT_FOUND;
    name->name = loc.host_name;
    name->utf8 = !host_names_sjis_;
    name->alias = loc.parent->entries[loc.index].alias;
    name->long_name = !dos_name_valid(dos_candidate_of_host(loc.host_name, host_names_sjis_));
    return DOSERR_NONE;
  }

  bool host_names_sjis() const override { return host_names_sjis_; }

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
    DirFd at;
    if ((error = open_dir_of(place.drive, place.host_dir, &at)) != DOSERR_NONE) return error;
    if (mkdirat(at->get(), host_name.c_str(), 0777) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    names_.record_host_named(place.table, host_name, DT_DIR);
    names_.adopt_new_directory(host);
    made_like_parent(place.host_dir, at->get(), host);
    *dos_path = dos_path_in(place, dos_name);
    return DOSERR_NONE;
  }

  int rename_to_host_named(const char* from, const char* dir, std::string_view name, bool utf8,
                           std::string* dos_path) override {
    ++layout_mark_;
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
    DirFd from_dir, to_dir;
    if ((error = open_parent(source, &from_dir)) != DOSERR_NONE) return error;
    if ((error = open_dir_of(place.drive, place.host_dir, &to_dir)) != DOSERR_NONE) return error;
    if ((error = rename_new_at(from_dir->get(), source.host_name, to_dir->get(), host_name)) != DOSERR_NONE) return error;
    record_removed(source);
    forget_dir(source.host);
    // The table may have been rescanned since the name was chosen: the
    // source's directory can be the same one.
    names_.record_host_named(place.table, host_name, type);
    *dos_path = dos_path_in(place, place.table->entries[place.table->by_host[host_name]].dos);
    return DOSERR_NONE;
  }

  int adopt_created_name(const char* path) override {
    ++layout_mark_;
    Located source;
    int error = locate(path, &source);
    if (error != DOSERR_NONE) return error;
    if (source.path.parts.empty() || !source.exists || dos_name_has_wildcards(source.name)) return DOSERR_FILE_NOT_FOUND;
    const NameEntry& entry = source.parent->entries[source.index];
    if (entry.alias) return DOSERR_NONE;
    const std::string dos_name = entry.dos;
    const std::string wanted = host_name_of_created(dos_name, host_names_sjis_, new_names_upper_);
    if (wanted == source.host_name) return DOSERR_NONE;
    DirFd dir;
    if ((error = open_parent(source, &dir)) != DOSERR_NONE) return error;
    struct stat st;
    if (fstatat(dir->get(), source.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DOSERR_FILE_NOT_FOUND;
    if (S_ISLNK(st.st_mode)) return DOSERR_ACCESS_DENIED;
    if ((error = posix_detail::rename_new_at(dir->get(), source.host_name, dir->get(), wanted)) != DOSERR_NONE)
      return error;
    record_removed(source);
    forget_dir(source.host);
    names_.record_host_named(source.parent, wanted, static_cast<unsigned char>(IFTODT(st.st_mode)));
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

  // The directory the last component of a path was last looked for in,
  // by the text of the path up to it: the next path of the same directory
  // (the files of one directory, one after another) is not parsed and
  // walked again. It holds while the batch's layout mark and the tables'
  // generation stay and every table on the way is trusted as it was, which
  // is when the walk would take the same tables and find the same entries
  // without a system call.
  struct LastDirectory {
    std::string text;                    // up to and with its last separator, as given
    std::uint64_t mark = 0;              // 0: nothing held
    std::uint64_t generation = 0;
    std::vector<std::string> parts;      // its canonical components
    std::vector<DirTable*> on_the_way;   // the tables the walk took
    std::string host;                    // its host directory
  };

  // Where the last component of path starts, after its last separator;
  // 0 when the path is no full one ("X:\..." with a name after its last
  // separator), which is left to parse.
  static std::size_t last_name_start(std::string_view path) {
    if (path.size() < 4 || path[1] != ':' || (path[2] != '\\' && path[2] != '/') ||
        sjis_is_lead(static_cast<unsigned char>(path[0])))
      return 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size();) {
      const std::size_t length = sjis_char_length(path, i);
      if (length == 1 && (path[i] == '\\' || path[i] == '/')) start = i + 1;
      i += length;
    }
    const std::string_view name = path.substr(start);
    return name.empty() || name == "." || name == ".." ? 0 : start;
  }

  // The parsed path and its directory's host path from the last directory
  // of its drive, when that serves (see LastDirectory).
  bool from_last_directory(std::string_view path, std::size_t name_start, Located* loc, std::string* current) {
    const int drive = ascii_upper(path[0]) - 'A';
    if (drive < 0 || drive >= 26) return false;
    LastDirectory& last = last_dirs_[drive];
    const std::uint64_t mark = layout_mark();
    if (mark == 0 || last.mark != mark || last.generation != names_.generation() ||
        path.substr(0, name_start) != last.text)
      return false;
    for (const DirTable* table : last.on_the_way)
      if (!table->scanned || !table->trusted) return false;
    DosPath parsed;
    parsed.drive = drive;
    parsed.parts.reserve(last.parts.size() + 1);
    parsed.parts = last.parts;
    parsed.parts.push_back(sjis_upper(path.substr(name_start)));
    if (canonical_length(parsed.parts) > MAX_CANONICAL) return false;
    for (DirTable* table : last.on_the_way) names_.touch(table);
    loc->path = std::move(parsed);
    *current = last.host;
    return true;
  }

  int locate_through(const char* path, Located* loc, bool wildcards, bool check_every_table) {
    const std::size_t name_start = wildcards || check_every_table ? 0 : last_name_start(path);
    std::string current;
    if (name_start == 0 || !from_last_directory(path, name_start, loc, &current)) {
      int error = parse(path, &loc->path, wildcards);
      if (error != DOSERR_NONE) return error;
      current = drives_[loc->path.drive].root;
      const std::vector<std::string>& parts = loc->path.parts;
      if (parts.empty()) {
        loc->host = current;
        loc->exists = true;
        return DOSERR_NONE;
      }
      // Held for the next path of the directory only when the walk took
      // trusted tables and looked at nothing on the host.
      std::vector<DirTable*> on_the_way;
      bool holds = name_start != 0 && layout_mark() != 0;
      const std::uint64_t generation = names_.generation();
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        DirTable* table = check_every_table ? names_.table_for(current) : names_.known_table_for(current);
        if (table == nullptr) return unlisted_error(current);
        std::uint32_t index;
        if (!lookup(table, parts[i], &index)) return DOSERR_PATH_NOT_FOUND;
        std::string next = join_host(current, table->entries[index].host);
        // A directory readdir reported as such needs no second look; the
        // table of the next component checks it exists still.
        struct stat st;
        if (table->entries[index].type != DT_DIR) {
          holds = false;
          if (lstat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOSERR_PATH_NOT_FOUND;
        }
        holds = holds && table->scanned && table->trusted;
        if (holds) on_the_way.push_back(table);
        current = std::move(next);
      }
      if (holds && names_.generation() == generation) {
        LastDirectory& last = last_dirs_[loc->path.drive];
        last.text.assign(path, name_start);
        last.mark = layout_mark();
        last.generation = generation;
        last.parts.assign(parts.begin(), parts.end() - 1);
        last.on_the_way = std::move(on_the_way);
        last.host = current;
      }
    }
    const std::vector<std::string>& parts = loc->path.parts;
    loc->parent_host = current;
    loc->parent = names_.table_for(current);
    if (loc->parent == nullptr) return unlisted_error(current);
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

  // Why a directory on the way has no name table: one that is there but
  // cannot be listed (no permission) is denied, so that a walk can say so
  // instead of taking it for empty; anything else is not there.
  static int unlisted_error(const std::string& host_dir) {
    struct stat st;
    return stat(host_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? DOSERR_ACCESS_DENIED : DOSERR_PATH_NOT_FOUND;
  }

  // The host directory of a DOS path by the tables already known, reading
  // nothing; false when a table on the way is not known.
  bool known_host_dir(const std::string& path, std::string* host) {
    DosPath parsed;
    if (parse(path.c_str(), &parsed) != DOSERR_NONE) return false;
    std::string current = drives_[parsed.drive].root;
    for (const std::string& part : parsed.parts) {
      const DirTable* table = names_.known_table(current);
      std::uint32_t index;
      if (table == nullptr || !lookup(table, part, &index)) return false;
      current = join_host(current, table->entries[index].host);
    }
    *host = current;
    return true;
  }

  // Whether a located entry's directory table was checked in the batch at
  // hand, so what its scan said of the entry holds for the batch.
  bool checked_in_batch(const Located& loc) const {
    return loc.exists && loc.parent != nullptr && names_.in_batch() && loc.parent->checked_batch == names_.batch();
  }

  bool is_directory(const Located& loc) {
    if (!loc.exists) return false;
    struct stat st;
    return lstat(loc.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool is_current_of(int drive, const std::string& host_dir) {
    std::string current = drives_[drive].root;
    for (const std::string& part : drives_[drive].cwd) {
      DirTable* table = names_.table_for(current);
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
    host_name->clear();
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
    place->table = names_.table_for(loc.host);
    return place->table == nullptr ? DOSERR_PATH_NOT_FOUND : DOSERR_NONE;
  }

  // Checks that a new entry of that name may go into dir and says which
  // host name and DOS name it gets.
  int prepare_host_named(const char* dir, std::string_view name, bool utf8, HostNamedDir* place,
                         std::string* host_name, std::string* dos_name) {
    // A name longer than the host takes is refused as DOS refuses a path
    // too long, and says so ("path not found or too long").
    if (!host_form_of_name(name, utf8, host_name))
      return host_name->size() > NAME_MAX ? DOSERR_PATH_NOT_FOUND : DOSERR_ACCESS_DENIED;
    int error = locate_host_named_dir(dir, place);
    if (error != DOSERR_NONE) return error;
    if (!make_way(place->host_dir, *host_name)) return DOSERR_ACCESS_DENIED;
    std::uint32_t index;
    struct stat st;
    if (lookup_host(place->table, *host_name, &index) ||
        lstat(join_host(place->host_dir, *host_name).c_str(), &st) == 0)
      return DOSERR_ACCESS_DENIED;
    *dos_name = names_.next_dos_name(*place->table, *host_name);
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

  // The host name a new DOS name gets; refused when that host name is
  // already an entry shown under another DOS name.
  bool claim_new_host_name(Located* loc) {
    loc->host_name = host_name_of_created(loc->name, host_names_sjis_, new_names_upper_);
    loc->host = join_host(loc->parent_host, loc->host_name);
    if (!make_way(loc->parent_host, loc->host_name)) return false;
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
    note_created(loc.parent, loc.name, loc.host_name);
    names_.own_change(loc.parent);
  }

  void record_removed(const Located& loc) {
    if (note_removed(loc)) names_.own_change(loc.parent);
  }

  bool note_removed(const Located& loc) {
    if (loc.parent == nullptr || !loc.exists) return false;
    loc.parent->entries[loc.index].present = false;
    return true;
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
      DirTable* table = names_.table_for(current);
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
    DirFd dir;
    ScopedFd file;
    struct stat st;
    if (loc.exists) {
      if (must_be_new) return DOSERR_FILE_EXISTS;
      EntryInfo info;
      if (!entry_info(loc.host, loc.host_name, &info)) return DOSERR_ACCESS_DENIED;
      if (info.kind != KIND_FILE || !info.owner_writable) return DOSERR_ACCESS_DENIED;
      if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
      if ((error = open_file_at(dir->get(), loc.host_name, O_RDWR, 0, &file, &st)) != DOSERR_NONE) return error;
      if ((st.st_mode & S_IWUSR) == 0) return DOSERR_ACCESS_DENIED;
      if (st.st_nlink > 1) {
        file.reset(-1);
        return replace_file(dir->get(), loc, st.st_mode & 0777, handle);
      }
      if (ftruncate(file.get(), 0) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
      free_bytes(loc.path.drive, st.st_size);
      *handle = add_handle(file.release(), loc.path.drive, 0);
      return DOSERR_NONE;
    }
    if (!dos_name_valid(loc.name)) return DOSERR_PATH_NOT_FOUND;
    if (!claim_new_host_name(&loc)) return DOSERR_ACCESS_DENIED;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    error = create_file_at(dir->get(), loc.host_name, mode, &file);
    if (error != DOSERR_NONE) return error;
    record_created(loc);
    loc.parent->entries.back().type = DT_REG;
    *handle = add_handle(file.release(), loc.path.drive, 0);
    return DOSERR_NONE;
  }

  // Emptying a file of several names would empty it under all of them, the
  // names outside the drive too: the entry is replaced by a new empty file
  // of the same permission bits, and the other names keep what they hold.
  int replace_file(int dir_fd, const Located& loc, mode_t mode, int* handle) {
    ScopedFd file;
    std::string temp;
    int error = create_stand_in(dir_fd, 0600, &temp, &file);
    if (error != DOSERR_NONE) return error;
    if (fchmod(file.get(), mode) != 0 || renameat(dir_fd, temp.c_str(), dir_fd, loc.host_name.c_str()) != 0) {
      error = errno_to_dos(errno, DOSERR_ACCESS_DENIED);
      unlinkat(dir_fd, temp.c_str(), 0);
      return error;
    }
    names_.own_change(loc.parent);
    *handle = add_handle(file.release(), loc.path.drive, 0);
    return DOSERR_NONE;
  }

  // A new file under a hidden name of ours (".koldar-PID-N") that no entry
  // of the directory has: for a file that cannot be made without a name,
  // or a step on the way to replacing one.
  int create_stand_in(int dir_fd, mode_t mode, std::string* name, ScopedFd* file) {
    for (int tries = 0; tries < 1000; ++tries) {
      *name = ".koldar-" + std::to_string(getpid()) + "-" + std::to_string(++stand_ins_);
      const int error = create_file_at(dir_fd, *name, mode, file);
      if (error == DOSERR_NONE || errno != EEXIST) return error;
    }
    return DOSERR_CANNOT_MAKE;
  }

  // The directory holding a located entry, opened for changing it.
  int open_parent(const Located& loc, DirFd* dir) { return open_dir_of(loc.path.drive, loc.parent_host, dir); }

  // A directory removed or moved away, and every one below it: what the
  // batch kept open of them, and their tables, no longer stand for the path.
  void forget_dir(const std::string& host_dir) {
    for (auto it = batch_dirs_.begin(); it != batch_dirs_.end();) {
      if (host_under(it->first, host_dir)) {
        names_.forget(it->first);
        it = batch_dirs_.erase(it);
      } else {
        ++it;
      }
    }
    names_.forget(host_dir);
  }

  // Gives a file still to be named (create_unnamed) the host name
  // host_name in the directory host_dir: as a new entry, or in the place
  // of the entry of that name the mode allows, in one rename, so the old
  // file stays whole until the new one is. The stamp given to the handle
  // is written first: the file appears with it.
  int give_name(OpenFile* file, int drive, const std::string& host_dir, const std::string& host_name, NameMode mode) {
    DirFd at = file->dir;
    int error = DOSERR_NONE;
    if (host_dir != file->dir_host && (error = open_dir_of(drive, host_dir, &at)) != DOSERR_NONE) return error;
    if (file->time_pending) {
      if (apply_time(file->fd, file->time, file->date) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
      file->time_pending = false;
    }
    const bool unnamed = file->naming == posix_detail::UNNAMED;
    // An entry that is gone since it was found (removed by another hand
    // while a question waited) leaves the name free.
    struct stat there;
    if (mode != NAME_NEW && fstatat(at->get(), host_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
      mode = NAME_NEW;
    if (mode == NAME_NEW) {
      error = unnamed ? link_unnamed_at(file->fd, at->get(), host_name)
                      : rename_new_at(file->dir->get(), file->stand_in, at->get(), host_name);
      if (error != DOSERR_NONE) return error;
    } else {
      struct stat st;
      if (fstatat(at->get(), host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
      const bool file_in_place = S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
      if (!file_in_place && !(mode == NAME_REPLACE_ENTRY && S_ISLNK(st.st_mode))) return DOSERR_ACCESS_DENIED;
      // A link cannot replace: the file takes a name of ours first, then
      // the old file's place.
      std::string from = file->stand_in;
      int from_dir = file->dir->get();
      if (unnamed) {
        error = DOSERR_FILE_EXISTS;
        for (int tries = 0; tries < 1000 && error == DOSERR_FILE_EXISTS; ++tries) {
          from = ".koldar-" + std::to_string(getpid()) + "-" + std::to_string(++stand_ins_);
          error = link_unnamed_at(file->fd, at->get(), from);
        }
        if (error != DOSERR_NONE) return error;
        from_dir = at->get();
      }
      if (renameat(from_dir, from.c_str(), at->get(), host_name.c_str()) != 0) {
        error = errno_to_dos(errno, DOSERR_ACCESS_DENIED);
        if (unnamed) unlinkat(at->get(), from.c_str(), 0);
        return error;
      }
      if (file_in_place && st.st_nlink == 1) free_bytes(drive, st.st_size);
    }
    // A stand-in that left for another directory changed its own, which
    // is read again at its next check.
    if (!unnamed) names_.unhide(file->dir_host, file->stand_in);
    file->naming = posix_detail::NAMED;
    file->dir.reset();
    file->dir_host.clear();
    file->stand_in.clear();
    return DOSERR_NONE;
  }

  // A file closed before it had a name leaves nothing: the stand-in of one
  // goes with it, and the bytes it held are free again.
  void drop_unnamed(OpenFile* file) {
    if (file->naming == posix_detail::STAND_IN) {
      DirTable* table = names_.table_for(file->dir_host);
      unlinkat(file->dir->get(), file->stand_in.c_str(), 0);
      names_.unhide(file->dir_host, file->stand_in);
      if (table != nullptr) names_.own_change(table);
    }
    free_bytes(file->drive, file->size);
    ::close(file->fd);
  }

  // A file of ours standing under a name about to be given in its
  // directory steps aside to another name of ours, so no name we give
  // ever meets one of our stand-ins.
  bool make_way(const std::string& host_dir, const std::string& host_name) {
    OpenFile* holder = handles_.stand_in_named(host_dir, host_name);
    if (holder == nullptr) return true;
    for (int tries = 0; tries < 1000; ++tries) {
      const std::string other = ".koldar-" + std::to_string(getpid()) + "-" + std::to_string(++stand_ins_);
      names_.hide(host_dir, other);
      if (rename_new_at(holder->dir->get(), host_name, holder->dir->get(), other) == DOSERR_NONE) {
        names_.unhide(host_dir, host_name);
        holder->stand_in = other;
        return true;
      }
      names_.unhide(host_dir, other);
      struct stat st;
      if (fstatat(holder->dir->get(), other.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    return false;
  }

  // A directory opened below its drive's root for changing what it holds.
  // Within a batch it is opened once and kept for the batch, so a run of
  // files made in it costs no opening each; outside one, for the call.
  int open_dir_of(int drive, const std::string& host_dir, DirFd* dir) {
    if (names_.in_batch()) {
      auto kept = batch_dirs_.find(host_dir);
      if (kept != batch_dirs_.end() && kept->second.batch == names_.batch()) {
        kept->second.last_use = ++batch_dir_uses_;
        *dir = kept->second.fd;
        return DOSERR_NONE;
      }
    }
    Drive& d = drives_[drive];
    if (!host_under(host_dir, d.root)) return DOSERR_ACCESS_DENIED;
    std::string_view rest = std::string_view(host_dir).substr(d.root == "/" ? 0 : d.root.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (d.root_fd == nullptr) {
      auto root = std::make_shared<ScopedFd>();
      if (posix_detail::open_dir_beneath(d.root, "", resolve_by_walk_, root.get()) != DOSERR_NONE)
        return DOSERR_PATH_NOT_FOUND;
      d.root_fd = std::move(root);
    }
    if (rest.empty()) {
      *dir = d.root_fd;
      return DOSERR_NONE;
    }
    auto opened = std::make_shared<ScopedFd>();
    const int error = posix_detail::open_dir_below(d.root_fd->get(), rest, resolve_by_walk_, opened.get());
    if (error != DOSERR_NONE) return error;
    if (names_.in_batch()) keep_batch_dir(host_dir, opened);
    *dir = std::move(opened);
    return DOSERR_NONE;
  }

  // Keeps a directory opened in the batch, in place of the one used least
  // lately once KEPT_BATCH_DIRS are kept: a batch over a directory of
  // thousands of archives, each expanded into a directory of its own, would
  // otherwise hold a descriptor for each and run out of them. A handle
  // made in a directory let go holds its descriptor until it is closed.
  void keep_batch_dir(const std::string& host_dir, const DirFd& opened) {
    auto known = batch_dirs_.find(host_dir);
    if (known == batch_dirs_.end() && batch_dirs_.size() >= KEPT_BATCH_DIRS) {
      auto oldest = batch_dirs_.begin();
      for (auto it = batch_dirs_.begin(); it != batch_dirs_.end(); ++it)
        if (it->second.last_use < oldest->second.last_use) oldest = it;
      batch_dirs_.erase(oldest);
    }
    batch_dirs_[host_dir] = BatchDir{opened, names_.batch(), ++batch_dir_uses_};
  }

  // Opens for reading, following a final link to a regular file only and
  // never waiting on a FIFO.
  int open_regular(int drive, const std::string& host, int flags, int* handle) {
    int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno_to_dos(errno, DOSERR_ACCESS_DENIED);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return DOSERR_ACCESS_DENIED;
    }
    *handle = add_handle(fd, drive, st.st_size, &st);
    return DOSERR_NONE;
  }

  int add_handle(int fd, int drive, std::int64_t size, const struct stat* st = nullptr) {
    OpenFile file;
    file.fd = fd;
    file.drive = drive;
    file.size = size;
    if (st != nullptr) {
      file.stat_known = true;
      file.mtime = st->st_mtim.tv_sec;
      file.mode = st->st_mode;
    }
    return handles_.add(std::move(file));
  }

  // The quota: how much of the drive's quota is left, how many of count
  // bytes written at a file's position fit in it, and the counts.
  // A drive never has more free than its quota: bytes freed of files that
  // were there before the run only make up for what the run wrote.
  // The used counts may be shared with the programs this one starts and
  // those that started it (PosixDosOptions::quota_used), each a process of
  // its own: they are read and changed as atomic numbers.
  std::int64_t used(int drive) const { return std::atomic_ref<std::int64_t>(used_[drive]).load(); }
  void count_used(int drive, std::int64_t delta) { std::atomic_ref<std::int64_t>(used_[drive]).fetch_add(delta); }

  std::uint64_t quota_left(int drive) const {
    const std::int64_t limit =
        static_cast<std::int64_t>(std::min<std::uint64_t>(*drives_[drive].free_limit, INT64_MAX / 2));
    const std::int64_t counted = used(drive);
    if (counted >= limit) return 0;
    return counted <= 0 ? static_cast<std::uint64_t>(limit) : static_cast<std::uint64_t>(limit - counted);
  }

  std::size_t quota_fit(const OpenFile& file, std::size_t count) const {
    if (file.drive < 0 || !drives_[file.drive].free_limit) return count;
    const std::int64_t end = file.position + static_cast<std::int64_t>(count);
    if (end <= file.size) return count;
    const std::uint64_t growth = static_cast<std::uint64_t>(end - std::max(file.size, file.position));
    const std::uint64_t left = quota_left(file.drive);
    if (growth <= left) return count;
    // A position beyond the end makes a hole the quota does not count.
    return count - static_cast<std::size_t>(growth - left);
  }

  // count bytes written at the file's position: the bytes by which it
  // grew count against its drive (a hole before them does not).
  void moved(OpenFile* file, std::size_t count) {
    const std::int64_t start = file->position;
    const std::int64_t end = start + static_cast<std::int64_t>(count);
    file->position = end;
    if (end <= file->size) return;
    if (file->drive >= 0) count_used(file->drive, end - std::max(file->size, start));
    file->size = end;
  }

  void free_bytes(int drive, std::int64_t count) {
    if (drive >= 0 && count > 0) count_used(drive, -count);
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
    DirFd dir;
    if ((error = open_parent(loc, &dir)) != DOSERR_NONE) return error;
    const int opened = ::openat(dir->get(), loc.host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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


  static mode_t current_umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
  }

  static int apply_time(int fd, std::uint16_t time, std::uint16_t date) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(dos_time_to_host(time, date));
    times[1].tv_nsec = 0;
    return futimens(fd, times);
  }

  struct BatchDir {
    DirFd fd;
    std::uint64_t batch = 0;
    std::uint64_t last_use = 0;
  };

  bool host_names_sjis_;
  bool new_names_upper_;
  bool resolve_by_walk_;
  bool unnamed_files_;
  // The process's file mode mask, as the layer was made (files it makes
  // get their bits through it).
  mode_t umask_ = current_umask();
  // A prepare_site was given: the directories made are known as files made
  // in them would be (made_like_parent).
  bool sites_given_ = false;
  // The group new files get where no set-group-id directory gives its own.
  unsigned egid_ = static_cast<unsigned>(getegid());
  unsigned stand_ins_ = 0;
  // The directories opened for changes in the batch at hand, by host path.
  std::unordered_map<std::string, BatchDir> batch_dirs_;
  std::uint64_t batch_dir_uses_ = 0;
  // What files made in directories would be, by host path, for the batch.
  std::unordered_map<std::string, MadeThere> made_there_;
  Drive drives_[26];
  // The quota's used count of each drive (negative when more was freed
  // than written): the layer's own, or the counts it shares.
  alignas(std::atomic_ref<std::int64_t>::required_alignment) std::int64_t own_used_[26] = {};
  std::int64_t* used_ = own_used_;
  int current_ = -1;
  // Moved by every change that can take a directory away or rename it
  // (layout_mark); never 0.
  std::uint64_t layout_mark_ = first_layout_mark();
  LastDirectory last_dirs_[26];
  NameTables names_{host_names_sjis_};
  HandleTable handles_;
};

}  // namespace

std::unique_ptr<Dos> new_posix_dos(const PosixDosOptions& options) { return std::make_unique<PosixDos>(options); }

}  // namespace koldar
