// The run after start-up: the target checked or created, the sources
// checked against it, the handlers installed, every source walked, and the
// grand total.
#ifndef KOLDAR_DRIVER_RUN_H_
#define KOLDAR_DRIVER_RUN_H_

#include <string>

#include "driver/run_settings.h"
#include "walk/listing.h"

namespace koldar {

// 1 with the target's drive (such as D:) in *drive, or 0 after its message
// (or after a declined creation, which has none). Leaves config->target_path
// absolute and upper case.
int prepare_target(RunConfig* config, RunState* state, std::string* drive);
// Drops /COPY and /DOC, each with its warning, when a source and the target
// are the same directory or nested.
void check_sources(RunConfig* config);
// Keeps every special and dot entry out of the file listings.
int reject_entry(const DirEntry& entry);
// The completion lines of the directory just handled.
void directory_done(const RunConfig& config, RunState* state);
void print_grand_total(const RunCounters& counters);
// The grand total line under /GTOTAL, unless it has been printed already,
// then the current directories saved at start put back (once).
void restore_at_exit(const RunConfig& config, RunState* state);

// Steps from the target to the exit code: 0 when the last walk ended with 1
// and nothing was left undone (RunCounters::left_undone).
// Start-up has filled run->config; this finishes it (the target, the
// switches a source overlapping the target drops) and from then on only
// reads it. The run's exit handler is installed here and uses *run, so
// *run must live until the process ends.
int run_sources(RunSettings* run);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_RUN_H_
