// The runner's own resources: its private temporary directory, the
// signals that end it, and DOSBox as a process under a time limit.
#ifndef KOLDAR_DOSRUN_DOSBOX_PROCESS_H_
#define KOLDAR_DOSRUN_DOSBOX_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace koldar::dosrun {

// Host paths the runner itself makes hold only letters, digits and "/._-",
// so the text given to DOSBox's shell never holds anything it would act on.
bool plain_host_path(const std::string& path);

// Creates a new file (never through a link, never over an entry) with the
// content; false when it cannot.
bool write_private_file(const std::string& path, std::string_view content);

// The private temporary directory (below TMPDIR, else /tmp), removed with
// everything in it (links as links, never followed) when the run ends.
class PrivateDirectory {
 public:
  PrivateDirectory() = default;
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  ~PrivateDirectory();
  bool make();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Ctrl-C lets the program finish (the time limit still holds); SIGTERM,
// SIGHUP and SIGQUIT end the runner, which ends DOSBox first.
void install_runner_signals();
// The signal that is ending the runner, 0 while none.
int ending_signal();

// How long DOSBox may take to end after SIGTERM before it is killed: it
// ends at once (in about 40 ms here), writing out what it still buffers of
// the program's files, the output among them.
constexpr int END_GRACE_MILLISECONDS = 1000;

// DOSBox, in a process group of its own, ended on every way out: asked
// first (SIGTERM, so what it buffers is written), killed after the grace.
class DosboxProcess {
 public:
  DosboxProcess() = default;
  DosboxProcess(const DosboxProcess&) = delete;
  DosboxProcess& operator=(const DosboxProcess&) = delete;
  ~DosboxProcess();

  // Starts argv (DOSBox, or the sandbox holding it) in the directory, with
  // standard input from /dev/null and the log as standard output and error.
  // With sandboxed, descriptor SANDBOX_STATUS_FD of the child is a pipe on
  // which the sandbox reports DOSBox's process id; no other descriptor is
  // handed on.
  static constexpr int SANDBOX_STATUS_FD = 3;
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& directory, const std::string& log, bool sandboxed);

  // Waits until DOSBox ends, the time limit passes or a signal ends the
  // runner; *status is the child's own when it ended by itself.
  enum Wait : int { ENDED = 0, TIMED_OUT = 1, SIGNALLED = 2 };
  Wait wait(int seconds, int* status);

 private:
  bool child_ended();
  pid_t dosbox_pid();
  int dosbox_pidfd();
  void signal_dosbox(int signal_number);
  void end();
  pid_t pid_ = -1;
  bool sandboxed_ = false;
  int status_fd_ = -1;
  std::string status_text_;
  int dosbox_fd_ = -1;
};

}  // namespace koldar::dosrun

#endif  // KOLDAR_DOSRUN_DOSBOX_PROCESS_H_
