// Running a host tool (zip, unzip, nomarch, sh, ...) from a test.
#ifndef KOLDAR_TESTING_HOST_TOOL_H_
#define KOLDAR_TESTING_HOST_TOOL_H_

#include <string>
#include <vector>

#include "testing/temp_drives.h"

namespace koldar::testing {

// Runs args[0], found along PATH, with the rest as its arguments, in cwd
// when one is given, standard input from /dev/null and standard error
// dropped. out holds its standard output; exit_code is -1 when it could
// not be started or did not exit by itself. A missing tool is no test
// failure: the caller decides (many skip).
ProgramResult run_host_tool(const std::vector<std::string>& args, const std::string& cwd = "");

}  // namespace koldar::testing

#endif  // KOLDAR_TESTING_HOST_TOOL_H_
