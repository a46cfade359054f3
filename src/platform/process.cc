#include "platform/process.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

namespace koldar {

namespace {

// Lock-free, so the handler may store to it; the handler runs on whichever
// thread the signal reaches while the flag is read on another.
static_assert(std::atomic<int>::is_always_lock_free);
InterruptFlag* interrupt_flag = nullptr;
void (*exit_handler)() = nullptr;

extern "C" void on_interrupt(int) {
  if (interrupt_flag != nullptr) interrupt_flag->value.store(1, std::memory_order_relaxed);
}

extern "C" void on_exit_hook() {
  void (*handler)() = exit_handler;
  exit_handler = nullptr;  // once, even if the handler itself calls exit()
  if (handler != nullptr) handler();
}

}  // namespace

void install_interrupt_flag(InterruptFlag* flag) {
  interrupt_flag = flag;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void block_stop_signals_on_this_thread() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

bool interrupt_pending() { return interrupt_flag != nullptr && interrupt_flag->set(); }

void install_exit_handler(void (*handler)()) {
  static bool registered = false;
  exit_handler = handler;
  if (!registered) registered = std::atexit(on_exit_hook) == 0;
}

LocalDate current_local_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::int64_t steady_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace koldar
