// Building the host layer from the environment: the drive map, the name
// options, the program's own DOS path; and the DOS time stamp conversion.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

std::string absolute_from(std::string_view path, const std::string& base) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  if (base.empty() || base.back() == '/') return base + std::string(path);
  return base + "/" + std::string(path);
}

bool parse_byte_count(std::string_view text, std::uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

// The used counts of the drives' quotas, one set for this program and
// every program of ours it starts (expanders through VENTIS_ADAPTERS, the
// converter, the interpreter and what they start), as for the threads of
// one: a free=N drive is one disk of N free bytes to all of them. The
// counts live in a sealed memory file that the programs started inherit,
// its descriptor named to them by VENTIS_QUOTA_FD, and behind them the
// mark of the drive map they count for: a program given another map (by a
// rule's own VENTIS_DRIVES) counts on its own, as does one whose
// descriptor of that number is no sealed memory file of that size. Null
// when no memory file can be made: the layer then counts on its own.
//
//   +0     26 x int64   used counts, A: .. Z:
//   +208   uint64       FNV-1a of the drive map's text
constexpr std::size_t QUOTA_COUNTS = 26;
constexpr std::size_t QUOTA_BLOCK_SIZE = (QUOTA_COUNTS + 1) * sizeof(std::int64_t);
constexpr int QUOTA_SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

std::uint64_t map_mark(std::string_view map) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : map) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

std::int64_t* map_quota_block(int fd) {
  void* block = mmap(nullptr, QUOTA_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return block == MAP_FAILED ? nullptr : static_cast<std::int64_t*>(block);
}

std::int64_t* inherited_quota_counts(std::uint64_t mark) {
  const char* inherited = std::getenv("VENTIS_QUOTA_FD");
  if (inherited == nullptr || *inherited < '0' || *inherited > '9' || std::strlen(inherited) >= 10) return nullptr;
  const int fd = std::atoi(inherited);
  struct stat st;
  if (fcntl(fd, F_GET_SEALS) != QUOTA_SEALS || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) != QUOTA_BLOCK_SIZE)
    return nullptr;
  std::int64_t* block = map_quota_block(fd);
  if (block == nullptr) return nullptr;
  std::uint64_t found;
  std::memcpy(&found, block + QUOTA_COUNTS, sizeof found);
  if (found == mark) return block;
  munmap(block, QUOTA_BLOCK_SIZE);
  return nullptr;
}

std::int64_t* shared_quota_counts(std::string_view drive_map) {
  const std::uint64_t mark = map_mark(drive_map);
  if (std::int64_t* counts = inherited_quota_counts(mark)) return counts;
  const int made = memfd_create("ventis-quota", MFD_ALLOW_SEALING);
  if (made < 0) return nullptr;
  // Above the standard streams, which a program started may have replaced.
  const int fd = fcntl(made, F_DUPFD, 3);
  ::close(made);
  if (fd < 0) return nullptr;
  std::int64_t* block = nullptr;
  if (ftruncate(fd, QUOTA_BLOCK_SIZE) == 0 && fcntl(fd, F_ADD_SEALS, QUOTA_SEALS) == 0) block = map_quota_block(fd);
  if (block == nullptr) {
    ::close(fd);
    return nullptr;
  }
  std::memcpy(block + QUOTA_COUNTS, &mark, sizeof mark);
  setenv("VENTIS_QUOTA_FD", std::to_string(fd).c_str(), 1);
  return block;
}

std::string host_cwd_now() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

}  // namespace

bool parse_drive_map(std::string_view text, const std::string& host_cwd, std::vector<DriveMapping>* drives,
                     std::string* error) {
  drives->clear();
  bool seen[26] = {};
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;  // "C=.;" and ";;" are harmless
    std::string quoted(1, '"');
    quoted.append(entry);
    quoted.push_back('"');
    char letter = entry.size() >= 2 && entry[1] == '=' ? ascii_upper(entry[0]) : 0;
    if (letter < 'A' || letter > 'Z') {
      *error = "VENTIS_DRIVES: " + quoted + " is not LETTER=DIRECTORY";
      return false;
    }
    int drive = letter - 'A';
    if (seen[drive]) {
      *error = std::string("VENTIS_DRIVES: drive ") + letter + ": is mapped twice";
      return false;
    }
    seen[drive] = true;
    std::string_view rest = entry.substr(2);
    std::size_t comma = rest.find(',');
    std::string_view directory = rest.substr(0, comma);
    DriveMapping mapping;
    mapping.drive = drive;
    while (comma != std::string_view::npos) {
      rest = rest.substr(comma + 1);
      comma = rest.find(',');
      std::string_view option = rest.substr(0, comma);
      std::uint64_t limit;
      if (option.substr(0, 5) == "free=" && parse_byte_count(option.substr(5), &limit)) {
        mapping.free_limit = limit;
      } else {
        *error = "VENTIS_DRIVES: " + quoted + ": unknown option \"" + std::string(option) +
                 "\" (only free=BYTES is known)";
        return false;
      }
    }
    if (directory.empty()) {
      *error = "VENTIS_DRIVES: " + quoted + " names no directory";
      return false;
    }
    std::string host = absolute_from(directory, host_cwd);
    char resolved[PATH_MAX];
    struct stat st;
    if (host.size() >= PATH_MAX || realpath(host.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      *error = "VENTIS_DRIVES: " + quoted + ": " + host + " is not a directory";
      return false;
    }
    mapping.host_root = resolved;
    drives->push_back(std::move(mapping));
  }
  if (drives->empty()) {
    *error = "VENTIS_DRIVES: \"" + std::string(text) + "\" maps no drive";
    return false;
  }
  return true;
}

bool format_drive_map(const std::vector<DriveMapping>& drives, std::string* text) {
  std::string out;
  for (const DriveMapping& mapping : drives) {
    if (mapping.host_root.find_first_of(";,") != std::string::npos) return false;
    if (!out.empty()) out += ';';
    out += static_cast<char>('A' + mapping.drive);
    out += '=';
    out += mapping.host_root;
    if (mapping.free_limit) out += ",free=" + std::to_string(*mapping.free_limit);
  }
  *text = out;
  return true;
}

bool new_names_upper_from_environment() {
  const char* newnames = std::getenv("VENTIS_NEWNAMES");
  return newnames != nullptr && std::strcmp(newnames, "upper") == 0;
}

bool dos_init_from_environment(const char* argv0, std::string* dos_argv0, std::string* error) {
  console_init_from_environment();
  static std::unique_ptr<Dos> instance;
  PosixDosOptions options;
  options.host_cwd = host_cwd_now();
  const char* map = std::getenv("VENTIS_DRIVES");
  if (!parse_drive_map(map != nullptr ? map : "C=.", options.host_cwd, &options.drives, error)) return false;
  // A relative root (the default C=. too) means the host directory of our
  // start; the programs we start run elsewhere and must read the same map.
  std::string absolute_map;
  const bool formatted = format_drive_map(options.drives, &absolute_map);
  if (formatted) setenv("VENTIS_DRIVES", absolute_map.c_str(), 1);
  if (formatted && std::any_of(options.drives.begin(), options.drives.end(),
                               [](const DriveMapping& mapping) { return mapping.free_limit.has_value(); }))
    options.quota_used = shared_quota_counts(absolute_map);
  const char* names = std::getenv("VENTIS_HOSTNAMES");
  options.host_names_sjis = names != nullptr && std::strcmp(names, "sjis") == 0;
  options.new_names_upper = new_names_upper_from_environment();

  // The program's own directory must be visible: on a mapped drive when it
  // lies on one, else on Z: or the last free letter.
  char exe[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string exe_path;
  if (length > 0) {
    exe_path.assign(exe, static_cast<std::size_t>(length));
  } else if (argv0 != nullptr) {
    char resolved[PATH_MAX];
    if (realpath(argv0, resolved) != nullptr) exe_path = resolved;
  }
  std::size_t slash = exe_path.find_last_of('/');
  std::string base = exe_path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string exe_dir(slash == std::string::npos || slash == 0 ? std::string_view("/")
                                                              : std::string_view(exe_path).substr(0, slash));

  auto under = [](const std::string& path, const std::string& root) {
    return root == "/" || path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                           path[root.size()] == '/');
  };
  bool visible = false;
  bool used[26] = {};
  for (const DriveMapping& mapping : options.drives) {
    used[mapping.drive] = true;
    if (!exe_path.empty() && under(exe_path, mapping.host_root)) visible = true;
  }
  std::string dos_path;
  if (visible) {
    // On a mapped drive, but perhaps too deep for a DOS path: then the
    // program's directory gets a drive of its own all the same.
    visible = new_posix_dos(options)->dos_path_of_host(exe_path, &dos_path);
  }
  if (!visible && !exe_path.empty()) {
    for (int drive = 25; drive >= 0; --drive) {
      if (!used[drive]) {
        DriveMapping mapping;
        mapping.drive = drive;
        mapping.host_root = exe_dir;
        options.drives.push_back(mapping);
        break;
      }
    }
  }
  instance = new_posix_dos(options);
  set_dos(instance.get());
  std::string sjis_base;
  utf8_to_sjis(base, &sjis_base);
  if (!exe_path.empty() && instance->dos_path_of_host(exe_path, &dos_path))
    *dos_argv0 = dos_path;
  else
    *dos_argv0 = sjis_upper(sjis_base);
  return true;
}

void host_time_to_dos(std::int64_t seconds_since_epoch, std::uint16_t* time, std::uint16_t* date) {
  // Files of one directory mostly share a few stamps; the time zone
  // conversion is the dear part of a listing entry, so the last one is kept,
  // one per thread (decoders read the stamps of their archives on several).
  thread_local std::int64_t last_seconds = INT64_MIN;
  thread_local std::uint16_t last_time = 0, last_date = 0;
  if (seconds_since_epoch == last_seconds) {
    *time = last_time;
    *date = last_date;
    return;
  }
  std::time_t when = static_cast<std::time_t>(seconds_since_epoch);
  std::tm local{};
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (localtime_r(&when, &local) != nullptr) {
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
  }
  if (year < 1980) {
    year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  } else if (year > 2107) {
    year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
  }
  if (second > 59) second = 59;  // a leap second
  *time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  *date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  last_seconds = seconds_since_epoch;
  last_time = *time;
  last_date = *date;
}

bool dos_stamp_is_date(std::uint16_t time, std::uint16_t date) {
  const unsigned month = (date >> 5) & 0x0F, day = date & 0x1F;
  const unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, half_seconds = time & 0x1F;
  return month >= 1 && month <= 12 && day >= 1 && hour <= 23 && minute <= 59 && half_seconds <= 29;
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar; a
// month or day out of its range counts on, as mktime normalizes it.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year += (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  if (month <= 0) {
    month += 12;
    --year;
  }
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The host time zone's offset from UTC at a moment. localtime_r reads the
// zone's rules once and keeps them (mktime looks at /etc/localtime again
// at every call).
std::int64_t zone_offset_at(std::int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  return localtime_r(&when, &local) != nullptr ? local.tm_gmtoff : 0;
}

}  // namespace

std::int64_t dos_time_to_host(std::uint16_t time, std::uint16_t date) {
  const std::int64_t wall = days_from_civil(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F) * 86400 +
                            (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
  // The offsets in force around that wall-clock time; a moment whose
  // offset is the one it was computed with shows that time. Of two (the
  // hour a clock goes back) the earlier is taken; none (the hour a clock
  // skips) is read with the offset in force before the change, as mktime
  // does: 02:30 in the skipped hour is 03:30.
  const std::int64_t before = zone_offset_at(wall - 86400);
  std::int64_t best = INT64_MAX;
  for (std::int64_t offset : {before, zone_offset_at(wall), zone_offset_at(wall + 86400)}) {
    const std::int64_t moment = wall - offset;
    if (zone_offset_at(moment) == offset) best = std::min(best, moment);
  }
  return best != INT64_MAX ? best : wall - before;
}

}  // namespace koldar
