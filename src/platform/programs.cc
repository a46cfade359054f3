// Starting programs on the host. Nothing here ever goes through a shell:
// the words a DOS program builds reach the started program one argument
// each, whatever characters ($, `, &, ...) they hold.
#include "platform/programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/program_support.h"
#include "platform/sjis.h"

extern char** environ;

namespace koldar {

namespace {

constexpr const char* CANDIDATE_EXTENSIONS[] = {".COM", ".EXE", ".BAT"};
constexpr const char* INTERPRETER_NAME = "command";
constexpr const char* DOS_RUNNER_NAME = "dosrun";
constexpr const char* DOSBOX_NAME = "dosbox";
constexpr const char* SANDBOX_NAME = "bwrap";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Offset of the last component: after the last single-byte "\", "/" or ":".
std::size_t last_component_start(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); i += sjis_char_length(path, i))
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') start = i + 1;
  return start;
}

bool has_extension(std::string_view name) {
  return name.substr(last_component_start(name)).find('.') != std::string_view::npos;
}

bool names_dos_path(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') return true;
  return last_component_start(name) != 0;
}

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

std::string host_text(std::string_view sjis) {
  if (console_raw_sjis()) return std::string(sjis);
  std::string utf8;
  sjis_to_utf8(sjis, &utf8);
  return utf8;
}

std::string host_file_name(std::string_view sjis) {
  const char* names = std::getenv("VENTIS_HOSTNAMES");
  if (names != nullptr && std::strcmp(names, "sjis") == 0) return std::string(sjis);
  std::string utf8;
  sjis_to_utf8(sjis, &utf8);
  return utf8;
}

std::string upper_extension(const std::string& host_path) {
  std::size_t slash = host_path.find_last_of('/');
  std::string base = host_path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string extension = base.substr(dot);
  for (char& c : extension) c = ascii_upper(c);
  return extension;
}

bool classify_file(const std::string& host_path, const struct stat& st, ProgramKind* kind);

bool host_under(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

std::string canonical_host(const std::string& path);

// The host layer's layout mark when a search directory (or a program in
// it) looked at under it may be taken as it was: within a batch, for a
// path on no drive, where nothing the layer writes can reach it. 0 when
// it must be looked at. Two layers never share a mark; the drive roots of
// the layer at hand are found once.
std::uint64_t trusting_mark(const std::string& host_path) {
  Dos* layer = dos();
  if (layer == nullptr) return 0;
  const std::uint64_t mark = layer->layout_mark();
  if (mark == 0) return 0;
  static std::uint64_t roots_layer = 0;
  static std::vector<std::string> roots;
  static bool roots_known = false;
  // The mark's top bits name the layer (see the layer's first mark).
  if (!roots_known || roots_layer != mark >> 40) {
    roots.clear();
    roots_known = true;
    roots_layer = mark >> 40;
    for (int drive = 0; drive < 26; ++drive) {
      if (!layer->drive_valid(drive)) continue;
      std::string root;
      const std::string name = std::string(1, static_cast<char>('A' + drive)) + ":\\";
      if (layer->host_path(name.c_str(), &root) != DOSERR_NONE) {
        roots_known = false;  // a root not known: nothing is trusted
        return 0;
      }
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      roots.push_back(canonical_host(root));
    }
  }
  for (const std::string& root : roots)
    if (host_under(host_path, root)) return 0;
  return mark;
}

// The kind of the regular file at host_path; false when it is nothing that
// can be started. A file unchanged since it was last looked at (same
// inode, size, mode and times) keeps its kind: a run asks for the same
// expander for every archive; under the same trusting mark it is not
// looked at again. *device and *inode tell the file's identity.
bool classify(const std::string& host_path, ProgramKind* kind, dev_t* device = nullptr, ino_t* inode = nullptr) {
  struct Seen {
    dev_t device;
    ino_t inode;
    off_t size;
    mode_t mode;
    timespec modified, changed;
    bool startable;
    ProgramKind kind;
    std::uint64_t mark;
  };
  static std::unordered_map<std::string, Seen> seen;
  auto found = seen.find(host_path);
  const std::uint64_t mark = trusting_mark(host_path);
  auto answer = [&](const Seen& known) {
    if (known.startable) *kind = known.kind;
    if (device != nullptr) *device = known.device;
    if (inode != nullptr) *inode = known.inode;
    return known.startable;
  };
  if (found != seen.end() && mark != 0 && found->second.mark == mark) return answer(found->second);
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  if (found != seen.end() && found->second.device == st.st_dev && found->second.inode == st.st_ino &&
      found->second.size == st.st_size && found->second.mode == st.st_mode &&
      same(found->second.modified, st.st_mtim) && same(found->second.changed, st.st_ctim)) {
    found->second.mark = mark;
    return answer(found->second);
  }
  ProgramKind result = PROGRAM_HOST;
  const bool startable = classify_file(host_path, st, &result);
  const Seen now_seen{st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_mtim, st.st_ctim, startable, result, 0};
  // A file changed within the last moments may change again in the same
  // tick of its time stamps; it is looked at again next time.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - st.st_mtim.tv_sec >= 2 && now.tv_sec - st.st_ctim.tv_sec >= 2) {
    Seen& kept = seen[host_path];
    kept = now_seen;
    kept.mark = mark;
  } else {
    seen.erase(host_path);
  }
  return answer(now_seen);
}

bool classify_file(const std::string& host_path, const struct stat& st, ProgramKind* kind) {
  (void)st;
  std::string extension = upper_extension(host_path);
  if (extension == ".BAT") {
    *kind = PROGRAM_BATCH;
    return true;
  }
  char header[4] = {};
  ssize_t got = 0;
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    got = ::read(fd, header, sizeof header);
    ::close(fd);
  }
  bool mz = got >= 2 && header[0] == 'M' && header[1] == 'Z';
  bool host_format = (got >= 2 && header[0] == '#' && header[1] == '!') ||
                     (got >= 4 && std::memcmp(header, "\x7F" "ELF", 4) == 0);
  if (mz || (extension == ".COM" && !host_format)) {
    *kind = PROGRAM_DOS;
    return true;
  }
  if (access(host_path.c_str(), X_OK) != 0) return false;
  *kind = PROGRAM_HOST;
  return true;
}

std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = ascii_upper(c);
  return key;
}

// The names of one search directory by their folded form, read once and
// kept while the directory is unchanged: a run starts a program for every
// archive, and the host's program directories hold thousands of entries.
struct DirectoryIndex {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  std::uint64_t mark = 0;  // the trusting mark it was last found unchanged under
  std::unordered_map<std::string, std::vector<std::string>> by_folded;  // each list in byte order
};

const DirectoryIndex* directory_index(const std::string& directory) {
  static std::unordered_map<std::string, DirectoryIndex> indexes;
  auto found = indexes.find(directory);
  const std::uint64_t mark = trusting_mark(directory);
  if (found != indexes.end() && mark != 0 && found->second.mark == mark) return &found->second;
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto same_time = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  if (found != indexes.end() && found->second.device == st.st_dev && found->second.inode == st.st_ino &&
      same_time(found->second.modified, st.st_mtim) && same_time(found->second.changed, st.st_ctim)) {
    found->second.mark = mark;
    return &found->second;
  }
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return nullptr;
  DirectoryIndex index;
  index.device = st.st_dev;
  index.inode = st.st_ino;
  index.modified = st.st_mtim;
  index.changed = st.st_ctim;
  while (dirent* entry = readdir(dir)) index.by_folded[folded(entry->d_name)].emplace_back(entry->d_name);
  closedir(dir);
  for (auto& [key, names] : index.by_folded) std::sort(names.begin(), names.end());
  // A directory changed within the last moments may change again in the
  // same tick of its time stamp; it is read again next time.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - st.st_mtim.tv_sec < 2 || now.tv_sec - st.st_ctim.tv_sec < 2) {
    static DirectoryIndex fresh;
    fresh = std::move(index);
    indexes.erase(directory);
    return &fresh;
  }
  DirectoryIndex& kept = indexes[directory];
  kept = std::move(index);
  kept.mark = mark;
  return &kept;
}

// The entry of a host directory whose name matches, letters folded; an
// exact match wins, else the first in byte order, so the choice never
// depends on the order readdir happens to give.
bool match_in_directory(const std::string& directory, const std::string& name, std::string* host_path) {
  const DirectoryIndex* index = directory_index(directory);
  if (index == nullptr) return false;
  auto entry = index->by_folded.find(folded(name));
  if (entry == index->by_folded.end() || entry->second.empty()) return false;
  const std::vector<std::string>& names = entry->second;
  const bool exact = std::binary_search(names.begin(), names.end(), name);
  *host_path = directory + (directory.back() == '/' ? "" : "/") + (exact ? name : names.front());
  return true;
}

std::vector<std::string> candidates_of(std::string_view name) {
  std::vector<std::string> candidates{std::string(name)};
  if (!has_extension(name))
    for (const char* extension : CANDIDATE_EXTENSIONS) candidates.push_back(std::string(name) + extension);
  return candidates;
}

std::string canonical_host(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// The same for the directories a search goes through (the adapters
// directory, the entries of PATH), taken once per process: a run searches
// for a program for every archive. A relative path is taken from the
// directory the process started in, even when it does not exist (yet).
const std::string& canonical_search_dir(const std::string& path) {
  static std::unordered_map<std::string, std::string> known;
  auto found = known.find(path);
  if (found != known.end()) return found->second;
  std::string canonical = canonical_host(path);
  if (canonical.empty() || canonical[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) canonical = std::string(cwd) + (cwd[1] == '\0' ? "" : "/") + canonical;
  }
  return known.emplace(path, canonical).first->second;
}

// The directories of PATH, in order, as every search of ours takes them:
// an empty entry would mean the current directory, where the archives
// being expanded lie, and is never searched; a relative entry is taken
// from the directory the run started in, not from the one a program
// starts in, where it would name something else.
std::vector<std::string> path_directories() {
  std::vector<std::string> directories;
  const char* path = std::getenv("PATH");
  std::string_view list = path != nullptr ? path : "";
  while (!list.empty()) {
    std::size_t colon = list.find(':');
    if (colon != 0) directories.push_back(canonical_search_dir(std::string(list.substr(0, colon))));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  return directories;
}

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

bool dos_current_host_dir(std::string* host) {
  char current[65] = {};
  if (dos()->get_current_dir(0, current) != DOSERR_NONE) return false;
  std::string path = std::string(1, static_cast<char>('A' + dos()->current_drive())) + ":\\" + current;
  return dos()->host_path(path.c_str(), host) == DOSERR_NONE;
}

int spawn_and_wait(const std::vector<std::string>& argv, const std::string& host_cwd, char** environment = environ) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  // The program writes to the terminal as it likes: our status line goes
  // first, so that nothing it prints lands on it.
  console_status_erase();
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  int prepared = posix_spawn_file_actions_addchdir_np(&actions, host_cwd.c_str());
  pid_t pid = 0;
  int spawned =
      prepared == 0 ? posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environment) : prepared;
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // Ctrl-C reaches the child too (same process group); our handler only
  // sets the flag, and the wait goes on until the child has ended.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // What the program did to the drives is seen from here on.
  if (dos() != nullptr) dos()->changed_elsewhere();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The project's own DOSBox runner, when it, dosbox and the sandbox DOSBox
// runs in (bwrap, unless VENTIS_DOSRUN_SANDBOX=none) are all installed.
StartFailure find_dos_runner(std::string* runner) {
  std::string tool;
  if (!find_host_executable(DOSBOX_NAME, &tool)) return START_NO_DOSRUN;
  std::string adapters = adapters_dir();
  if (adapters.empty()) return START_NO_DOSRUN;
  *runner = adapters + "/" + DOS_RUNNER_NAME;
  struct stat st;
  if (stat(runner->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(runner->c_str(), X_OK) != 0)
    return START_NO_DOSRUN;
  const char* sandbox = std::getenv("VENTIS_DOSRUN_SANDBOX");
  if ((sandbox == nullptr || std::strcmp(sandbox, "none") != 0) && !find_host_executable(SANDBOX_NAME, &tool))
    return START_NO_SANDBOX;
  return START_OK;
}

// The environment of a program of our own (the interpreter, the runner):
// ours, with PATH in the absolute form we search, so a relative entry means
// for it what it meant at our start, not something in the directory it
// starts in; and, when drive_map is given, that VENTIS_DRIVES.
std::vector<std::string> own_program_environment(const std::string* drive_map) {
  std::string path;
  for (const std::string& directory : path_directories()) path += (path.empty() ? "" : ":") + directory;
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if ((drive_map == nullptr || std::strncmp(*entry, "VENTIS_DRIVES=", 14) != 0) && std::strncmp(*entry, "PATH=", 5) != 0)
      environment.emplace_back(*entry);
  if (drive_map != nullptr) environment.push_back("VENTIS_DRIVES=" + *drive_map);
  environment.push_back("PATH=" + path);
  return environment;
}

// The runner is a DOS program in spirit: it gets the DOS current directory,
// the program's host path and the words unchanged. The drive map it is
// given holds every drive's absolute root, so a relative VENTIS_DRIVES
// entry means for it what it meant at our start.
bool dos_runner_invocation(const std::string& runner, const std::string& program, const std::vector<std::string>& words,
                           std::vector<std::string>* argv, std::vector<std::string>* environment) {
  char current[65] = {};
  if (dos()->get_current_dir(0, current) != DOSERR_NONE) return false;
  std::string directory = std::string(1, static_cast<char>('A' + dos()->current_drive())) + ":\\" + current;
  *argv = {runner, host_text(directory), program};
  for (std::size_t i = 1; i < words.size(); ++i) argv->push_back(host_text(words[i]));
  std::string map;
  for (int drive = 0; drive < 26; ++drive) {
    if (!dos()->drive_valid(drive)) continue;
    std::string root;
    const char letter = static_cast<char>('A' + drive);
    if (dos()->host_path((std::string(1, letter) + ":\\").c_str(), &root) != DOSERR_NONE) return false;
    if (root.find_first_of(";,") != std::string::npos) return false;  // no map could say it
    map += (map.empty() ? "" : ";") + std::string(1, letter) + "=" + root;
  }
  *environment = own_program_environment(&map);
  return true;
}

int fail(StartFailure reason, StartFailure* failure) {
  if (failure != nullptr) *failure = reason;
  return -1;
}

// <directory of the running executable>/../libexec/ventis, or that
// directory itself when the executable lives there.
std::string find_installed_adapters_dir();

// The executable does not move while it runs: found once.
std::string installed_adapters_dir() {
  static const std::string directory = find_installed_adapters_dir();
  return directory;
}

std::string find_installed_adapters_dir() {
  char exe[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return "";
  std::string path(exe, static_cast<std::size_t>(length));
  std::size_t slash = path.find_last_of('/');
  std::string directory = slash == 0 ? "" : path.substr(0, slash);
  // The interpreter itself lives among the adapters.
  constexpr std::string_view OWN = "/libexec/ventis";
  if (directory.size() >= OWN.size() && directory.compare(directory.size() - OWN.size(), OWN.size(), OWN) == 0)
    return directory;
  return canonical_host(directory + "/../libexec/ventis");
}

}  // namespace

std::string adapters_dir() {
  const char* configured = std::getenv("VENTIS_ADAPTERS");
  if (configured != nullptr && *configured != '\0') return canonical_search_dir(configured);
  return installed_adapters_dir();
}

bool own_program_name(const ProgramLocation& found, std::string_view executable, std::string* name) {
  if (found.kind != PROGRAM_HOST) return false;
  // The installed program is looked at once: a run asks for every archive.
  struct Identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
  };
  static std::unordered_map<std::string, Identity> identities;
  auto [entry, added] = identities.try_emplace(std::string(executable));
  if (added) {
    std::string directory = installed_adapters_dir();
    struct stat st;
    if (!directory.empty() && stat((directory + "/" + std::string(executable)).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      entry->second = Identity{true, st.st_dev, st.st_ino};
  }
  if (!entry->second.known) return false;
  // The search that found it saw the file: it is not looked at again.
  struct stat st{};
  if (found.identified) {
    st.st_dev = found.device;
    st.st_ino = found.inode;
  } else if (stat(found.host_path.c_str(), &st) != 0) {
    return false;
  }
  if (st.st_dev != entry->second.device || st.st_ino != entry->second.inode) return false;
  *name = found.host_path.substr(found.host_path.find_last_of('/') + 1);
  return true;
}

bool find_host_executable(const std::string& name, std::string* host_path) {
  if (name.find('/') != std::string::npos) {
    *host_path = canonical_host(name);
    return access(host_path->c_str(), X_OK) == 0;
  }
  for (const std::string& directory : path_directories()) {
    std::string candidate = directory + (directory.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      *host_path = candidate;
      return true;
    }
  }
  return false;
}

bool find_program(std::string_view name, ProgramLocation* found) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (names_dos_path(name)) {
    for (const std::string& candidate : candidates_of(name)) {
      std::string host;
      if (dos()->host_path(candidate.c_str(), &host) != DOSERR_NONE) continue;
      if (classify(host, &found->kind, &found->device, &found->inode)) {
        found->host_path = host;
        found->identified = true;
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> directories;
  std::string adapters = adapters_dir();
  if (!adapters.empty()) directories.push_back(adapters);
  for (const std::string& directory : path_directories()) directories.push_back(directory);
  std::vector<std::string> candidates = candidates_of(name);
  for (std::size_t d = 0; d < directories.size(); ++d) {
    for (const std::string& candidate : candidates) {
      std::string host;
      if (!match_in_directory(directories[d], host_file_name(candidate), &host)) continue;
      ProgramKind kind;
      dev_t device = 0;
      ino_t inode = 0;
      if (!classify(host, &kind, &device, &inode)) continue;
      std::string base = host.substr(host.find_last_of('/') + 1);
      if (d == 0 && !adapters.empty() && kind == PROGRAM_HOST && base == INTERPRETER_NAME) kind = PROGRAM_INTERPRETER;
      found->host_path = host;
      found->kind = kind;
      found->identified = true;
      found->device = device;
      found->inode = inode;
      return true;
    }
  }
  return false;
}

bool host_argument(std::string_view word, std::string* host) {
  bool drive_path = word.size() >= 2 && word[1] == ':' &&
                    ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z')) &&
                    dos()->drive_valid(ascii_upper(word[0]) - 'A');
  if (!drive_path && (word.empty() || word[0] != '\\')) {
    *host = host_text(word);
    return true;
  }
  if (word.find('\0') != std::string_view::npos) return false;
  if (dos()->host_path(std::string(word).c_str(), host) != DOSERR_NONE) return false;
  if (sjis_ends_with_any(word, "\\") && (host->empty() || host->back() != '/')) host->push_back('/');
  return true;
}

int start_program(const std::vector<std::string>& words, StartFailure* failure) {
  if (failure != nullptr) *failure = START_OK;
  if (words.empty()) return fail(START_NOT_FOUND, failure);
  ProgramLocation program;
  if (!find_program(words[0], &program)) return fail(START_NOT_FOUND, failure);
  std::vector<std::string> argv;
  std::vector<std::string> own_environment;  // our own programs', else the unchanged one
  bool own_runner = false;
  switch (program.kind) {
    case PROGRAM_HOST:
      argv.push_back(program.host_path);
      break;
    case PROGRAM_INTERPRETER:
      argv.push_back(program.host_path);
      for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(host_text(words[i]));
      own_environment = own_program_environment(nullptr);
      break;
    case PROGRAM_BATCH: {
      ProgramLocation interpreter;
      if (!find_program(INTERPRETER_NAME, &interpreter) || interpreter.kind != PROGRAM_INTERPRETER)
        return fail(START_NOT_FOUND, failure);
      argv = {interpreter.host_path, "/c"};
      for (const std::string& word : words) argv.push_back(host_text(word));
      own_environment = own_program_environment(nullptr);
      break;
    }
    case PROGRAM_DOS: {
      const char* runner = std::getenv("VENTIS_DOSRUN");
      std::vector<std::string> runner_words = split_blanks(runner != nullptr ? runner : "");
      if (runner_words.empty()) {  // unset or blank: our own runner
        std::string own;
        const StartFailure missing = find_dos_runner(&own);
        if (missing != START_OK) return fail(missing, failure);
        if (!dos_runner_invocation(own, program.host_path, words, &argv, &own_environment))
          return fail(START_SPAWN_FAILED, failure);
        own_runner = true;
        break;
      }
      if (runner_words.size() == 1 && runner_words[0] == "none") return fail(START_NO_DOSRUN, failure);
      std::string runner_path;
      if (!find_host_executable(runner_words[0], &runner_path)) return fail(START_NO_DOSRUN, failure);
      runner_words[0] = runner_path;
      argv = runner_words;
      argv.push_back(program.host_path);
      break;
    }
  }
  if (program.kind == PROGRAM_HOST || (program.kind == PROGRAM_DOS && !own_runner)) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string argument;
      if (!host_argument(words[i], &argument)) return fail(START_BAD_ARGUMENT, failure);
      argv.push_back(argument);
    }
  }
  std::string host_cwd;
  if (!dos_current_host_dir(&host_cwd)) return fail(START_SPAWN_FAILED, failure);
  int code;
  if (own_environment.empty()) {
    code = spawn_and_wait(argv, host_cwd);
  } else {
    std::vector<char*> pointers;
    for (std::string& entry : own_environment) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    code = spawn_and_wait(argv, host_cwd, pointers.data());
  }
  if (code < 0) return fail(START_SPAWN_FAILED, failure);
  return code;
}

bool read_program_text(const ProgramLocation& program, std::string* text) {
  return read_host_file(program.host_path, true, text);
}

bool redirect_standard(std::string_view dos_path, RedirectMode mode, StandardRedirect* undo) {
  if (dos_path.find('\0') != std::string_view::npos) return false;
  std::string_view base = dos_path.substr(last_component_start(dos_path));
  std::string_view stem = base.substr(0, base.find('.'));
  int fd = -1;
  if (equal_folded(stem, "NUL")) {
    fd = ::open("/dev/null", (mode == REDIRECT_INPUT ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  } else if (mode == REDIRECT_INPUT) {
    std::string host;
    if (dos()->host_path(std::string(dos_path).c_str(), &host) != DOSERR_NONE) return false;
    fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    // Output is written as every other file is, through the host layer,
    // which never writes through a link or outside its drive.
    const std::string path(dos_path);
    int handle = -1;
    int error;
    if (mode == REDIRECT_APPEND) {
      error = dos()->open(path.c_str(), DOS_OPEN_WRITE, &handle);
      if (error == DOSERR_FILE_NOT_FOUND) error = dos()->create_new(path.c_str(), 0, &handle);
    } else {
      error = dos()->create(path.c_str(), 0, &handle);
    }
    if (error != DOSERR_NONE) return false;
    if (dos()->release_handle(handle, &fd) != DOSERR_NONE) {
      dos()->close(handle);
      return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | (mode == REDIRECT_APPEND ? O_APPEND : 0)) != 0) {
      ::close(fd);
      return false;
    }
  }
  int stream = mode == REDIRECT_INPUT ? STDIN_FILENO : STDOUT_FILENO;
  int saved = fcntl(stream, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || dup2(fd, stream) < 0) {
    if (saved >= 0) ::close(saved);
    ::close(fd);
    return false;
  }
  ::close(fd);
  undo->stream = stream;
  undo->saved = saved;
  return true;
}

void restore_standard(StandardRedirect* undo) {
  if (undo->stream < 0) return;
  dup2(undo->saved, undo->stream);
  ::close(undo->saved);
  undo->stream = -1;
  undo->saved = -1;
}

}  // namespace koldar
