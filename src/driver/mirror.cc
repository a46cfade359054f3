#include "driver/mirror.h"

#include <cstdint>
#include <string_view>

#include "dosfs/paths.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The names between the separators, stepping over double-byte characters
// (the second byte of 表 is no separator).
std::vector<std::string> components_of(std::string_view directory) {
  std::vector<std::string> components;
  std::string current;
  for (std::size_t i = 0; i < directory.size();) {
    const std::size_t length = sjis_char_length(directory, i);
    if (length == 1 && is_separator(directory[i])) {
      if (!current.empty()) components.push_back(std::move(current));
      current.clear();
    } else {
      current.append(directory.substr(i, length));
    }
    i += length;
  }
  if (!current.empty()) components.push_back(std::move(current));
  return components;
}

// The host name of an entry when no 8.3 name can hold it, else nothing.
bool long_host_name(const std::string& path, MirroredName* name) {
  HostEntryName host;
  if (dos()->host_name_in_full(path.c_str(), &host) != DOSERR_NONE || !host.long_name) return false;
  name->host = std::move(host.name);
  name->host_utf8 = host.utf8;
  return true;
}

// A drive alone ("D:", the target at a root) is its root here.
std::string joined(const std::string& dir, const std::string& name) {
  return sjis_ends_with_any(dir, "\\/") ? dir + name : dir + "\\" + name;
}

// A directory to look into: a drive alone ("D:") names its current
// directory, the target means its root.
std::string as_directory(const std::string& dir) { return dir.size() == 2 && dir[1] == ':' ? dir + "\\" : dir; }

bool is_directory(const std::string& path) {
  std::uint8_t attrib = 0;
  return dos()->get_attributes(path.c_str(), &attrib) == DOSERR_NONE && (attrib & ATTR_DIRECTORY) != 0;
}

// One directory of the chain in dir: *path receives its DOS path.
int make_one(const std::string& dir, const MirroredName& name, std::string* path) {
  if (name.host.empty()) {
    *path = joined(dir, name.dos);
    std::uint8_t attrib = 0;
    if (dos()->get_attributes(path->c_str(), &attrib) == DOSERR_NONE) return (attrib & ATTR_DIRECTORY) ? 0 : -1;
    return dos()->make_dir(path->c_str()) == DOSERR_NONE ? 0 : -1;
  }
  const std::string where = as_directory(dir);
  if (dos()->find_host_named(where.c_str(), name.host, name.host_utf8, path) == DOSERR_NONE)
    return is_directory(*path) ? 0 : -1;
  return dos()->make_dir_host_named(where.c_str(), name.host, name.host_utf8, path) == DOSERR_NONE ? 0 : -1;
}

}  // namespace

std::vector<MirroredName> source_directory_names(const std::string& drive, const std::string& directory) {
  std::vector<MirroredName> names;
  std::string path = drive;
  for (std::string& component : components_of(directory)) {
    path += "\\" + component;
    MirroredName name;
    name.dos = std::move(component);
    long_host_name(path, &name);
    names.push_back(std::move(name));
  }
  return names;
}

MirroredName archive_directory_name(const SourceFile& file) {
  MirroredName name;
  name.dos = file.base_name;
  if (!long_host_name(file.path(), &name)) return name;
  // The dot never is the second byte of a double-byte character.
  const std::size_t dot = name.host.rfind('.');
  if (dot != std::string::npos) name.host.resize(dot);
  if (name.host.empty() || name.host == "." || name.host == "..") name.host.clear();
  return name;
}

std::string mirrored_text(const std::string& base, const std::vector<MirroredName>& chain) {
  std::string text = base;
  for (const MirroredName& name : chain) text = joined(text, name.dos);
  return text;
}

int make_mirrored_dirs(const std::string& base, const std::vector<MirroredName>& chain, std::string* made) {
  if (make_dirs(base) != 0) return -1;
  std::string dir = base;
  for (const MirroredName& name : chain) {
    std::string path;
    if (make_one(dir, name, &path) != 0) return -1;
    dir = std::move(path);
  }
  *made = dir;
  return 0;
}

}  // namespace koldar
