// Running a test's child on a pseudo-terminal: its standard input, output
// and error are the terminal, keys typed on the other side before it
// starts, and all it writes collected.
#ifndef KOLDAR_TESTING_TERMINAL_H_
#define KOLDAR_TESTING_TERMINAL_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_drives.h"

namespace koldar::testing {

struct TerminalOptions {
  // No line editing, echo or CR-to-LF translation of what is typed.
  bool raw_input = true;
  // The child leads a session of its own (the terminal is its controlling
  // one), as a program started from a shell does.
  bool new_session = true;
  // The output is taken as ended after this long without a byte.
  int quiet_ms = 10000;
  // The width the terminal says it has; 0: it says nothing.
  int columns = 0;
  // false: standard error goes to /dev/null instead.
  bool error_on_terminal = true;
};

// Forks; the child runs body with the terminal as its standard streams
// (output post-processing off) and ends with body's value. The result's
// out holds everything written to the terminal; err stays empty.
ProgramResult run_on_terminal(const std::string& keys, const std::function<int()>& body,
                              const TerminalOptions& options = {});

// A program (a path) with its arguments on a terminal, as a user runs it by
// hand: environment additions ("NAME=VALUE") and, unless empty, the host
// directory it starts in.
ProgramResult run_program_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env = {}, const std::string& keys = "",
                                      const std::string& host_cwd = "", const TerminalOptions& options = {});

// What a terminal's output holds besides the status line: every "\r" up to
// and including the next "ESC [ K" taken out (the status line drawn or
// erased; nothing else the programs write holds a CR).
std::string without_status_line(std::string_view output);

}  // namespace koldar::testing

#endif  // KOLDAR_TESTING_TERMINAL_H_
