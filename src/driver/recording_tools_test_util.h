// The fixture of the driver's tests that run real programs: small shell
// scripts in a tools directory stand in for the expanders and record their
// name, arguments and working directory; nothing else may answer for a
// program (PATH is an empty directory), and console output is captured.
// Each test has a run of its own, fresh as start-up leaves it.
#ifndef KOLDAR_DRIVER_RECORDING_TOOLS_TEST_UTIL_H_
#define KOLDAR_DRIVER_RECORDING_TOOLS_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/config.h"
#include "driver/actions.h"
#include "platform/console.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {

class RecordingToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = drives_.root() + "/tools";
    empty_ = drives_.root() + "/empty";
    mkdir(tools_.c_str(), 0777);
    mkdir(empty_.c_str(), 0777);
    log_ = drives_.root() + "/log";
    env_.set("VENTIS_ADAPTERS", tools_);
    env_.set("PATH", empty_);
    env_.set("KOLDAR_TEST_LOG", log_);
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_OUT ? out_ : err_) += text;
    });
  }
  void TearDown() override {
    console_set_sink({});
    config_reset();
  }
  // A run as start-up leaves it, for the next row of a table.
  void fresh_run() {
    config_ = RunConfig{};
    state_ = RunState{};
  }
  // The action on the file of that name in C:\SRC\, in this test's run.
  int expand(const Classification& target, const std::string& name, std::string* destination) {
    return expand_file(config_, &state_, target, source_file("C:", "\\SRC\\", name), destination);
  }

  // The recording program, ending with exit_code.
  static std::string script(int exit_code) {
    return "#!/bin/sh\n{ printf '%s\\n' \"${0##*/}\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done;"
           " printf 'cwd %s\\n' \"$(pwd)\"; } >> \"$KOLDAR_TEST_LOG\"\nexit " +
           std::to_string(exit_code) + "\n";
  }
  void install(const std::string& name, int exit_code) {
    testing::write_host(tools_ + "/" + name, script(exit_code), 0755);
  }
  std::string log() const { return testing::read_host(log_); }
  std::string c() const { return drives_.host_root('C'); }
  std::string d() const { return drives_.host_root('D'); }

  testing::TempDrives drives_{"CD"};
  RunConfig config_;
  RunState state_;
  testing::EnvGuard env_;
  std::string tools_, empty_, log_, out_, err_;
};

}  // namespace koldar

#endif  // KOLDAR_DRIVER_RECORDING_TOOLS_TEST_UTIL_H_
