// dosrun: runs one MS-DOS program inside DOSBox as the host layer sees it
// (see dosrun/dosrun.h): "dosrun CURRENT-DIRECTORY PROGRAM [WORD...]",
// started by the program starter for every MS-DOS executable when
// VENTIS_DOSRUN is not set and dosbox is installed. Its exit code is the
// program's ERRORLEVEL, or 255 with a line on standard error.
#include <string>
#include <vector>

#include "dosrun/dosrun.h"
#include "platform/console.h"
#include "platform/program_support.h"

using namespace koldar;

int main(int argc, char** argv) {
  if (!start_program(argc > 0 ? argv[0] : "dosrun", "dosrun: ")) return dosrun::RUNNER_FAILED;
  // The current directory and the words are DOS words; the program is a
  // host path and stays as the host has it.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(i == 2 ? std::string(argv[i]) : console_argument(argv[i]));
  return dosrun::run(arguments);
}
