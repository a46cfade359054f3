// The sleeping side of a pool of workers that take jobs from one queue
// under the pool's mutex. A wake-up costs the submitting thread a system
// call, and an awake worker takes whatever is queued without one, so a
// sleeper is woken only for a batch of queued jobs, or when the submitter
// is about to need what it queued.
#ifndef KOLDAR_BASE_SLEEPING_WORKERS_H_
#define KOLDAR_BASE_SLEEPING_WORKERS_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace koldar {

class SleepingWorkers {
 public:
  // Under the pool's mutex, after a job is queued: whether to wake a
  // sleeper (then call wake_one() once the mutex is let go). It is wanted
  // while fewer than started_low jobs are started and not yet taken, or
  // once the queue holds queued_per_wake jobs for every awake worker and
  // the one to be woken.
  bool wake_wanted(int workers, std::size_t queued, std::size_t started, std::size_t started_low,
                   std::size_t queued_per_wake) {
    const int asleep = idle_ - wakes_;
    if (asleep <= 0) return false;
    const auto awake = static_cast<std::size_t>(workers - asleep);
    if (started >= started_low && queued < queued_per_wake * (awake + 1)) return false;
    ++wakes_;
    return true;
  }
  void wake_one() { wake_.notify_one(); }

  // Under the pool's mutex: every sleeper is to wake (the submitter waits
  // for everything queued).
  void wake_all_asleep() {
    wakes_ = idle_;
    wake_.notify_all();
  }
  // Once stopping is set under the pool's mutex.
  void wake_for_stop() { wake_.notify_all(); }

  // A worker with nothing queued, holding the pool's mutex in lock: sleeps
  // until woken or stopping.
  void sleep(std::unique_lock<std::mutex>& lock, const bool& stopping) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping || wakes_ > 0; });
    --idle_;
    if (!stopping) --wakes_;
  }

 private:
  std::condition_variable wake_;
  int idle_ = 0;   // workers asleep, waiting to be woken
  int wakes_ = 0;  // wake-ups given and not yet taken by one of them
};

}  // namespace koldar

#endif  // KOLDAR_BASE_SLEEPING_WORKERS_H_
