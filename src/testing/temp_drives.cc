#include "testing/temp_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace koldar::testing {

namespace {

// Removes a tree without following links; directories made read-only by
// a test are opened up first.
void remove_tree(int parent_fd, const char* name) {
  struct stat st;
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    fchmodat(parent_fd, name, 0700, 0);
    int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (DIR* dir = fdopendir(fd)) {
        std::vector<std::string> names;
        while (dirent* d = readdir(dir))
          if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
        for (const std::string& child : names) remove_tree(dirfd(dir), child.c_str());
        closedir(dir);
      } else {
        ::close(fd);
      }
    }
    unlinkat(parent_fd, name, AT_REMOVEDIR);
  } else {
    unlinkat(parent_fd, name, 0);
  }
}

void make_parents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0777);
}

}  // namespace

TempDrives::TempDrives(const std::string& letters, PosixDosOptions extra) : letters_(letters) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/koldar-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
    return;
  }
  char resolved[PATH_MAX];
  root_ = realpath(buffer.data(), resolved) != nullptr ? resolved : buffer.data();
  for (char letter : letters_) mkdir(host_root(letter).c_str(), 0777);
  restart(std::move(extra));
}

TempDrives::~TempDrives() {
  set_dos(previous_);
  dos_.reset();
  if (!root_.empty()) remove_tree(AT_FDCWD, root_.c_str());
}

std::string TempDrives::host_root(char letter) const {
  return root_ + "/" + static_cast<char>(letter | 0x20);
}

void TempDrives::restart(PosixDosOptions extra) {
  PosixDosOptions options = std::move(extra);
  std::vector<DriveMapping> drives;
  for (char letter : letters_) {
    DriveMapping mapping;
    mapping.drive = (letter & ~0x20) - 'A';
    mapping.host_root = host_root(letter);
    drives.push_back(mapping);
  }
  for (DriveMapping& mapping : options.drives) drives.push_back(std::move(mapping));
  options.drives = std::move(drives);
  if (options.host_cwd.empty()) options.host_cwd = letters_.empty() ? root_ : host_root(letters_[0]);
  Dos* mine = dos_.get();
  dos_ = new_posix_dos(options);
  Dos* before = set_dos(dos_.get());
  if (before != mine) previous_ = before;
}

void TempDrives::write_file(char letter, const std::string& relative, const std::string& content) {
  std::string path = host_root(letter) + "/" + relative;
  make_parents(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void TempDrives::make_dir(char letter, const std::string& relative) {
  std::string path = host_root(letter) + "/" + relative + "/";
  make_parents(path);
}

std::string TempDrives::read_file(char letter, const std::string& relative) const {
  std::ifstream in(host_root(letter) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TempDrives::exists(char letter, const std::string& relative) const {
  struct stat st;
  return lstat((host_root(letter) + "/" + relative).c_str(), &st) == 0;
}

std::string bin_dir() {
  const char* bin = std::getenv("KOLDAR_BIN");
  if (bin != nullptr && *bin) return bin;
  return KOLDAR_BINARY_DIR "/bin";
}

pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& host_cwd, const std::string& out_path,
                    const std::string& err_path) {
  const std::string path = program.find('/') == std::string::npos ? bin_dir() + "/" + program : program;
  std::vector<std::string> words = args;
  words.insert(words.begin(), path);
  std::vector<std::string> environment = env;
  std::vector<char*> argv, envp;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!host_cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, host_cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& input,
                          const std::string& host_cwd) {
  ProgramResult result;
  std::string path = program.find('/') == std::string::npos ? bin_dir() + "/" + program : program;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& added : env) {
      std::size_t eq = added.find('=');
      if (entry.substr(0, eq + 1) == std::string_view(added).substr(0, eq + 1)) replaced = true;
    }
    if (!replaced) environment.emplace_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp, argv;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = args;
  words.insert(words.begin(), path);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!host_cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, host_cwd.c_str());
  pid_t pid;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(spawned);
    return result;
  }
  // Feed and drain at once, so neither side can fill a pipe and stall.
  std::size_t fed = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  signal(SIGPIPE, SIG_IGN);
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t put = ::write(in_fd, input.data() + fed, input.size() - fed);
        if (put > 0) fed += static_cast<std::size_t>(put);
        if (put < 0 && errno != EAGAIN && errno != EINTR) fed = input.size();
        if (fed == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
      } else {
        char buffer[4096];
        ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
        if (got > 0) {
          sink.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(fds[i].fd);
          (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
        }
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace koldar::testing
