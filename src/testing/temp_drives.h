// Real temporary host directories mapped as DOS drives for a test. The
// instance installs a fresh POSIX host layer over them with set_dos() and
// puts the previous one back when it goes away.
#ifndef KOLDAR_TESTING_TEMP_DRIVES_H_
#define KOLDAR_TESTING_TEMP_DRIVES_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace koldar::testing {

class TempDrives {
 public:
  // letters: the drives to map, each to its own new empty directory under
  // one temporary root, e.g. "CD". The first is current, at its root.
  explicit TempDrives(const std::string& letters = "C", PosixDosOptions extra = {});
  ~TempDrives();
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  // The host directory behind a drive letter.
  std::string host_root(char letter) const;
  // Host helpers for building fixtures: paths relative to a drive's root,
  // "/" separated, UTF-8.
  void write_file(char letter, const std::string& relative, const std::string& content);
  void make_dir(char letter, const std::string& relative);
  std::string read_file(char letter, const std::string& relative) const;
  bool exists(char letter, const std::string& relative) const;
  // The temporary root holding every drive directory.
  const std::string& root() const { return root_; }

  Dos* dos() const { return dos_.get(); }
  // Rebuilds the layer (as a new process would see it) with new options.
  void restart(PosixDosOptions extra = {});

 private:
  std::string root_;
  std::string letters_;
  std::unique_ptr<Dos> dos_;
  Dos* previous_ = nullptr;
};

// Runs a built program of build/bin with arguments, environment additions
// ("NAME=VALUE") and standard input; no shell is involved.
struct ProgramResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, const std::string& input = "",
                          const std::string& host_cwd = "");
// Starts a built program of build/bin (or a program by its path) and does
// not wait for it: the environment is env alone, standard input is
// /dev/null and its output goes to the files named (/dev/null by
// default). The process id, or -1 when it could not be started.
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& host_cwd,
                    const std::string& out_path = "/dev/null", const std::string& err_path = "/dev/null");
// The directory of the built programs (build/bin).
std::string bin_dir();

}  // namespace koldar::testing

#endif  // KOLDAR_TESTING_TEMP_DRIVES_H_
