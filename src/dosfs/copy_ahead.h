// Files a run will copy later, copied ahead on worker threads (VENTIS_JOBS)
// into files with no name, while the run goes on in its order.
//
// The run's own thread hands a source in (submit) with the site the host
// layer opened for the copy's directory (Dos::prepare_site); a worker
// copies it into a prepared file there off the layer (prepare_copy), and
// nothing of it can be seen. When the run comes to that copy it takes the
// prepared file (take) and, deciding everything as it always does, has the
// layer adopt it in the place of a new file, only while the source is the
// very file that was read, unchanged (Dos::source_identity), and the layer
// would make that very file there (Dos::adopt_prepared). Anything else (nothing prepared in time, a worker that failed,
// a source changed meanwhile) is copied there and then as without workers.
// What is not taken is dropped, closed unnamed: a stopped run leaves
// nothing of it.
//
// Bounds: at most FILES_PER_WORKER prepared files per worker and
// FILES_MAX in all (each holds a descriptor, never more than a quarter of
// the process's); the bytes held by prepared files, each counted in whole
// HELD_UNIT pieces, never pass byte_limit, and a file larger than a
// quarter of it is copied in its turn. The layer's own bounds on prepared
// files (prepared_file.h: free space kept, files and bytes outstanding in
// the process) hold too; a file they refuse is copied in its turn.
#ifndef KOLDAR_DOSFS_COPY_AHEAD_H_
#define KOLDAR_DOSFS_COPY_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sleeping_workers.h"
#include "platform/prepared_copy.h"

namespace koldar {

class CopyAhead {
 public:
  static constexpr std::size_t FILES_PER_WORKER = 32;
  static constexpr std::size_t FILES_MAX = 256;
  static constexpr std::uint64_t HELD_UNIT = 65536;

  // No thread runs until the first submit.
  CopyAhead(int workers, std::int64_t byte_limit);
  // Stops the workers and drops whatever was not taken.
  ~CopyAhead();
  CopyAhead(const CopyAhead&) = delete;
  CopyAhead& operator=(const CopyAhead&) = delete;

  enum Submitted : int {
    SUBMITTED = 0,
    FULL = 1,     // the bounds are reached: try again once something was taken
    REFUSED = 2,  // too large, or no host file for it
  };
  // Queues the copy of source (a DOS path, listed_size bytes as listed)
  // into site for a worker; the source's host file is found through dos()
  // here, on the calling thread. A source is submitted once until it is
  // taken or dropped. Only the run's own thread calls these.
  Submitted submit(const std::string& source, std::uint64_t listed_size, const PrepareSite& site);
  // The prepared copy of source, once made: waits for the worker making it.
  // A copy still waiting for a worker is taken back (the caller copies it
  // faster than the wait). Null when none was submitted, taken back, or the
  // worker did not make it.
  std::unique_ptr<PreparedCopy> take(const std::string& source);
  // Everything submitted and not taken is dropped; a copy being made is cut
  // at its next piece.
  void drop_all();
  // Copies submitted and not yet taken or dropped.
  std::size_t waiting() const { return jobs_.size(); }
  // Waits until every copy submitted and not taken or dropped is made or
  // has failed.
  void wait_prepared();

 private:
  enum JobState : int { QUEUED = 0, STARTED = 1, DONE = 2 };
  struct Job {
    std::string source;
    std::string host_source;
    PrepareSite site;
    std::uint64_t held = 0;  // counted against the byte bound
    std::unique_ptr<PreparedCopy> result;  // the worker's until DONE, then the run's
    std::atomic<bool> cancelled{false};
    std::atomic<int> state{QUEUED};   // from QUEUED to STARTED under mutex_ only
    std::atomic<bool> given_back{false};  // held is no longer counted
  };
  void work();
  void release(Job* job);

  int worker_count_;
  std::int64_t byte_limit_;
  std::size_t file_limit_;
  // The run's own thread alone touches jobs_; the queue and
  // the workers' sleep are under mutex_. A job done is taken without the
  // lock.
  std::deque<std::shared_ptr<Job>> jobs_;  // submitted and not taken, in order
  std::mutex mutex_;
  SleepingWorkers sleepers_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> queue_;  // not yet started
  std::atomic<std::int64_t> held_{0};       // bytes counted for the jobs not given back
  std::atomic<bool> run_waits_{false};      // the run's thread waits for a job (mutex_ held to set)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace koldar

#endif  // KOLDAR_DOSFS_COPY_AHEAD_H_
