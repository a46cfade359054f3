// Process services: the Ctrl-C flag, the exit handler, the local date and a
// steady clock.
#ifndef KOLDAR_PLATFORM_PROCESS_H_
#define KOLDAR_PLATFORM_PROCESS_H_

#include <atomic>
#include <csignal>
#include <cstdint>

namespace koldar {

// The flag a stop signal sets: a lock-free atomic, which a handler may store
// to whatever other threads of the process do meanwhile. A copy holds the
// value, so a record that holds a flag stays copyable.
struct InterruptFlag {
  std::atomic<int> value{0};
  InterruptFlag() = default;
  InterruptFlag(const InterruptFlag& other) : value(other.value.load()) {}
  InterruptFlag& operator=(const InterruptFlag& other) {
    value.store(other.value.load());
    return *this;
  }
  bool set() const { return value.load(std::memory_order_relaxed) != 0; }
};

// SIGINT sets *flag to 1 and does nothing else; so do SIGTERM and SIGHUP
// (the end of a session, or a request to stop), so that however a run is
// asked to stop it ends as after Ctrl-C: the member or file at hand is
// finished or dropped, nothing half-written is left, and the usual line
// and exit code say so.
void install_interrupt_flag(InterruptFlag* flag);
// True while the flag last installed is set (false when none is): work
// that runs for a long time inside one step (an expander decoding a
// member) stops at the next point where it can stop cleanly.
bool interrupt_pending();
// The stop signals (SIGINT, SIGTERM, SIGHUP) are not taken on the calling
// thread: a worker thread calls it first, so that the handler runs on the
// thread that reads the flag and acts on it.
void block_stop_signals_on_this_thread();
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
