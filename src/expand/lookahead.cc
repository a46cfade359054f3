#include "expand/lookahead.h"

#include <algorithm>
#include <cstdlib>

#include "expand/codec/archive_input.h"
#include "platform/dos.h"
#include "platform/process.h"
#include "platform/program_support.h"

namespace koldar {

namespace {

Lookahead* current_lookahead = nullptr;

// Archives that may wait per worker: enough to keep each busy while the run
// commits what came before, few enough that little is read in vain when
// the run turns out to need none of them.
constexpr std::size_t WAITING_PER_WORKER = 4;
// Archives queued for each worker awake before another is woken. A worker
// decodes faster than the run commits, so one woken for every archive
// would sleep again at once, and waking it costs the run's own thread
// more than the decoding it hands on; an awake worker takes what is
// queued without being woken.
constexpr std::size_t QUEUED_PER_WAKE = 4;
constexpr int JOBS_MAX = 256;

}  // namespace

void set_expander_lookahead(Lookahead* lookahead) { current_lookahead = lookahead; }
Lookahead* expander_lookahead() { return current_lookahead; }

int jobs_from_environment(std::string* error) {
  const char* value = std::getenv("VENTIS_JOBS");
  if (value == nullptr || *value == '\0') {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, JOBS_MAX));
  }
  char* end = nullptr;
  const long jobs = std::strtol(value, &end, 10);
  if (*end != '\0' || jobs < 1 || jobs > JOBS_MAX) {
    *error = "VENTIS_JOBS=" + std::string(value) + ": not a number of decoders from 1 to " + std::to_string(JOBS_MAX);
    return 0;
  }
  return static_cast<int>(jobs);
}

Lookahead::Lookahead(int workers, std::int64_t byte_limit, PrepareSite site)
    : worker_count_(workers < 1 ? 1 : workers), site_(std::move(site)) {
  budget_.limit = byte_limit;
  for (int i = 0; i < worker_count_; ++i) threads_.emplace_back([this] { work(); });
}

Lookahead::~Lookahead() {
  drop_all();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  sleepers_.wake_for_stop();
  for (std::thread& thread : threads_) thread.join();
}

std::shared_ptr<Lookahead::Job> Lookahead::find(ReaderFunction reader, const std::string& archive,
                                                ArchiveNames names) const {
  for (const std::shared_ptr<Job>& job : jobs_)
    if (job->reader == reader && job->names == names && job->archive == archive) return job;
  return nullptr;
}

Lookahead::Submitted Lookahead::submit(ReaderFunction reader, const std::string& archive, std::uint64_t listed_size,
                                       ArchiveNames names) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_.size() >= WAITING_PER_WORKER * static_cast<std::size_t>(worker_count_)) return FULL;
    if (find(reader, archive, names) != nullptr) return REFUSED;
  }
  if (listed_size > static_cast<std::uint64_t>(budget_.limit / 4)) return REFUSED;
  std::string host_file;
  if (dos()->host_path(archive.c_str(), &host_file) != DOSERR_NONE) return REFUSED;
  const auto counted = static_cast<std::int64_t>(listed_size);
  if (budget_.held.fetch_add(counted) + counted > budget_.limit) {
    budget_.held.fetch_sub(counted);
    return FULL;
  }
  // Whatever was counted for a result is given back when its last holder
  // lets it go: the run after its replay, or a worker after a drop.
  RecordBudget* budget = &budget_;
  std::shared_ptr<Prefetched> result(new Prefetched, [budget, counted](Prefetched* done) {
    budget->held.fetch_sub(counted + record_bytes(done->pass));
    delete done;
  });
  auto job = std::make_shared<Job>();
  job->reader = reader;
  job->archive = archive;
  job->host_file = std::move(host_file);
  job->size = listed_size;
  job->names = names;
  job->result = std::move(result);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(job);
    jobs_.push_back(job);
    const std::size_t started = jobs_.size() - queue_.size();
    wake = sleepers_.wake_wanted(worker_count_, queue_.size(), started, QUEUED_PER_WAKE, QUEUED_PER_WAKE);
  }
  if (wake) sleepers_.wake_one();
  return SUBMITTED;
}

void Lookahead::work() {
  // A stop signal is for the run's own thread, which reads the flag.
  block_stop_signals_on_this_thread();
  for (;;) {
    std::shared_ptr<Job> job;
    std::shared_ptr<Prefetched> result;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Awake, a worker takes whatever is queued; with nothing queued it
      // sleeps until woken.
      while (!stopping_ && queue_.empty()) sleepers_.sleep(lock, stopping_);
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
      job->started = true;
      result = job->result;
    }
    // The bytes are read here, off the run's thread, and used only if the
    // run, reading the archive through the host layer in its turn, finds
    // these very bytes: whatever the file was meanwhile, nothing read here
    // reaches the user unless it is what the run reads.
    const bool read = !job->cancelled && read_host_file_of_size(job->host_file, job->size,
                                             &result->bytes);
    if (read) {
      MemoryArchiveInput input(result->bytes);
      PassRecorder recorder(&result->pass, job->names, &budget_, &job->cancelled,
                            site_.dir != nullptr ? &site_ : nullptr);
      job->reader(input, job->archive, recorder);
      recorder.finish();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->read = read;
      job->done = true;
    }
    done_.notify_all();
  }
}

std::shared_ptr<Prefetched> Lookahead::take(ReaderFunction reader, const std::string& archive, ArchiveNames names) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<Job> job = find(reader, archive, names);
  if (job == nullptr) return nullptr;
  jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
  if (!job->started) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    return nullptr;
  }
  done_.wait(lock, [&job] { return job->done; });
  if (!job->read) return nullptr;
  return std::move(job->result);
}

void Lookahead::wait_decoded() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& job) { return job->done; });
  });
}

void Lookahead::drop_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::shared_ptr<Job>& job : jobs_) job->cancelled = true;
  queue_.clear();
  jobs_.clear();
}

std::size_t Lookahead::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return jobs_.size();
}

}  // namespace koldar
