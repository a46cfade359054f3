// The runner's private directory, its signals and the DOSBox process.
#include "dosrun/dosbox_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "dosrun/sandbox.h"

namespace koldar::dosrun {

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

volatile std::sig_atomic_t ending_signal_number = 0;

void on_ending_signal(int signal_number) { ending_signal_number = signal_number; }
void on_interrupt(int) {}

}  // namespace

bool plain_host_path(const std::string& path) {
  if (path.empty() || path.size() > 200) return false;
  for (char c : path)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

bool write_private_file(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return ::close(fd) == 0;
}

PrivateDirectory::~PrivateDirectory() {
  if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool PrivateDirectory::make() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = tmpdir != nullptr && *tmpdir == '/' && plain_host_path(tmpdir) ? tmpdir : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/ventis-dosrun.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return false;
  path_ = buffer.data();
  return true;
}

void install_runner_signals() {
  struct sigaction ending {};
  ending.sa_handler = on_ending_signal;
  sigemptyset(&ending.sa_mask);
  struct sigaction interrupt {};
  interrupt.sa_handler = on_interrupt;
  sigemptyset(&interrupt.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &ending, nullptr);
  sigaction(SIGINT, &interrupt, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A starter killed outright cannot end us: its end is one of the ending
  // signals, so the program does not write on in the drives after the
  // run that started it is gone.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
}

int ending_signal() { return ending_signal_number; }

DosboxProcess::~DosboxProcess() {
  end();
  if (status_fd_ >= 0) ::close(status_fd_);
  if (dosbox_fd_ >= 0) ::close(dosbox_fd_);
}

bool DosboxProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                          const std::string& directory, const std::string& log, bool sandboxed) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  int status_pipe[2] = {-1, -1};
  if (sandboxed && pipe2(status_pipe, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    if (sandboxed) {
      ::close(status_pipe[0]);
      ::close(status_pipe[1]);
    }
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(directory.c_str()) != 0)
      _exit(127);
    if (sandboxed && dup2(status_pipe[1], SANDBOX_STATUS_FD) < 0) _exit(127);
    // Whatever else the runner holds open stays outside.
    close_range(sandboxed ? SANDBOX_STATUS_FD + 1 : 3, ~0U, 0);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  setpgid(pid, pid);
  pid_ = pid;
  sandboxed_ = sandboxed;
  if (sandboxed) {
    ::close(status_pipe[1]);
    status_fd_ = status_pipe[0];
    fcntl(status_fd_, F_SETFL, O_NONBLOCK);
  }
  return true;
}

// Seen without reaping it, so its group id cannot pass to another process
// before whatever it left in the group is ended.
bool DosboxProcess::child_ended() {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

pid_t DosboxProcess::dosbox_pid() {
  if (!sandboxed_) return pid_;
  char buffer[512];
  for (;;) {
    ssize_t got = ::read(status_fd_, buffer, sizeof buffer);
    if (got > 0 && status_text_.size() < 4096) {
      status_text_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  return reported_child_pid(status_text_);
}

DosboxProcess::Wait DosboxProcess::wait(int seconds, int* status) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (child_ended()) {
      kill(-pid_, SIGKILL);
      while (waitpid(pid_, status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      return ENDED;
    }
    if (ending_signal_number != 0) {
      end();
      return SIGNALLED;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
    if (elapsed >= seconds) {
      end();
      return TIMED_OUT;
    }
    timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

int DosboxProcess::dosbox_pidfd() {
  if (dosbox_fd_ >= 0 || !sandboxed_) return dosbox_fd_;
  // Taken while the sandbox still runs, so the id is still DOSBox's; from
  // then on no signal can reach another process that got the id.
  const pid_t dosbox = dosbox_pid();
  if (dosbox > 0 && !child_ended()) dosbox_fd_ = static_cast<int>(syscall(SYS_pidfd_open, dosbox, 0));
  return dosbox_fd_;
}

void DosboxProcess::signal_dosbox(int signal_number) {
  if (!sandboxed_) {
    kill(pid_, signal_number);
    return;
  }
  const int fd = dosbox_pidfd();
  if (fd >= 0) syscall(SYS_pidfd_send_signal, fd, signal_number, nullptr, 0);
}

void DosboxProcess::end() {
  if (pid_ <= 0) return;
  // DOSBox is asked first: SIGTERM makes it end as after its own exit,
  // writing out what it still buffers. Inside the sandbox it is the first
  // process, which takes only the signals it has a handler for (and the
  // sandbox passes none on), so the request is repeated until DOSBox has
  // set its own up, if it was only just starting.
  for (int waited = 0; waited < END_GRACE_MILLISECONDS && !child_ended(); waited += 5) {
    if (waited % 100 == 0) signal_dosbox(SIGTERM);
    timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // Then nothing of it survives, and the runner goes on only once DOSBox
  // is gone.
  signal_dosbox(SIGKILL);
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (dosbox_fd_ >= 0) {
    pollfd gone{dosbox_fd_, POLLIN, 0};
    while (poll(&gone, 1, 1000) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace koldar::dosrun
