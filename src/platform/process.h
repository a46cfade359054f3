// Process services: the Ctrl-C flag, the exit handler, the local date and a
// steady clock.
#ifndef KOLDAR_PLATFORM_PROCESS_H_
#define KOLDAR_PLATFORM_PROCESS_H_

#include <csignal>
#include <cstdint>

namespace koldar {

// SIGINT sets *flag to 1 and does nothing else; so do SIGTERM and SIGHUP
// (the end of a session, or a request to stop), so that however a run is
// asked to stop it ends as after Ctrl-C: the member or file at hand is
// finished or dropped, nothing half-written is left, and the usual line
// and exit code say so.
void install_interrupt_flag(volatile std::sig_atomic_t* flag);
// True while the flag last installed is set (false when none is): work
// that runs for a long time inside one step (an expander decoding a
// member) stops at the next point where it can stop cleanly.
bool interrupt_pending();
// Runs handler once when the process ends through exit() (not after a
// signal kills it).
void install_exit_handler(void (*handler)());

struct LocalDate {
  int year;   // e.g. 2026
  int month;  // 1..12
  int day;    // 1..31
};
LocalDate current_local_date();

// Milliseconds of a clock that only goes forward (not the time of day).
std::int64_t steady_milliseconds();

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_PROCESS_H_
