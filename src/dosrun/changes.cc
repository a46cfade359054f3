// Replaying the launcher's change file, and the names and stamps it calls for.
#include "dosrun/changes.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <utility>

#include "dosrun/dosbox_words.h"
#include "platform/dos.h"

namespace koldar::dosrun {

namespace {

std::uint16_t word_at(std::string_view record, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(record[offset]) |
                                    (static_cast<unsigned char>(record[offset + 1]) << 8));
}

std::string path_of(std::string_view record) {
  std::string_view path = record.substr(9);
  return std::string(path.substr(0, path.find('\0')));
}

// The path with its leading part from replaced by to, when path is from
// itself or lies below it.
bool carry_name(std::string* path, const std::string& from, const std::string& to) {
  if (*path == from) {
    *path = to;
    return true;
  }
  if (path->size() > from.size() && path->compare(0, from.size(), from) == 0 && (*path)[from.size()] == '\\') {
    *path = to + path->substr(from.size());
    return true;
  }
  return false;
}

}  // namespace

EntryChanges replay_changes(std::string_view records) {
  EntryChanges changes;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> handles;  // (PSP, handle) -> path
  std::string renamed_from;
  auto add_made = [&changes](const std::string& path) {
    if (path.empty()) return;
    for (const std::string& known : changes.made)
      if (known == path) return;
    changes.made.push_back(path);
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
        for (StampRequest& stamp : changes.stamps) carry_name(&stamp.path, renamed_from, to);
        for (std::string& path : changes.made) carry_name(&path, renamed_from, to);
        add_made(to);
        renamed_from.clear();
        break;
      }
      case 'S': {
        auto found = handles.find(handle);
        if (found == handles.end() || found->second.empty()) break;
        StampRequest request{found->second, word_at(record, 5), word_at(record, 7)};
        bool replaced = false;
        for (StampRequest& stamp : changes.stamps) {
          if (stamp.path == request.path) {
            stamp = request;
            replaced = true;
          }
        }
        if (!replaced) changes.stamps.push_back(request);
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
bool entry_path(const std::string& path, std::string* entry) {
  if (path.size() < 3 || path[1] != ':') return false;
  const char letter = path[0];
  std::string why, host;
  if (letter < 'A' || letter > 'Y' || !dos()->drive_valid(letter - 'A') || !check_dos_path(path, &why) ||
      dos()->host_path(path.c_str(), &host) != DOSERR_NONE)
    return false;
  char resolved[PATH_MAX];
  if (realpath(host.c_str(), resolved) == nullptr || !dos()->dos_path_of_host(resolved, entry)) return false;
  return check_dos_path(*entry, &why);
}

}  // namespace

void apply_changes(const EntryChanges& changes) {
  std::string entry;
  for (const StampRequest& stamp : changes.stamps)
    if (entry_path(stamp.path, &entry)) dos()->set_entry_time(entry.c_str(), stamp.time, stamp.date);
  for (const std::string& path : changes.made)
    if (entry_path(path, &entry)) dos()->adopt_created_name(entry.c_str());
}

}  // namespace koldar::dosrun
