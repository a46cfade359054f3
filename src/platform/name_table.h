// The DOS names of the entries of host directories.
//
// Every host directory the program touches gets a name table: host name ->
// DOS name and DOS name -> entry, built once per directory state and kept
// while it is used, so a lookup never rescans and a name once shown keeps
// naming the same file; when a walk has left a directory its table goes,
// with those nobody has used lately. The table is checked against the
// directory's inode, mtime and ctime before it is trusted again.
//
// Names are given as a listing shows them: an entry whose host name is a
// valid 8.3 name no other entry holds keeps it, the others get the next
// NAME~N.EXT alias never given in the directory, new entries in sorted
// host-name order, so aliases depend only on the set of host names.
#ifndef KOLDAR_PLATFORM_NAME_TABLE_H_
#define KOLDAR_PLATFORM_NAME_TABLE_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace koldar::posix_detail {

// How long after a directory change a scan may have missed a further
// change that left the time stamps as they were (the clock of the file
// system ticks coarsely): a table scanned that close to the last foreign
// change is used for the call at hand but scanned again next time. Two
// seconds where the stamps hold whole seconds only, else a few ticks of the
// kernel clock, as git judges racy index entries by nanoseconds when it can.
constexpr std::int64_t RACY_COARSE_NS = 2'000'000'000;
constexpr std::int64_t RACY_FINE_NS = 50'000'000;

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
  // The batch in which the table was last checked against the host, and
  // whether it has changed by our own hand since (its new time stamps not
  // yet taken).
  std::uint64_t checked_batch = 0;
  bool own_change_pending = false;  // within a batch, its state not yet taken
  std::uint64_t last_use = 0;       // when a lookup last took it
};

// How many tables are kept beyond those a walk still stands in, once a walk
// has left a directory: the ones used last, so the directories a run keeps
// coming back to (the target's) are not read again each time.
constexpr std::size_t KEPT_TABLES = 64;

// The present entry of a DOS name (any name it was ever given) or of a host
// name.
bool lookup(const DirTable* table, const std::string& dos_name, std::uint32_t* index);
bool lookup_host(const DirTable* table, const std::string& host_name, std::uint32_t* index);

// The table change of an entry we created under a DOS name of our own,
// without taking the directory's new state (for a service that changes a
// directory twice).
void note_created(DirTable* table, const std::string& dos_name, const std::string& host_name);

// After a change of our own the table already says what the directory
// holds; taking the new time stamps as its state keeps a run of our own
// creations from rescanning the directory each time (quadratic in its
// size). The racy window of the last foreign change still applies.
void adopt_own_change(DirTable* table);

// Within a batch of work a table is checked against the host once, at its
// first use, and trusted for the rest of the batch: a directory that
// changes by another hand meanwhile is seen changed at the next batch (the
// exclusive create, naming and the renaming that never replaces refuse an
// entry made meanwhile). The new state after changes of our own is taken
// once, when the batch ends, instead of after every change; a change by
// another hand between the batch's check and its end is taken with it, as
// one between a single change and its taking is outside a batch.

// The name tables of every directory seen in the run, under ids that find
// records carry.
class NameTables {
 public:
  explicit NameTables(bool host_names_sjis) : host_names_sjis_(host_names_sjis) {}
  NameTables(const NameTables&) = delete;
  NameTables& operator=(const NameTables&) = delete;
  ~NameTables();

  // The table of a directory, checked against the directory and scanned
  // again when it changed; null when it is no directory or cannot be read.
  DirTable* table_for(const std::string& host_dir);
  // The table of a directory as last checked, when it was trusted then;
  // otherwise checked now.
  DirTable* known_table_for(const std::string& host_dir);
  // The table of a directory, if it has one, without checking anything.
  const DirTable* known_table(const std::string& host_dir) const;
  // The table of an id; null for an id never given or of a table dropped.
  DirTable* by_id(std::uint32_t id);

  // A table checked earlier in the service at hand, taken as it is by
  // table_for while it stays trusted; null ends it.
  void set_checked_in_service(DirTable* table) { checked_in_service_ = table; }

  // The outermost batch begins a round in which every table is checked
  // again at its first use; one inside it goes on with that round, and
  // only the outermost end takes the state of our own changes.
  void begin_batch();
  void end_batch();
  // Something outside changed the directories (a program ran): within a
  // batch every table is checked again at its next use, and one changed by
  // our own hand since its check is read again (its state now is no longer
  // ours alone).
  void new_round();
  bool in_batch() const { return batch_depth_ > 0; }
  // Moves whenever a table may say something else of an entry it held: a
  // scan, a table forgotten, dropped or made anew. New entries recorded by
  // our own hand leave it.
  std::uint64_t generation() const { return generation_; }
  // A lookup took the table as it is (so the tables used last are kept).
  void touch(DirTable* table) { table->last_use = ++uses_; }
  std::uint64_t batch() const { return batch_; }
  // A change of our own to the directory of table: its state is taken now,
  // or, within a batch, at its next check.
  void own_change(DirTable* table);

  // Entries of ours that no listing or lookup shows (a file standing under
  // a name of ours until it gets its own): scans pass over them.
  void hide(const std::string& host_dir, const std::string& host_name);
  void unhide(const std::string& host_dir, const std::string& host_name);

  // A directory we have just made holds nothing: its table needs no scan,
  // and the files we put in it are recorded as they come, so nothing is
  // read again while they are being created.
  void adopt_new_directory(const std::string& host_dir);
  // A directory we removed or moved away: its table is read again, should
  // that path name a directory again.
  void forget(const std::string& host_dir);

  // A walk has left host_dir: its table and those below it are dropped,
  // and of the others, beyond the KEPT_TABLES used last, every one kept()
  // does not hold on to, so the tables in memory do not grow with the tree.
  // A name of a dropped table is read again (the same for a directory that
  // did not change) at its next use.
  void leave(const std::string& host_dir, const std::function<bool(const std::string&)>& kept);

  // The DOS name a new entry of that host name would get now, as a scan
  // would give it.
  std::string next_dos_name(const DirTable& table, const std::string& host_name) const;
  // Records a new entry made under its full host name: back under its old
  // DOS name when the table knew it, else under the name it now gets.
  void record_host_named(DirTable* table, const std::string& host_name, unsigned char type);

  // One open directory for the listing at hand: entries are looked up by
  // their name alone instead of walking the whole host path for each. A
  // failure to open gives -1, and the caller falls back to full paths. A
  // new search opens the directory afresh, so a directory replaced
  // meanwhile is never read.
  int listing_dir_fd(const DirTable& table);
  // A descriptor of the same directory, kept from its scan, serves the
  // listing of table id; any other is closed.
  void keep_listing_only(std::uint32_t id);

 private:
  DirTable* new_table(const std::string& host_dir);
  void drop(const std::string& host_dir);
  void adopt_pending_changes();
  bool scan(DirTable* table, const struct stat& st);
  bool give_valid_name(DirTable* table, std::uint32_t i);
  void give_alias(DirTable* table, std::uint32_t i);

  bool host_names_sjis_;
  std::unordered_map<std::string, std::unique_ptr<DirTable>> tables_;  // by host directory
  std::unordered_map<std::uint32_t, DirTable*> ids_;
  std::uint32_t next_id_ = 0;
  std::uint64_t uses_ = 0;
  int listing_fd_ = -1;
  std::uint32_t listing_table_ = 0;
  DirTable* checked_in_service_ = nullptr;
  int batch_depth_ = 0;
  std::uint64_t batch_ = 0;
  std::uint64_t generation_ = 0;
  std::unordered_set<std::string> hidden_;  // host paths
  std::vector<std::uint32_t> pending_;      // tables changed by us in the batch
};

}  // namespace koldar::posix_detail

#endif  // KOLDAR_PLATFORM_NAME_TABLE_H_
