// Archives that a run will expand with our own expanders later, decoded
// ahead on worker threads (VENTIS_JOBS) while the run goes on in its order.
//
// The run's own thread is the only one that touches the host layer, the
// console and the names of the files it writes: it finds an archive's host
// file when it hands it in (submit), and a worker reads that file whole,
// outside the layer, and decodes those bytes into a recorded pass
// (recorded_pass.h), each sound member's bytes into a prepared file of its
// own where the run gave a site for them (platform/prepared_file.h): made,
// written and stamped there, without a name until the run names it. When the run comes to the archive,
// run_expander takes the pass (take), reads the archive again as it always
// does, and replays the pass into its member writer only when the bytes are
// the very bytes decoded; anything else (the archive changed meanwhile, a
// pass cut short, a writer that answers otherwise) is decoded there and then
// as without workers. So what the run does and shows is the sequential run,
// whatever the workers did or did not get to.
//
// Bounds: the bytes held (archives read and what was decoded from them, not
// yet taken) never pass byte_limit; an archive larger than a quarter of it
// is not taken in; at most four archives per worker wait.
#ifndef KOLDAR_EXPAND_LOOKAHEAD_H_
#define KOLDAR_EXPAND_LOOKAHEAD_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sleeping_workers.h"
#include "expand/expander.h"
#include "expand/writer/recorded_pass.h"
#include "platform/prepared_file.h"

namespace koldar {

// One archive decoded ahead: its bytes as read, and the pass over them.
struct Prefetched {
  std::string bytes;
  RecordedPass pass;
};

class Lookahead {
 public:
  // With a site (prepare_site of the run's target), the members the
  // workers decode go into prepared files made there, as far as the
  // service allows, instead of being held in memory.
  Lookahead(int workers, std::int64_t byte_limit, PrepareSite site = {});
  // Stops the workers and drops whatever was not taken.
  ~Lookahead();
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  enum Submitted : int {
    SUBMITTED = 0,
    FULL = 1,     // the bounds are reached: try again once something was taken
    REFUSED = 2,  // there already, too large, or no host file for it (the run says so when it comes to it)
  };
  // Queues the archive for a worker, which reads its host file (found
  // through dos() on the calling thread) when it holds listed_size bytes,
  // the size counted against the bounds; a file of another size or that
  // cannot be read is not decoded (take answers null).
  Submitted submit(ReaderFunction reader, const std::string& archive, std::uint64_t listed_size, ArchiveNames names);
  // The archive's pass, once decoded: waits for the worker decoding it. An
  // archive still waiting for a worker is taken back (the caller decodes it
  // faster than the wait). Null when it was not submitted (or was taken
  // back). The held bytes count until the result is dropped.
  std::shared_ptr<Prefetched> take(ReaderFunction reader, const std::string& archive, ArchiveNames names);
  // Everything submitted and not taken is dropped; a pass being decoded is
  // cut at its next call.
  void drop_all();
  // Archives submitted and not yet taken or dropped.
  std::size_t waiting() const;
  // Waits until every archive submitted and not taken or dropped has been
  // read and decoded.
  void wait_decoded();

 private:
  struct Job {
    ReaderFunction reader = nullptr;
    std::string archive;
    std::string host_file;
    std::uint64_t size = 0;  // as listed, counted against the bounds
    ArchiveNames names = ARCHIVE_NAMES_AUTO;
    std::shared_ptr<Prefetched> result;
    std::atomic<bool> cancelled{false};
    bool started = false;
    bool done = false;
    bool read = false;  // the host file held the listed size and was read
  };
  void work();
  std::shared_ptr<Job> find(ReaderFunction reader, const std::string& archive, ArchiveNames names) const;

  int worker_count_;
  RecordBudget budget_;
  const PrepareSite site_;
  mutable std::mutex mutex_;
  SleepingWorkers sleepers_;
  std::condition_variable done_;  // a job done
  std::deque<std::shared_ptr<Job>> queue_;   // not yet started
  std::vector<std::shared_ptr<Job>> jobs_;   // submitted and not taken, in order
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The look-ahead in-process expanders take their passes from (none: every
// archive is decoded when the run comes to it). The caller owns it.
void set_expander_lookahead(Lookahead* lookahead);
Lookahead* expander_lookahead();

// The number of decoders VENTIS_JOBS asks for: its value when it is a
// number from 1 to 256, the number of cores when it is unset or empty; 0
// with *error set otherwise.
int jobs_from_environment(std::string* error);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_LOOKAHEAD_H_
