#include "dosfs/paths.h"

#include <cstring>

#include "base/status.h"
#include "dosfs/measure.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace koldar {
namespace {

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view path) { return path.size() >= 2 && path[0] != '\0' && path[1] == ':'; }

bool is_bare_drive(std::string_view path) { return path.size() == 2 && has_drive(path); }

// A separator alone, or a drive and a separator.
bool is_root(std::string_view path) {
  if (path.size() == 1) return is_separator(path[0]);
  return path.size() == 3 && has_drive(path) && is_separator(path[2]);
}

// The last single-byte character of text that is one of the separators,
// or npos.
std::size_t last_single_of(std::string_view text, std::string_view separators) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    if (sjis_is_lead(byte_at(text, i))) {
      i += 2;
      continue;
    }
    if (separators.find(text[i]) != std::string_view::npos) found = i;
    ++i;
  }
  return found;
}

bool ends_with_single(std::string_view text, std::string_view separators) {
  return !text.empty() && last_single_of(text, separators) == text.size() - 1;
}

// The next "\" or "/" from i on, stepping over double-byte characters.
std::size_t next_separator(std::string_view text, std::size_t i) {
  while (i < text.size() && !is_separator(text[i])) i += sjis_char_length(text, i);
  return i < text.size() ? i : std::string_view::npos;
}

// Cuts text to at most limit bytes without splitting a double-byte character.
std::string cut_to(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t step = sjis_char_length(text, end);
    if (end + step > limit) break;
    end += step;
  }
  return std::string(text.substr(0, end));
}

int drive_of_letter(char letter) {
  char upper = ascii_upper(letter);
  return (upper >= 'A' && upper <= 'Z') ? upper - 64 : -1;
}

// "X:\" and the current directory of the current drive.
bool current_dir_text(std::string* out) {
  const char* text = drive_current_dir(0);
  if (text == nullptr) return false;
  *out = text;
  return true;
}

bool enters_directory(const std::string& path) { return dos()->change_dir(path.c_str()) == 0; }

}  // namespace

bool path_split_standard(std::string_view path, PathParts* parts) {
  std::size_t start = 0;
  while (start < path.size() && path[start] == ' ') ++start;
  std::string_view text = path.substr(start);
  bool fits = text.size() <= 80;
  parts->drive.clear();
  if (has_drive(text)) {
    parts->drive = std::string(text.substr(0, 2));
    text.remove_prefix(2);
  }
  std::size_t last = last_single_of(text, "\\/");
  std::string_view file = text;
  parts->directory.clear();
  if (last != std::string_view::npos) {
    parts->directory = std::string(text.substr(0, last + 1));
    file = text.substr(last + 1);
  }
  if (parts->directory.size() > PATH_DIRECTORY_MAX) fits = false;
  std::size_t dot = last_single_of(file, ".");
  std::string_view name = dot == std::string_view::npos ? file : file.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
  parts->name = cut_to(name, 8);
  parts->extension = cut_to(extension, 4);
  return fits;
}

std::string_view path_split_dir(std::string* directory, std::string_view path) {
  std::size_t last = last_single_of(path, "\\/:");
  if (last == std::string_view::npos) {
    directory->clear();
    return path;
  }
  *directory = std::string(path.substr(0, last + 1));
  return path.substr(last + 1);
}

int file_get_stamp(int handle, FileStamp* stamp) {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  if (dos()->get_file_time(handle, &time, &date) != 0) return -1;
  stamp->seconds = static_cast<std::int16_t>(2 * (time & 0x1F));
  stamp->minutes = static_cast<std::int16_t>((time >> 5) & 0x3F);
  stamp->hours = static_cast<std::int16_t>(time >> 11);
  stamp->day = static_cast<std::int16_t>(date & 0x1F);
  stamp->month = static_cast<std::int16_t>(((date >> 5) & 0x0F) - 1);
  stamp->year = static_cast<std::int16_t>((date >> 9) + 80);
  return 0;
}

int file_set_stamp(int handle, const FileStamp& stamp) {
  const int time = ((stamp.seconds >> 1) & 0x1F) | ((stamp.minutes << 5) & 0x7E0) | ((stamp.hours << 11) & 0xF800);
  const int date = (stamp.day & 0x1F) | (((stamp.month + 1) << 5) & 0x1E0) | (((stamp.year - 80) << 9) & 0xFE00);
  return dos()->set_file_time(handle, static_cast<std::uint16_t>(time), static_cast<std::uint16_t>(date)) == 0 ? 0
                                                                                                               : -1;
}

int true_name(const std::string& path, std::string* out) {
  char buffer[128] = {};
  int rc = dos()->true_name(path.c_str(), buffer);
  buffer[127] = '\0';
  *out = rc == 0 ? std::string(buffer) : std::string();
  return rc;
}

int path_components(std::string_view path, PathComponents* components) {
  components->count = 0;
  if (path.size() > PATH_SCAN_MAX) return 0;
  std::string copy(path);
  std::size_t slot = 0;
  std::size_t pos = 0;
  if (is_bare_drive(copy)) {
    components->slots[0] = copy;
    components->count = 1;
    return 1;
  }
  if (has_drive(copy)) pos = 2;
  if (pos < copy.size() && is_separator(copy[pos])) {
    if (pos + 1 == copy.size()) {
      components->slots[0] = copy;
      components->count = 1;
      return 1;
    }
    components->slots[slot++] = copy.substr(0, pos + 1);
    ++pos;
  }
  if (ends_with_single(copy, "\\/") && copy.size() > pos) copy.pop_back();
  while (pos < copy.size()) {
    std::size_t end = next_separator(copy, pos);
    if (end == std::string::npos) end = copy.size();
    std::string component = copy.substr(pos, end - pos);
    if (slot >= PATH_SLOTS || component.size() > PATH_SLOT_MAX) return 0;
    std::uint8_t attrib = 0;
    if (dos()->get_attributes(copy.substr(0, end).c_str(), &attrib) != 0 || (attrib & ATTR_DIRECTORY) == 0)
      return 0;
    components->slots[slot++] = component;
    pos = end + 1;
  }
  components->count = static_cast<std::int16_t>(slot);
  return 1;
}

int make_dirs(std::string_view path) {
  if (path.size() > PATH_SCAN_MAX) return -1;
  std::string copy(path);
  if (is_bare_drive(copy) || is_root(copy)) return 0;
  std::size_t pos = has_drive(copy) ? 2 : 0;
  if (pos < copy.size() && is_separator(copy[pos])) ++pos;
  while (pos < copy.size()) {
    std::size_t end = next_separator(copy, pos);
    if (end == std::string::npos) end = copy.size();
    std::string prefix = copy.substr(0, end);
    std::uint8_t attrib = 0;
    if (dos()->get_attributes(prefix.c_str(), &attrib) != 0) {
      if (dos()->make_dir(prefix.c_str()) != 0) return -1;
    } else if ((attrib & ATTR_DIRECTORY) == 0) {
      return -1;
    }
    pos = end + 1;
  }
  return 0;
}

void remove_dirs_upward(std::string_view path) {
  if (path.size() > PATH_WORK_MAX) return;
  std::string current(path);
  for (;;) {
    std::string parent;
    std::string name(path_split_dir(&parent, current));
    if (parent.empty() || name.empty()) return;
    const bool root = is_root(parent);
    if (!is_bare_drive(parent) && !root) parent.pop_back();
    const char* saved_text = drive_current_dir(has_drive(parent) ? drive_of_letter(parent[0]) : 0);
    if (saved_text == nullptr) return;
    const std::string saved(saved_text);
    // A parent that cannot be entered (deeper than a current directory may
    // be) must not make the name count relative to some other directory,
    // where it could name a stranger: the directory is then removed by its
    // whole path.
    const int removed = change_dir_drive(parent) == 0 ? dos()->remove_dir(name.c_str())
                                                      : dos()->remove_dir(current.c_str());
    change_dir_drive(saved);
    if (removed != 0 || root) return;
    current = parent;
  }
}

bool full_path(std::string_view spec, std::string* out) {
  out->clear();
  if (spec.size() > PATH_WORK_MAX) return false;
  std::string prefix;
  std::string_view rest = spec;
  if (has_drive(spec)) {
    prefix = {ascii_upper(spec[0]), ':'};
    rest.remove_prefix(2);
  } else {
    prefix = {static_cast<char>('A' + dos()->current_drive()), ':'};
  }
  std::string rooted;
  if (rest.empty() || !is_separator(rest[0])) {
    int drive = drive_of_letter(prefix[0]);
    char current[65] = {};
    if (drive < 0 || dos()->get_current_dir(drive, current) != 0) return false;
    current[64] = '\0';
    rooted = "\\";
    rooted += current;
    if (!rest.empty()) {
      if (current[0] != '\0') rooted += '\\';
      rooted += rest;
    }
  } else {
    rooted = std::string(rest);
  }
  std::string result;
  std::size_t pos = 0;  // at a separator
  for (;;) {
    std::size_t end = next_separator(rooted, pos + 1);
    if (end == std::string::npos) end = rooted.size();
    std::string_view component = std::string_view(rooted).substr(pos + 1, end - pos - 1);
    if (component == "..") {
      std::size_t last = last_single_of(result, "\\");
      result.resize(last == std::string::npos ? 0 : last);
    } else if (component != ".") {
      result += '\\';
      result += component;
    }
    if (end == rooted.size()) break;
    pos = end;
  }
  if (result.empty()) result = "\\";
  if (prefix.size() + result.size() > PATH_FIELD_MAX) return false;
  *out = prefix + result;
  return true;
}

bool full_path_spec(std::string_view spec, std::string* out) {
  out->clear();
  std::string copy(spec);
  if (copy == "." || copy == "..") {
    copy += "\\*.*";
  } else if (ends_with_single(copy, "\\/")) {
    copy += "*.*";
  } else if (!copy.empty()) {
    bool directory = is_bare_drive(copy);
    if (!directory && copy.size() <= PATH_WORK_MAX) {
      const char* saved = drive_current_dir(has_drive(copy) ? drive_of_letter(copy[0]) : 0);
      if (saved != nullptr) {
        const std::string back(saved);
        directory = enters_directory(copy);
        if (directory) dos()->change_dir(back.c_str());
      }
    }
    if (directory) {
      if (!is_root(copy) && !is_bare_drive(copy)) copy += '\\';
      copy += "*.*";
    }
  }
  if (copy.size() > PATH_WORK_MAX) return false;
  return full_path(copy, out);
}

int change_dir_drive(const std::string& path) {
  int rc = dos()->change_dir(path.c_str());
  if (rc != 0) return rc;
  if (has_drive(path)) return select_drive(drive_of_letter(path[0]));
  return 0;
}

const char* drive_current_dir(int drive) {
  static char buffer[68];
  if (drive < 0 || drive > 26) return nullptr;
  const int letter = drive == 0 ? 'A' + dos()->current_drive() : 64 + drive;
  if (letter < 'A' || letter > 'Z') return nullptr;
  buffer[0] = static_cast<char>(letter);
  buffer[1] = ':';
  buffer[2] = '\\';
  if (dos()->get_current_dir(drive, buffer + 3) != 0) return nullptr;
  buffer[67] = '\0';
  return buffer;
}

int disk_free(int drive, DiskFree* space) {
  DiskSpace counts{};
  if (dos()->disk_space(drive, &counts) != 0) return -1;
  space->available_clusters = counts.available_clusters;
  space->total_clusters = counts.total_clusters;
  space->bytes_per_sector = counts.bytes_per_sector;
  space->sectors_per_cluster = counts.sectors_per_cluster;
  return 0;
}

int select_drive(int drive) {
  if (drive < 1 || drive > 26) return -1;
  dos()->select_disk(drive - 1);
  return dos()->current_drive() == drive - 1 ? 0 : -1;
}

namespace {

// A name of at most 12 bytes, or with sets at most 12 counted characters.
bool valid_file_name(std::string_view name) {
  std::uint16_t name_length = 0;
  std::uint16_t extension_length = 0;
  std::uint8_t name_kind = 0;
  std::uint8_t extension_kind = 0;
  int sets = measure_pattern(name, &name_length, &name_kind, &extension_length, &extension_kind);
  if (sets < 0) return false;
  if (sets == 0) return name.size() <= 12;
  return name_length + extension_length <= 12;
}

void append_name(std::string* out, std::string_view name) {
  if (!ends_with_single(*out, "\\")) *out += '\\';
  *out += name;
}

// Steps 5 on of resolving: the drive is current, rest follows its prefix.
int resolve_on_drive(std::string_view rest, const std::string& drive_prefix, std::string* result) {
  std::size_t last = last_single_of(rest, "\\/");
  if (last == std::string_view::npos) {
    if (enters_directory(std::string(rest))) return current_dir_text(result) ? 1 : STS_INVDIRECTORY;
    if (!current_dir_text(result)) return STS_INVDIRECTORY;
    if (!valid_file_name(rest)) return STS_INVFILE;
    append_name(result, rest);
    return 2;
  }
  if (last == 0) {
    *result = drive_prefix + "\\";
    if (rest.size() == 1) return 1;
    *result += rest.substr(1);
    if (result->size() <= PATH_WORK_MAX && enters_directory(*result))
      return current_dir_text(result) ? 1 : STS_INVDIRECTORY;
    return 2;
  }
  if (!enters_directory(std::string(rest.substr(0, last)))) return STS_INVDIRECTORY;
  if (!current_dir_text(result)) return STS_INVDIRECTORY;
  std::string_view name = rest.substr(last + 1);
  if (name.empty()) return 1;
  if (!valid_file_name(name)) return STS_INVFILE;
  append_name(result, name);
  if (result->size() <= PATH_WORK_MAX && enters_directory(*result))
    return current_dir_text(result) ? 1 : STS_INVDIRECTORY;
  return 2;
}

}  // namespace

int resolve_dir_spec(std::string* out, std::string* spec) {
  // Case folding touches the ASCII letters only: the second byte of a
  // double-byte character may be a lower-case letter and is kept.
  *spec = sjis_upper(*spec);
  const std::string copy(*spec);
  if (copy.empty()) return 1;
  if (copy.size() > PATH_WORK_MAX) return STS_INVDIRECTORY;
  const char* start_text = drive_current_dir(0);
  if (start_text == nullptr) return STS_INVDRIVE;
  const std::string start(start_text);

  std::string_view rest = copy;
  if (has_drive(copy)) {
    if (select_drive(drive_of_letter(copy[0])) != 0) {
      change_dir_drive(start);
      return STS_INVDRIVE;
    }
    rest.remove_prefix(2);
  }
  std::string result;
  int status = 0;
  if (rest.empty()) {
    status = current_dir_text(&result) ? 1 : STS_INVDRIVE;
    change_dir_drive(start);
  } else {
    const char* place_text = drive_current_dir(0);
    if (place_text == nullptr) {
      change_dir_drive(start);
      return STS_INVDRIVE;
    }
    const std::string place(place_text);
    status = resolve_on_drive(rest, place.substr(0, 2), &result);
    change_dir_drive(place);
    change_dir_drive(start);
  }
  if ((status == 1 || status == 2) && result.size() > PATH_WORK_MAX) status = STS_INVFILE;
  if (status == 1 || status == 2) *out = result;
  return status;
}

}  // namespace koldar
