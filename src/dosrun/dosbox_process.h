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

// DOSBox, in a process group of its own, ended on every way out.
class DosboxProcess {
 public:
  DosboxProcess() = default;
  DosboxProcess(const DosboxProcess&) = delete;
  DosboxProcess& operator=(const DosboxProcess&) = delete;
  ~DosboxProcess() { end(); }

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& directory, const std::string& log);

  // Waits until DOSBox ends, the time limit passes or a signal ends the
  // runner; *status is DOSBox's own when it ended by itself.
  enum Wait : int { ENDED = 0, TIMED_OUT = 1, SIGNALLED = 2 };
  Wait wait(int seconds, int* status);

 private:
  void end();
  pid_t pid_ = -1;
};

}  // namespace koldar::dosrun

#endif  // KOLDAR_DOSRUN_DOSBOX_PROCESS_H_
