// The report of a run (VENTIS_REPORT=FILE, a host path): one JSON object a
// line (JSON Lines), written as the run goes, so that a run stopped or
// killed at any point leaves every line up to then.
//
//   {"type":"run", ...}     first: the program, its version, when, the
//                           command text, the switches, sources, target, drives
//   {"type":"file", ...}    one for every file the run handled, as it is
//                           done: its DOS and host path, what was done, the
//                           commands and exit codes, the members our own
//                           expanders wrote, kept and refused with their
//                           lines, the run's own lines, the time it took
//   {"type":"directory", ...} one for every directory the walk refused (too
//                           deep, unreadable), where the walk met it: its
//                           DOS and host path and the line that named it
//   {"type":"totals", ...}  last: the counters of the totals lines, the
//                           files by action, the exit code
//
// Strings are UTF-8: the program's Shift-JIS texts and names converted as
// the console converts them, host names taken as UTF-8 (converted from
// Shift-JIS under VENTIS_HOSTNAMES=sjis); a byte that is no part of valid
// UTF-8 after that becomes U+FFFD (a report cannot carry it, and the DOS
// path beside it still names the file); control characters (C0, DEL, C1)
// are escaped (\u001b), so no line can act on a terminal it is shown on.
#ifndef KOLDAR_DRIVER_REPORT_H_
#define KOLDAR_DRIVER_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/record.h"
#include "driver/run_settings.h"

namespace koldar {

// Opens the report config.report_path names (nothing when it is empty). 1,
// or 0 after the line saying why it cannot be (the run must not start: an
// existing file is never written over).
int report_open(const RunConfig& config, RunReport* report);
// The first line, the line of one file (counted in report->actions), and
// the last (once; later calls do nothing). A line the file does not take
// is said once on the error stream, and the report ends there.
void report_run(RunReport* report, const RunConfig& config);
void report_file(RunReport* report, const FileRecord& record);
// A directory or walk specification the walk did not enter, with the line
// that said so (Shift-JIS, as shown on the console).
void report_directory_refused(RunReport* report, const std::string& dos_path, const std::string& line);
// stopped: the run ended before its walks were done (a forced stop, the
// answer Q).
void report_totals(RunState* state, int exit_code, bool stopped);

// The clock of the report's times (nanoseconds, steady).
std::int64_t report_clock_ns();

// The JSON string (quotes included) of UTF-8 text, as described above.
std::string json_string(std::string_view utf8);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_REPORT_H_
