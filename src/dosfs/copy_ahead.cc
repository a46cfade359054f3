#include "dosfs/copy_ahead.h"

#include <sys/resource.h>

#include <algorithm>

#include "platform/dos.h"
#include "platform/process.h"

namespace koldar {

namespace {

// Copies queued for each worker awake before another is woken: waking one
// for every copy would cost the run's own thread more than the copy it
// hands on, and a worker copies a small file faster than the run commits
// it.
constexpr std::size_t QUEUED_PER_WAKE = 16;
// Copies started ahead of the run below which a worker is woken whatever
// is queued: the run is about to come to what is queued.
constexpr std::size_t STARTED_LOW = 4;
// Workers at most, whatever VENTIS_JOBS says: each copy is a few calls the
// kernel serializes on the file system (the new file's inode, the
// directory), and more workers than this only contend for them.
constexpr int WORKERS_MAX = 4;

// A quarter of the descriptors the process may hold.
std::size_t descriptor_share() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return CopyAhead::FILES_MAX;
  return static_cast<std::size_t>(limit.rlim_cur / 4);
}

std::uint64_t held_for(std::uint64_t size) {
  return (size / CopyAhead::HELD_UNIT + 1) * CopyAhead::HELD_UNIT;
}

}  // namespace

CopyAhead::CopyAhead(int workers, std::int64_t byte_limit)
    : worker_count_(std::clamp(workers, 1, WORKERS_MAX)), byte_limit_(byte_limit) {
  file_limit_ = std::min({FILES_PER_WORKER * static_cast<std::size_t>(worker_count_), FILES_MAX, descriptor_share()});
}

CopyAhead::~CopyAhead() {
  drop_all();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  sleepers_.wake_for_stop();
  for (std::thread& thread : threads_) thread.join();
}

void CopyAhead::release(Job* job) {
  if (!job->given_back.exchange(true)) held_ -= static_cast<std::int64_t>(job->held);
}

CopyAhead::Submitted CopyAhead::submit(const std::string& source, std::uint64_t listed_size,
                                       const PrepareSite& site) {
  if (listed_size > static_cast<std::uint64_t>(byte_limit_ / 4)) return REFUSED;
  const std::uint64_t held = held_for(listed_size);
  if (jobs_.size() >= file_limit_ || held_ + static_cast<std::int64_t>(held) > byte_limit_) return FULL;
  std::string host_source;
  if (dos()->host_path(source.c_str(), &host_source) != DOSERR_NONE) return REFUSED;
  auto job = std::make_shared<Job>();
  job->source = source;
  job->host_source = std::move(host_source);
  job->site = site;
  job->held = held;
  held_ += static_cast<std::int64_t>(held);
  jobs_.push_back(job);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (threads_.empty())
      for (int i = 0; i < worker_count_; ++i) threads_.emplace_back([this] { work(); });
    queue_.push_back(std::move(job));
    const std::size_t started = jobs_.size() - queue_.size();
    wake = sleepers_.wake_wanted(worker_count_, queue_.size(), started, STARTED_LOW, QUEUED_PER_WAKE);
  }
  if (wake) sleepers_.wake_one();
  return SUBMITTED;
}

void CopyAhead::work() {
  // A stop signal is for the run's own thread, which reads the flag.
  block_stop_signals_on_this_thread();
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopping_ && queue_.empty()) sleepers_.sleep(lock, stopping_);
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      job->state = STARTED;
    }
    auto made = std::make_unique<PreparedCopy>();
    if (!job->cancelled && prepare_copy(job->host_source, job->site, &job->cancelled, made.get()))
      job->result = std::move(made);
    job->state = DONE;
    // Dropped while it was made: nobody takes it, and what it held is given
    // back here (the file itself when job goes).
    if (job->cancelled) release(job.get());
    if (run_waits_) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_all();
    }
  }
}

std::unique_ptr<PreparedCopy> CopyAhead::take(const std::string& source) {
  auto found = std::find_if(jobs_.begin(), jobs_.end(),
                            [&source](const std::shared_ptr<Job>& job) { return job->source == source; });
  if (found == jobs_.end()) return nullptr;
  const std::shared_ptr<Job> job = std::move(*found);
  jobs_.erase(found);
  if (job->state != DONE) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (job->state == QUEUED) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), job));
      lock.unlock();
      release(job.get());
      return nullptr;
    }
    run_waits_ = true;
    done_.wait(lock, [&job] { return job->state == DONE; });
    run_waits_ = false;
  }
  release(job.get());
  return std::move(job->result);
}

void CopyAhead::drop_all() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    for (const std::shared_ptr<Job>& job : jobs_) {
      job->cancelled = true;
      // One being made is given back by its worker.
      if (job->state != STARTED) release(job.get());
    }
  }
  // The prepared files close here, unnamed, outside the lock.
  jobs_.clear();
}

void CopyAhead::wait_prepared() {
  std::unique_lock<std::mutex> lock(mutex_);
  sleepers_.wake_all_asleep();
  run_waits_ = true;
  done_.wait(lock, [this] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& job) { return job->state == DONE; });
  });
  run_waits_ = false;
}

}  // namespace koldar
