// Replaying the launcher's change file, and the names and stamps it calls for.
#include "dosrun/changes.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/little_endian.h"
#include "dosrun/dosbox_words.h"
#include "platform/dos.h"

namespace koldar::dosrun {

namespace {

std::uint16_t word_at(std::string_view record, std::size_t offset) {
  return little_endian::get16(reinterpret_cast<const std::uint8_t*>(record.data()) + offset);
}

std::string path_of(std::string_view record) {
  std::string_view path = record.substr(9);
  return std::string(path.substr(0, path.find('\0')));
}

// Whether path is from itself or lies below it.
bool at_or_below(const std::string& path, const std::string& from) {
  return path.compare(0, from.size(), from) == 0 && (path.size() == from.size() || path[from.size()] == '\\');
}

// The path with its leading part from replaced by to, when path is from
// itself or lies below it.
bool carry_name(std::string* path, const std::string& from, const std::string& to) {
  if (!at_or_below(*path, from)) return false;
  *path = to + path->substr(from.size());
  return true;
}

}  // namespace

EntryChanges replay_changes(std::string_view records) {
  EntryChanges changes;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> handles;  // (PSP, handle) -> path
  std::string renamed_from;
  std::unordered_set<std::string> made;
  std::unordered_map<std::string, std::size_t> stamp_of;  // path -> its request in changes.stamps
  auto add_made = [&changes, &made](const std::string& path) {
    if (!path.empty() && made.insert(path).second) changes.made.push_back(path);
  };
  for (std::size_t at = 0; at + CHANGE_RECORD_SIZE <= records.size(); at += CHANGE_RECORD_SIZE) {
    std::string_view record = records.substr(at, CHANGE_RECORD_SIZE);
    const std::pair<std::uint16_t, std::uint16_t> handle{word_at(record, 1), word_at(record, 3)};
    switch (record[0]) {
      case 'C':
        handles[handle] = path_of(record);
        add_made(path_of(record));
        break;
      case 'O':
        handles[handle] = path_of(record);
        break;
      case 'D':
        add_made(path_of(record));
        break;
      case 'R':
        renamed_from = path_of(record);
        break;
      case 'N': {
        const std::string to = path_of(record);
        if (renamed_from.empty() || to.empty()) break;
        for (auto& [key, path] : handles) carry_name(&path, renamed_from, to);
        bool stamps_moved = false;
        for (StampRequest& stamp : changes.stamps) stamps_moved = carry_name(&stamp.path, renamed_from, to) || stamps_moved;
        if (stamps_moved) {
          stamp_of.clear();
          for (std::size_t i = 0; i < changes.stamps.size(); ++i) stamp_of[changes.stamps[i].path] = i;
        }
        for (std::string& path : changes.made) {
          if (!at_or_below(path, renamed_from)) continue;
          made.erase(path);
          carry_name(&path, renamed_from, to);
          made.insert(path);
        }
        add_made(to);
        renamed_from.clear();
        break;
      }
      case 'S': {
        auto found = handles.find(handle);
        if (found == handles.end() || found->second.empty()) break;
        StampRequest request{found->second, word_at(record, 5), word_at(record, 7)};
        auto [known, added] = stamp_of.try_emplace(request.path, changes.stamps.size());
        if (added)
          changes.stamps.push_back(request);
        else
          changes.stamps[known->second] = request;
        break;
      }
      default:
        break;
    }
  }
  return changes;
}

namespace {

// The DOS path of the entry a path of DOSBox's names, without links: DOSBox
// followed any link on the way, which the host layer never changes anything
// through, so the entry is taken where the link leads when that is on a
// drive of ours. False for a path on no drive of ours, and for one that
// DOSBox names otherwise than the host layer (through a long host name, or
// a host name it takes for another's), whose entry might not be the one
// DOSBox meant.
bool entry_path(const std::string& path, DosboxListings* listings, std::string* entry) {
  if (path.size() < 3 || path[1] != ':') return false;
  const char letter = path[0];
  std::string why, host;
  if (letter < 'A' || letter > 'Y' || !dos()->drive_valid(letter - 'A') || !check_dos_path(path, &why, listings) ||
      dos()->host_path(path.c_str(), &host) != DOSERR_NONE)
    return false;
  char resolved[PATH_MAX];
  if (realpath(host.c_str(), resolved) == nullptr || !dos()->dos_path_of_host(resolved, entry)) return false;
  return *entry == path || check_dos_path(*entry, &why, listings);
}

}  // namespace

void apply_changes(const EntryChanges& changes) {
  // Every path is judged on the drives as the program left them, each
  // directory read once, before anything is renamed.
  DosboxListings listings;
  std::vector<std::pair<std::string, const StampRequest*>> stamps;
  std::vector<std::string> names;
  std::string entry;
  for (const StampRequest& stamp : changes.stamps)
    if (entry_path(stamp.path, &listings, &entry)) stamps.emplace_back(entry, &stamp);
  for (const std::string& path : changes.made)
    if (entry_path(path, &listings, &entry)) names.push_back(entry);
  for (const auto& [path, stamp] : stamps) dos()->set_entry_time(path.c_str(), stamp->time, stamp->date);
  for (const std::string& path : names) dos()->adopt_created_name(path.c_str());
}

}  // namespace koldar::dosrun
