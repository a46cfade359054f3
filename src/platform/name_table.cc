#include "platform/name_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/beneath.h"
#include "platform/dos_names.h"

namespace koldar::posix_detail {

namespace {

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool same_state(const DirTable& table, const struct stat& st) {
  return table.dev == st.st_dev && table.ino == st.st_ino && same_time(table.mtime, st.st_mtim) &&
         same_time(table.ctime, st.st_ctim);
}

}  // namespace

bool lookup(const DirTable* table, const std::string& dos_name, std::uint32_t* index) {
  auto it = table->by_dos.find(dos_name);
  if (it == table->by_dos.end() || !table->entries[it->second].present) return false;
  *index = it->second;
  return true;
}

bool lookup_host(const DirTable* table, const std::string& host_name, std::uint32_t* index) {
  auto it = table->by_host.find(host_name);
  if (it == table->by_host.end() || !table->entries[it->second].present) return false;
  *index = it->second;
  return true;
}

void note_created(DirTable* table, const std::string& dos_name, const std::string& host_name) {
  auto by_dos = table->by_dos.find(dos_name);
  if (by_dos != table->by_dos.end()) table->by_host.erase(table->entries[by_dos->second].host);
  std::uint32_t index = static_cast<std::uint32_t>(table->entries.size());
  table->entries.push_back(NameEntry{host_name, dos_name, true, false, {}});
  dos_fcb_form(dos_name, table->entries.back().fcb);
  table->by_host[host_name] = index;
  table->by_dos[dos_name] = index;
}

void adopt_own_change(DirTable* table) {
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

NameTables::~NameTables() {
  if (listing_fd_ >= 0) ::close(listing_fd_);
}

const DirTable* NameTables::known_table(const std::string& host_dir) const {
  auto it = tables_.find(host_dir);
  return it == tables_.end() ? nullptr : it->second.get();
}

DirTable* NameTables::known_table_for(const std::string& host_dir) {
  auto it = tables_.find(host_dir);
  if (it != tables_.end()) {
    DirTable* table = it->second.get();
    if (table->scanned && table->trusted) {
      table->last_use = ++uses_;
      return table;
    }
  }
  return table_for(host_dir);
}

DirTable* NameTables::by_id(std::uint32_t id) {
  auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : it->second;
}

DirTable* NameTables::table_for(const std::string& host_dir) {
  if (checked_in_service_ != nullptr && checked_in_service_->host_dir == host_dir && checked_in_service_->scanned &&
      checked_in_service_->trusted)
    return checked_in_service_;
  auto it = tables_.find(host_dir);
  if (batch_depth_ > 0 && it != tables_.end()) {
    DirTable* known = it->second.get();
    if (known->scanned && known->trusted && known->checked_batch == batch_) {
      known->last_use = ++uses_;
      return known;
    }
  }
  struct stat st;
  if (stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  DirTable* table = it == tables_.end() ? new_table(host_dir) : it->second.get();
  table->last_use = ++uses_;
  table->checked = st;
  table->have_checked = true;
  table->checked_batch = batch_;
  if (table->scanned && table->trusted && same_state(*table, st)) return table;
  if (!scan(table, st)) return nullptr;
  return table;
}

void NameTables::forget(const std::string& host_dir) {
  ++generation_;
  auto it = tables_.find(host_dir);
  if (it == tables_.end()) return;
  DirTable* table = it->second.get();
  table->scanned = false;
  table->trusted = false;
  table->checked_batch = 0;
}

void NameTables::begin_batch() {
  // A batch inside another (an archive among the files of a directory)
  // goes on with the round of the one around it: nothing can have changed
  // that the outer batch would see, as anything outside that may have
  // changed the directories begins a new round (new_round).
  if (batch_depth_++ > 0) return;
  adopt_pending_changes();
  ++batch_;
}

void NameTables::new_round() {
  // The directories as they are now hold the other hand's changes too:
  // taken as the state after our own, those would never be seen. The
  // tables we changed are read again instead.
  for (std::uint32_t id : pending_) {
    DirTable* table = by_id(id);
    if (table == nullptr || !table->own_change_pending) continue;
    table->own_change_pending = false;
    table->trusted = false;
  }
  pending_.clear();
  if (batch_depth_ > 0) ++batch_;
}

void NameTables::end_batch() {
  if (batch_depth_ > 1) {
    --batch_depth_;
    return;
  }
  adopt_pending_changes();
  if (batch_depth_ > 0) --batch_depth_;
}

void NameTables::own_change(DirTable* table) {
  if (batch_depth_ > 0 && table->checked_batch == batch_) {
    if (!table->own_change_pending) pending_.push_back(table->id);
    table->own_change_pending = true;
    return;
  }
  adopt_own_change(table);
}

// The state after the batch's own changes, once for each table changed.
void NameTables::adopt_pending_changes() {
  for (std::uint32_t id : pending_) {
    DirTable* table = by_id(id);
    if (table == nullptr || !table->own_change_pending) continue;
    table->own_change_pending = false;
    adopt_own_change(table);
  }
  pending_.clear();
}

void NameTables::hide(const std::string& host_dir, const std::string& host_name) {
  hidden_.insert(host_dir + '/' + host_name);
}

void NameTables::unhide(const std::string& host_dir, const std::string& host_name) {
  hidden_.erase(host_dir + '/' + host_name);
}

void NameTables::adopt_new_directory(const std::string& host_dir) {
  ++generation_;
  struct stat st;
  if (stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // A table left by a directory of that path that is gone (removed by us
  // in this batch, say) says nothing of this one.
  auto known = tables_.find(host_dir);
  DirTable* table = known == tables_.end() ? new_table(host_dir) : known->second.get();
  table->last_use = ++uses_;
  if (known != tables_.end()) {
    table->entries.clear();
    table->by_host.clear();
    table->by_dos.clear();
    table->next_alias.clear();
    table->own_change_pending = false;
  }
  table->scanned = true;
  table->trusted = true;
  table->foreign_change_ns = 0;
  table->dev = st.st_dev;
  table->ino = st.st_ino;
  table->mtime = st.st_mtim;
  table->ctime = st.st_ctim;
  table->checked = st;
  table->have_checked = true;
  table->checked_batch = batch_;
}

// An empty, unscanned table for a directory that has none yet, under an id
// never given before (a search of a dropped table ends, it never reads
// another).
DirTable* NameTables::new_table(const std::string& host_dir) {
  auto fresh = std::make_unique<DirTable>();
  fresh->id = next_id_++;
  fresh->host_dir = host_dir;
  DirTable* table = fresh.get();
  ids_[table->id] = table;
  tables_[host_dir] = std::move(fresh);
  return table;
}

void NameTables::leave(const std::string& host_dir, const std::function<bool(const std::string&)>& kept) {
  std::vector<std::string> dropped;
  for (const auto& [dir, table] : tables_)
    if (host_under(dir, host_dir)) dropped.push_back(dir);
  if (tables_.size() - dropped.size() > KEPT_TABLES) {
    // Beyond those, the least recently used that nothing else needs.
    std::vector<std::pair<std::uint64_t, std::string>> idle;
    for (const auto& [dir, table] : tables_)
      if (!host_under(dir, host_dir) && !kept(dir)) idle.emplace_back(table->last_use, dir);
    std::sort(idle.begin(), idle.end());
    const std::size_t excess = tables_.size() - dropped.size() - KEPT_TABLES;
    for (std::size_t i = 0; i < idle.size() && i < excess; ++i) dropped.push_back(idle[i].second);
  }
  for (const std::string& dir : dropped) drop(dir);
}

void NameTables::drop(const std::string& host_dir) {
  ++generation_;
  auto it = tables_.find(host_dir);
  if (it == tables_.end()) return;
  DirTable* table = it->second.get();
  if (listing_table_ == table->id && listing_fd_ >= 0) {
    ::close(listing_fd_);
    listing_fd_ = -1;
  }
  if (checked_in_service_ == table) checked_in_service_ = nullptr;
  ids_.erase(table->id);
  tables_.erase(it);
}

bool NameTables::scan(DirTable* table, const struct stat& st) {
  ++generation_;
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
    if (!hidden_.empty() && hidden_.count(table->host_dir + '/' + name) != 0) continue;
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

std::string NameTables::next_dos_name(const DirTable& table, const std::string& host_name) const {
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

void NameTables::record_host_named(DirTable* table, const std::string& host_name, unsigned char type) {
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
  own_change(table);
}

// Gives an entry its host name as its DOS name when that is a valid name
// no present entry and no alias holds; a name left by an entry that is
// gone may be taken again, an alias never.
bool NameTables::give_valid_name(DirTable* table, std::uint32_t i) {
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
void NameTables::give_alias(DirTable* table, std::uint32_t i) {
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

int NameTables::listing_dir_fd(const DirTable& table) {
  if (listing_fd_ < 0 || listing_table_ != table.id) {
    if (listing_fd_ >= 0) ::close(listing_fd_);
    listing_fd_ = ::open(table.host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    listing_table_ = table.id;
  }
  return listing_fd_;
}

void NameTables::keep_listing_only(std::uint32_t id) {
  if (listing_fd_ >= 0 && listing_table_ != id) {
    ::close(listing_fd_);
    listing_fd_ = -1;
  }
}

}  // namespace koldar::posix_detail
