// The MS-DOS services the program runs on, provided on a POSIX host.
//
// Everything above this interface sees MS-DOS: drive letters, backslashes,
// 8.3 upper-case Shift-JIS names, packed dates and times, INT 21h error
// codes. Only the implementation (posix_dos.cc) knows host paths. Code calls
// the services through dos(); a test may wrap the current instance to inject
// faults and install the wrapper with set_dos().
//
// Paths are NUL-terminated Shift-JIS byte strings as a DOS program passes
// them: an optional drive prefix ("C:"), "\" or "/" as separators, "." and
// ".." components, names matched case-insensitively (ASCII letters only).
// A path relative to a drive is taken from that drive's current directory.
// A path whose canonical form would be longer than 127 bytes is refused
// with DOSERR_PATH_NOT_FOUND, never shortened into another name.
#ifndef KOLDAR_PLATFORM_DOS_H_
#define KOLDAR_PLATFORM_DOS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koldar {

struct FileIdentity;

// INT 21h error codes; 0 is success.
enum DosError : int {
  DOSERR_NONE = 0,
  DOSERR_INVALID_FUNCTION = 1,
  DOSERR_FILE_NOT_FOUND = 2,
  DOSERR_PATH_NOT_FOUND = 3,
  DOSERR_TOO_MANY_OPEN_FILES = 4,
  DOSERR_ACCESS_DENIED = 5,
  DOSERR_INVALID_HANDLE = 6,
  DOSERR_NO_MEMORY = 8,
  DOSERR_INVALID_ACCESS = 12,
  DOSERR_INVALID_DRIVE = 15,
  DOSERR_CURRENT_DIRECTORY = 16,  // removing a current directory
  DOSERR_NOT_SAME_DEVICE = 17,    // rename across drives
  DOSERR_NO_MORE_FILES = 18,
  DOSERR_WRITE_FAULT = 29,
  DOSERR_READ_FAULT = 30,
  DOSERR_DISK_FULL = 39,
  DOSERR_FILE_EXISTS = 80,
  DOSERR_CANNOT_MAKE = 82,
};

// File attribute bits.
constexpr std::uint8_t ATTR_READONLY = 0x01;
constexpr std::uint8_t ATTR_HIDDEN = 0x02;
constexpr std::uint8_t ATTR_SYSTEM = 0x04;
constexpr std::uint8_t ATTR_VOLUME = 0x08;
constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
constexpr std::uint8_t ATTR_ARCHIVE = 0x20;
constexpr std::uint8_t ATTR_ALL = 0x3F;

// The 43-byte find record (disk transfer area) of find-first/find-next.
// The reserved bytes carry the search state between the calls, as on DOS,
// so a record may be copied, abandoned or used beside other searches.
#pragma pack(push, 1)
struct FindRecord {
  std::uint8_t reserved[21];
  std::uint8_t attrib;
  std::uint16_t time;  // packed DOS time
  std::uint16_t date;  // packed DOS date
  std::uint32_t size;
  char name[13];       // "NAME.EXT", NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(FindRecord) == 43);

// The four counts of function 36h, in the order of its registers.
struct DiskSpace {
  std::uint16_t sectors_per_cluster;  // AX
  std::uint16_t available_clusters;   // BX
  std::uint16_t bytes_per_sector;     // CX
  std::uint16_t total_clusters;       // DX
};

// The host name behind an entry, in the form the host-named services take
// it, so that an entry made elsewhere can be given the same host name.
struct HostEntryName {
  std::string name;   // the host name's bytes, as the host holds them
  bool utf8 = true;   // UTF-8, or Shift-JIS bytes (VENTIS_HOSTNAMES=sjis)
  bool alias = false;  // the entry is seen under an alias, not a DOS name of its own
  // No 8.3 DOS name can hold the host name (it is long, or has characters
  // or a form DOS names have not); such an entry is always seen under an
  // alias.
  bool long_name = false;
};

// What name_file may do with an entry of the name it gives.
enum NameMode : int {
  NAME_NEW = 0,            // nothing: the entry refuses the name
  NAME_REPLACE_FILE = 1,   // take the place of a regular file the owner may write
  NAME_REPLACE_ENTRY = 2,  // that, or of a symbolic link (the link itself, never followed)
};

struct PrepareSite;
class PreparedFile;

enum DosOpenMode : int { DOS_OPEN_READ = 0, DOS_OPEN_WRITE = 1, DOS_OPEN_READWRITE = 2 };
enum DosSeekOrigin : int { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };

class Dos {
 public:
  virtual ~Dos() = default;

  // Drives are numbered from 0 for A here, as functions 0Eh and 19h do.
  virtual int current_drive() = 0;                     // 19h
  virtual void select_disk(int drive) = 0;             // 0Eh; an unmapped drive is ignored
  virtual bool drive_valid(int drive) = 0;

  // 47h: drive 0 is the current drive, 1 is A. Writes the current directory
  // without drive and leading backslash ("" at the root), at most 64 bytes
  // and a NUL into out[65].
  virtual int get_current_dir(int drive, char out[65]) = 0;
  virtual int change_dir(const char* path) = 0;        // 3Bh
  virtual int make_dir(const char* path) = 0;          // 39h
  virtual int remove_dir(const char* path) = 0;        // 3Ah
  virtual int get_attributes(const char* path, std::uint8_t* attrib) = 0;  // 4300h

  // 4Eh/4Fh. spec is a path whose last component may hold "*" and "?"
  // (matched as MS-DOS matches them). Entries without the hidden, system
  // or directory bit are always found; those with such a bit only when the
  // mask holds it. "." and ".." come first in every directory but a root.
  virtual int find_first(const char* spec, std::uint8_t attrib_mask, FindRecord* record) = 0;
  virtual int find_next(FindRecord* record) = 0;

  // Handles count from 5, as 0-4 are the standard handles of DOS. A
  // directory or a system entry (a FIFO, a device, a link to anything but
  // a regular file) is never opened: DOSERR_ACCESS_DENIED, so a read can
  // never block. Read-only files refuse writing and removal.
  // Every service that changes an entry (create, opening for writing,
  // remove, rename, the directories, the host-named entries) acts below its
  // drive's root without following a symbolic link anywhere on the way: a
  // link met is DOSERR_ACCESS_DENIED (below a link to a directory nothing
  // is found at all). Reading follows a link to a regular file. A file of
  // several hard links is replaced by a new file when created anew and
  // refused for writing in place, so its other names never change.
  virtual int open(const char* path, DosOpenMode mode, int* handle) = 0;   // 3Dh
  virtual int create(const char* path, std::uint8_t attrib, int* handle) = 0;  // 3Ch, create or truncate
  virtual int create_new(const char* path, std::uint8_t attrib, int* handle) = 0;  // 5Bh, fails if it exists
  // 3Fh/40h. A short count is not an error: *done tells how much moved.
  // A write of 0 bytes truncates at the file position, as on DOS.
  virtual int read(int handle, void* buffer, std::size_t count, std::size_t* done) = 0;
  virtual int write(int handle, const void* buffer, std::size_t count, std::size_t* done) = 0;
  // 42h; position may be null when the caller does not need it.
  virtual int seek(int handle, std::int64_t offset, DosSeekOrigin origin, std::int64_t* position) = 0;
  virtual int close(int handle) = 0;                   // 3Eh
  virtual int remove(const char* path) = 0;            // 41h
  virtual int rename(const char* from, const char* to) = 0;  // 56h
  virtual int get_file_time(int handle, std::uint16_t* time, std::uint16_t* date) = 0;  // 5700h
  virtual int set_file_time(int handle, std::uint16_t time, std::uint16_t date) = 0;    // 5701h

  // Files that have no name until they are whole. Not DOS services: a
  // wrapper that does not forward them reports DOSERR_INVALID_FUNCTION.
  //
  // create_unnamed makes a new, empty file in the directory dir (reached as
  // every change is: below its drive's root, through no link) and opens it
  // for reading and writing. No listing shows it and no path names it.
  // Where the file system can make a file without a name (O_TMPFILE on
  // Linux) it has none: closed unnamed, or the process ended however it
  // ends, killed included, it leaves nothing. Where it cannot, the file
  // stands meanwhile under a hidden host name of the layer's own
  // (".koldar-PID-N", made new, never over an entry), which the layer's
  // listings and lookups pass over and which steps aside for any name
  // given in its directory, so it never collides with one; it is removed
  // when the handle is closed unnamed, and only a process killed outright
  // leaves it behind. ATTR_READONLY in attrib makes the file read-only
  // once named; the handle writes all the same. Writes count against the
  // drive's quota like any other, and a file closed unnamed gives its
  // bytes back.
  virtual int create_unnamed(const char* dir, std::uint8_t attrib, int* handle) {
    (void)dir, (void)attrib, (void)handle;
    return DOSERR_INVALID_FUNCTION;
  }
  // Gives the file of a handle from create_unnamed its name: path, a DOS
  // path on the same drive (DOSERR_NOT_SAME_DEVICE otherwise). The stamp
  // given to the handle (set_file_time) is written first, so the file
  // appears whole, stamp and all; name it after its last write. With
  // NAME_NEW an entry of that name refuses it with DOSERR_FILE_EXISTS, as
  // create_new is refused, and nothing is replaced. With a replacing mode
  // the new file takes the place of the entry the mode allows in one step
  // (the old file stays whole until then, and a file of other names keeps
  // them); any other entry (a directory, a read-only file, a link where
  // the mode does not allow one) refuses it with DOSERR_ACCESS_DENIED.
  // On an error the file stays unnamed and may be named again or closed.
  // The handle stays open, named; close it to end it.
  virtual int name_file(int handle, const char* path, NameMode mode) {
    (void)handle, (void)path, (void)mode;
    return DOSERR_INVALID_FUNCTION;
  }
  // The same under a full host name in dir (see find_host_named below);
  // *dos_path receives the DOS path it is seen under.
  virtual int name_file_host_named(int handle, const char* dir, std::string_view name, bool utf8, NameMode mode,
                                   std::string* dos_path) {
    (void)handle, (void)dir, (void)name, (void)utf8, (void)mode, (void)dos_path;
    return DOSERR_INVALID_FUNCTION;
  }
  // The identity (prepared_copy.h) of the file that open(path,
  // DOS_OPEN_READ) would open now, found as open finds it (a link to a
  // regular file followed), so that a copy made ahead of it can be told to
  // be a copy of what is there at the copy's turn; DOSERR_ACCESS_DENIED for
  // anything but a regular file. Not a DOS service: a wrapper that does not
  // forward it reports DOSERR_INVALID_FUNCTION.
  virtual int source_identity(const char* path, FileIdentity* identity) {
    (void)path, (void)identity;
    return DOSERR_INVALID_FUNCTION;
  }
  // Making and naming are two calls so that the work between them may be
  // done elsewhere: decoders making and writing files in any order, and
  // one committer naming them in the order the user is to see. The layer
  // is one state and not thread-safe: every call, on whatever thread, is
  // made under one lock that the caller holds (prepared files, below, are
  // made and written without it). Between calls a handle
  // belongs to no thread, so a file made and written on one thread may be
  // named and closed on another, handles named in another order than they
  // were made, and some never named (closed: dropped, nothing seen). A
  // name is looked up and decided at the moment of naming: whether an
  // entry of that name exists (and so every question about replacing it)
  // belongs to that moment, not to the making.

  // Files made and filled outside the layer (prepared_file.h): the making
  // and the writing need none of the layer's state, so a worker does them
  // without the lock, and the layer names them in their turn. Not DOS
  // services: a layer or wrapper that does not offer them reports
  // DOSERR_INVALID_FUNCTION, and the caller makes its files with
  // create_unnamed.
  //
  // prepare_site gives the directory dir (an existing directory of a drive,
  // found and reached as create_unnamed reaches it; a drive's root serves
  // for any directory of the drive on its mount) for files to be made in
  // off the lock. Refused where such files could not stand for the layer's
  // own: on a drive with a quota (free=N, whose count belongs to the
  // writes in their order), where files are made under stand-in names, and
  // where the directory gives new files an access list of its own.
  virtual int prepare_site(const char* dir, PrepareSite* site) {
    (void)dir, (void)site;
    return DOSERR_INVALID_FUNCTION;
  }
  // Takes a prepared file, at its turn, for the directory dir it is to be
  // named in, as a handle of create_unnamed that has written the file's
  // bytes and its stamp: positioned at its end; set_file_time with the
  // stamp it has writes nothing again. Name it with name_file (or
  // name_file_host_named) in dir, where every rule of naming holds as it
  // stands, and close it. Refused unless a file that create_unnamed made in
  // dir now would be the same file: the same drive, a directory found as
  // create_unnamed finds it, the same group and permission bits, the same
  // mount (so naming it there can never fail for the file's sake). On a
  // refusal the file stays the caller's, who drops it and makes the file
  // anew here: nothing of the prepared one is ever seen.
  virtual int adopt_prepared(PreparedFile* file, const char* dir, int* handle) {
    (void)file, (void)dir, (void)handle;
    return DOSERR_INVALID_FUNCTION;
  }

  // A batch of work (one archive expanded, say): from begin_batch to its
  // end_batch the name table of every directory is checked against the
  // host once, at its first use, and trusted for the rest of the batch,
  // and a directory written in is opened below its root once and kept.
  // What another process changes meanwhile is seen at the next batch's
  // check; the exclusive create, naming and the renaming that never
  // replaces still refuse an entry made meanwhile. Batches nest: one
  // begun inside another (an archive's among its directory's files) goes
  // on with the checks of the one around it, which changed_elsewhere
  // begins anew; the outermost end takes the state our own changes left
  // and closes what was kept. Outside a batch every call checks the
  // tables it uses.
  virtual void begin_batch() {}
  virtual void end_batch() {}
  // Something outside the layer may have changed any directory (a program
  // the run started has ended): within a batch every table is checked
  // again at its next use, and every directory kept is opened again.
  virtual void changed_elsewhere() {}

  // The caller is done with the directory at path and everything below it
  // (a walk has left it): the layer may forget what it knows of their
  // entries, and of other directories nobody has used lately, so that its
  // memory does not grow with the tree. They are read again when they are
  // used again (an alias of a directory that changed meanwhile may then
  // differ); a search still open in them ends. Not a DOS service.
  virtual void leave_directory(const char* path) { (void)path; }

  // Within a batch, a mark of what the caller may know of the directories:
  // while it stays the same, a directory found there (through this layer)
  // is there still, under the same names, as far as the batch's checks
  // tell, so the caller need not ask again. It moves with every removal or
  // renaming, every replacing naming, every change of the current drive or
  // directory, every outermost batch begun, every table dropped
  // (leave_directory) and every changed_elsewhere. 0 promises nothing: outside a batch (where
  // every call checks), or from a layer that keeps no mark. Two layers
  // never give the same mark. Not a DOS service.
  virtual std::uint64_t layout_mark() { return 0; }

  // Gives the file of to_handle the host permission bits of from_handle's
  // file, so a copied script stays runnable. Not a DOS service: a wrapper
  // that does not forward it reports DOSERR_INVALID_FUNCTION.
  virtual int copy_permissions(int from_handle, int to_handle) {
    (void)from_handle;
    (void)to_handle;
    return DOSERR_INVALID_FUNCTION;
  }

  // Ends the handle and gives its host descriptor to the caller, who then
  // owns it (the interpreter puts it in place of a standard stream). A
  // stamp given to the handle is written first. Not a DOS service: a
  // wrapper that does not forward it reports DOSERR_INVALID_FUNCTION.
  virtual int release_handle(int handle, int* host_fd) {
    (void)handle;
    (void)host_fd;
    return DOSERR_INVALID_FUNCTION;
  }

  // Moves up to count bytes from the position of one open file to the
  // position of another, advancing both; *done tells how many moved (0 at
  // the end of the source, short on a full disk as write gives it). Not a
  // DOS service: the host may copy without a round trip through the
  // program's memory. This default reads and writes through the handles,
  // so a wrapper that injects read or write faults sees them here too.
  virtual int copy_data(int from_handle, int to_handle, std::uint64_t count, std::uint64_t* done);

  // Entries under a full host name, for names that no 8.3 DOS name can hold
  // (members of archives made on Unix, Windows or the Amiga): the name is
  // one path component, Shift-JIS (utf8 false) or UTF-8, and becomes the
  // host name as it stands, converted to the host's encoding with its case
  // kept, never cut. The entry is then seen under its alias like any host
  // file; *dos_path receives the DOS path (dir and the entry's DOS name)
  // under which it is seen. These are not DOS services: a wrapper that does
  // not forward them reports DOSERR_INVALID_FUNCTION.
  // The entry of dir whose host name is that name; DOSERR_FILE_NOT_FOUND
  // when there is none.
  virtual int find_host_named(const char* dir, std::string_view name, bool utf8, std::string* dos_path) {
    (void)dir, (void)name, (void)utf8, (void)dos_path;
    return DOSERR_INVALID_FUNCTION;
  }
  // Makes a directory of that host name in dir (as make_dir does).
  virtual int make_dir_host_named(const char* dir, std::string_view name, bool utf8, std::string* dos_path) {
    (void)dir, (void)name, (void)utf8, (void)dos_path;
    return DOSERR_INVALID_FUNCTION;
  }
  // Renames the file from to that host name in dir, which must be on the
  // same drive; refused when an entry of that name exists (as rename is).
  virtual int rename_to_host_named(const char* from, const char* dir, std::string_view name, bool utf8,
                                   std::string* dos_path) {
    (void)from, (void)dir, (void)name, (void)utf8, (void)dos_path;
    return DOSERR_INVALID_FUNCTION;
  }

  // Gives an entry that a program outside this layer made under a name of
  // its own (DOSBox names a file as the program wrote its DOS name, in
  // upper case) the host name a new entry of its DOS name gets here, ASCII
  // letters in lower case unless VENTIS_NEWNAMES=upper; its DOS name stays.
  // An entry that has that host name already, or is shown under an alias,
  // stays as it is. Refused (DOSERR_ACCESS_DENIED) for a link, as every
  // change is, and when the host name is another entry's. Not a DOS
  // service: a wrapper that does not forward it reports
  // DOSERR_INVALID_FUNCTION.
  virtual int adopt_created_name(const char* path) {
    (void)path;
    return DOSERR_INVALID_FUNCTION;
  }

  // 4301h: sets the read-only bit of a file or directory (the only
  // attribute a host entry can carry); the other bits are ignored. Refused
  // for a link as every write is. A wrapper that does not forward it
  // reports DOSERR_INVALID_FUNCTION.
  virtual int set_attributes(const char* path, std::uint8_t attrib) {
    (void)path, (void)attrib;
    return DOSERR_INVALID_FUNCTION;
  }
  // The stamp of a directory (or a file) by its path, which DOS itself
  // cannot set: an expander gives a directory its stamp after its members.
  // Not a DOS service: a wrapper that does not forward it reports
  // DOSERR_INVALID_FUNCTION.
  virtual int set_entry_time(const char* path, std::uint16_t time, std::uint16_t date) {
    (void)path, (void)time, (void)date;
    return DOSERR_INVALID_FUNCTION;
  }

  // 36h: drive 0 is the current drive, 1 is A.
  virtual int disk_space(int drive, DiskSpace* space) = 0;
  // 60h: the canonical name, upper case, at most 127 bytes and a NUL.
  virtual int true_name(const char* path, char out[128]) = 0;

  // The environment in DOS form: a value that is an absolute host path
  // below a mapped drive reads as its DOS path. False when not set.
  virtual bool get_env(const char* name, std::string* value) = 0;
  // A TMPn.$$$ name that does not exist yet in the current directory of the
  // current drive; the name alone, into out[13].
  virtual int temp_name(char out[13]) = 0;
  // The host's available memory, capped at 0xFFFFFFFF bytes.
  virtual std::uint32_t free_memory() = 0;

  // The host side of a DOS path, for starting programs and for dosdir.
  // An existing entry resolves to its host name; missing components are
  // converted as created names would be.
  virtual int host_path(const char* path, std::string* host) = 0;
  // The DOS path of an absolute host path on a mapped drive.
  virtual bool dos_path_of_host(std::string_view host, std::string* dos) = 0;
  // The host name behind the DOS name of an existing entry ("" when the
  // entry is not found); dosdir shows it beside an alias.
  virtual int host_name_of(const char* path, std::string* host_name) = 0;
  // The same for an existing entry other than a root, with its encoding
  // and whether its DOS name is an alias (a long host name, one that is no
  // 8.3 name, or one whose DOS name another entry holds). Not a DOS
  // service: a wrapper that does not forward it reports
  // DOSERR_INVALID_FUNCTION.
  virtual int host_name_in_full(const char* path, HostEntryName* name) {
    (void)path, (void)name;
    return DOSERR_INVALID_FUNCTION;
  }
  // How host names are held: Shift-JIS bytes (VENTIS_HOSTNAMES=sjis), or
  // UTF-8. Not a DOS service; a wrapper that does not forward it says UTF-8.
  virtual bool host_names_sjis() const { return false; }
};

// A DOS error code in a few English words, for the lines that say why
// something failed ("access denied", "disk full", ...).
const char* dos_error_text(int error);

// The process-wide instance; never null after dos_init_from_environment()
// or set_dos().
Dos* dos();
// Installs an instance (tests, or a fault-injecting wrapper); returns the
// previous one. The caller keeps ownership.
Dos* set_dos(Dos* instance);

// A batch of the current layer for the life of a scope.
class DosBatch {
 public:
  DosBatch() { dos()->begin_batch(); }
  ~DosBatch() { dos()->end_batch(); }
  DosBatch(const DosBatch&) = delete;
  DosBatch& operator=(const DosBatch&) = delete;
};

struct DriveMapping {
  int drive = 0;             // 0 = A
  std::string host_root;     // absolute, canonical host directory
  std::optional<std::uint64_t> free_limit;  // free=N: the drive's quota
};

struct PosixDosOptions {
  std::vector<DriveMapping> drives;
  std::string host_cwd;         // the host's current directory at start
  bool host_names_sjis = false;  // VENTIS_HOSTNAMES=sjis
  bool new_names_upper = false;  // VENTIS_NEWNAMES=upper
  // Resolves the directories that writes go into one component at a time,
  // as where the kernel lacks openat2 (for tests of that way).
  bool resolve_by_walk = false;
  // Makes files with no name (create_unnamed) where the file system can;
  // false makes them under a stand-in name everywhere, as where it cannot
  // (for tests of that way).
  bool unnamed_files = true;
  // 26 used counts of the drives' quotas (free=N), one a drive from A:,
  // shared with other processes; null: the layer counts on its own.
  std::int64_t* quota_used = nullptr;
};

// Parses a VENTIS_DRIVES value ("C=/srv/bbs;D=/tmp/out,free=1000"); a
// relative host path is taken from host_cwd. On error returns false and
// sets *error to one line without a newline.
bool parse_drive_map(std::string_view text, const std::string& host_cwd,
                     std::vector<DriveMapping>* drives, std::string* error);

// The VENTIS_DRIVES text of a parsed map, every root absolute, so that a
// program started in another host directory reads the same map. False
// when a root holds a character the text cannot carry (";" or ",").
bool format_drive_map(const std::vector<DriveMapping>& drives, std::string* text);

std::unique_ptr<Dos> new_posix_dos(const PosixDosOptions& options);

// Builds the instance from the process environment (VENTIS_DRIVES,
// VENTIS_HOSTNAMES, VENTIS_NEWNAMES) and installs it. VENTIS_DRIVES is then
// set to the map with absolute roots (format_drive_map), so every program
// started later, in whatever host directory, sees the same drives. argv0 is the host
// program path; *dos_argv0 receives its DOS path (mapping a free drive,
// Z: or the last free letter, to the program's directory when it lies on no
// mapped drive). False with a one-line *error on a malformed setting.
bool dos_init_from_environment(const char* argv0, std::string* dos_argv0, std::string* error);
// VENTIS_NEWNAMES=upper: created names keep upper case. For the programs
// that make names of their own the same way (the expanders' full names).
bool new_names_upper_from_environment();

// Packed DOS date and time of a host time, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58, seconds rounded down to even.
void host_time_to_dos(std::int64_t seconds_since_epoch, std::uint16_t* time, std::uint16_t* date);
std::int64_t dos_time_to_host(std::uint16_t time, std::uint16_t date);
// Whether a packed DOS time and date name a real moment (month 1-12, day
// at least 1, hours below 24, minutes below 60, seconds below 60); archive
// tools that wrote no stamp left 0, which is none.
bool dos_stamp_is_date(std::uint16_t time, std::uint16_t date);

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_DOS_H_
