// The bwrap command line of the sandbox, and what bwrap reports.
#include "dosrun/sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace koldar::dosrun {

namespace {

constexpr const char* ROOT_ENTRIES[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Read only, and only when the host has them: the dynamic linker's cache
// (DOSBox starts without it, more slowly) and the time zone, which DOSBox
// needs to give the program the local time and the file times it shows.
constexpr const char* OPTIONAL_FILES[] = {"/etc/ld.so.cache", "/etc/localtime"};

bool lies_within(const std::string& path, const std::string& directory) {
  if (directory == "/") return true;
  return path == directory || (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
                               path[directory.size()] == '/');
}

}  // namespace

bool parse_sandbox_mode(const char* text, SandboxMode* mode, std::string* why) {
  *mode = SANDBOX_BWRAP;
  if (text == nullptr || *text == '\0') return true;
  if (std::strcmp(text, "none") == 0) {
    *mode = SANDBOX_NONE;
    return true;
  }
  *why = std::string("VENTIS_DOSRUN_SANDBOX: \"") + text +
         "\" is not \"none\" (unset, MS-DOS programs run inside the bwrap sandbox)";
  return false;
}

std::vector<SystemEntry> host_system_entries() {
  std::vector<SystemEntry> entries;
  for (const char* path : ROOT_ENTRIES) {
    struct stat st;
    if (lstat(path, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t length = readlink(path, target, sizeof target - 1);
      if (length > 0) entries.push_back({path, std::string(target, static_cast<std::size_t>(length))});
    } else if (S_ISDIR(st.st_mode)) {
      entries.push_back({path, ""});
    }
  }
  return entries;
}

std::vector<std::string> sandbox_command(const SandboxPlan& plan, const std::vector<SystemEntry>& system,
                                         const std::vector<std::string>& command) {
  std::vector<std::string> argv = {plan.bwrap,    "--unshare-all", "--cap-drop",     "ALL",
                                   "--die-with-parent", "--new-session", "--as-pid-1"};
  if (plan.status_fd >= 0) {
    argv.push_back("--json-status-fd");
    argv.push_back(std::to_string(plan.status_fd));
  }
  // A drive that is the host's root holds everything already: the sandbox
  // then is the whole host, as the drive map says.
  const bool whole_host =
      std::find(plan.drive_roots.begin(), plan.drive_roots.end(), std::string("/")) != plan.drive_roots.end();
  if (!whole_host) {
    argv.insert(argv.end(), {"--ro-bind", "/usr", "/usr"});
    for (const SystemEntry& entry : system) {
      if (entry.link_target.empty())
        argv.insert(argv.end(), {"--ro-bind", entry.path, entry.path});
      else
        argv.insert(argv.end(), {"--symlink", entry.link_target, entry.path});
    }
    for (const char* file : OPTIONAL_FILES) argv.insert(argv.end(), {"--ro-bind-try", file, file});
  }
  // What is needed read-only and lies on no drive; on a drive it comes
  // with the drive, writable as the drive is.
  for (const std::string& path : plan.read_only) {
    bool on_drive = false;
    for (const std::string& root : plan.drive_roots) on_drive = on_drive || lies_within(path, root);
    if (!on_drive && !lies_within(path, "/usr")) argv.insert(argv.end(), {"--ro-bind", path, path});
  }
  // Outer drives before the drives inside them, so each is bound whole.
  std::vector<std::string> roots = plan.drive_roots;
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  for (const std::string& root : roots) argv.insert(argv.end(), {"--bind", root, root});
  argv.insert(argv.end(), {"--bind", plan.private_dir, plan.private_dir});
  if (!whole_host) argv.insert(argv.end(), {"--remount-ro", "/"});
  argv.insert(argv.end(), {"--chdir", plan.working_dir, "--"});
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

int reported_child_pid(std::string_view status) {
  constexpr std::string_view KEY = "\"child-pid\":";
  std::size_t at = status.find(KEY);
  if (at == std::string_view::npos) return -1;
  std::size_t i = at + KEY.size();
  while (i < status.size() && status[i] == ' ') ++i;
  long pid = 0;
  std::size_t digits = 0;
  for (; i < status.size() && status[i] >= '0' && status[i] <= '9' && digits < 10; ++i, ++digits)
    pid = pid * 10 + (status[i] - '0');
  if (digits == 0 || i == status.size() || pid <= 1 || pid > INT_MAX) return -1;  // not yet whole
  return static_cast<int>(pid);
}

std::string sandbox_failure(std::string_view log) {
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(start, end - start);
    if (line.rfind("bwrap: ", 0) == 0) return std::string(line);
    start = end + 1;
  }
  return "";
}

}  // namespace koldar::dosrun
