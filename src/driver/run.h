// The run after start-up: the target checked or created, the sources
// checked against it, the handlers installed, every source walked, and the
// grand total.
#ifndef KOLDAR_DRIVER_RUN_H_
#define KOLDAR_DRIVER_RUN_H_

#include <string>

#include "walk/listing.h"

namespace koldar {

// 1 with the target's drive (such as D:) in *drive, or 0 after its message
// (or after a declined creation, which has none).
int prepare_target(std::string* drive);
// Drops /COPY and /DOC, each with its warning, when a source and the target
// are the same directory or nested.
void check_sources();
// Keeps every special and dot entry out of the file listings.
int reject_entry(const DirEntry& entry);
// The per-directory completion lines.
void directory_done(const char* drive, const char* directory);
void print_grand_total();
// Puts back the current directories saved at start (once).
void restore_at_exit();

// Steps from the target to the exit code: 0 when the last walk ended with 1.
int run_sources();

}  // namespace koldar

#endif  // KOLDAR_DRIVER_RUN_H_
