// A pool of threads that runs numbered jobs ahead of a consumer taking their results in
// order: the engine behind `-j N` in create, extract and verify.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace erisa {

class OrderedJobs {
 public:
  // `worker` numbers the thread running the job (0 .. threads - 1), so that a job can use
  // what its thread owns (an open archive, say) without locks.
  using Job = std::function<void(std::size_t index, unsigned worker)>;

  // Runs job(i) for every i below `count`, in increasing order of starting, on up to
  // `threads` threads; job i starts only once the consumer waits for a job above
  // i - `window`, which bounds the results held at once. When no thread can be started,
  // the jobs run inside `Wait` on the consumer's thread.
  OrderedJobs(unsigned threads, std::size_t count, std::size_t window, Job job);
  // Starts no further job and waits for the running ones.
  ~OrderedJobs();
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // Blocks until job `index` has run; what it left is then the consumer's to read. The
  // consumer waits for increasing indices and is done with the jobs before `index`.
  // While it sleeps, `meanwhile` (when given) runs on the consumer's thread after each
  // nudge from a job, so that the consumer can show how far the jobs have come.
  void Wait(std::size_t index, const std::function<void()>& meanwhile = {});
  // From a job: wakes the consumer sleeping in wait to run its `meanwhile`. Nudges that
  // come faster than the consumer wakes are taken together.
  void Nudge();

  unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }

 private:
  void Work(unsigned worker);

  Job m_job;
  const std::size_t m_count;
  const std::size_t m_window;
  std::mutex m_mutex;
  std::condition_variable m_windowMoved;  // workers wait here for room to start a job
  std::condition_variable m_jobDone;      // the consumer waits here
  std::size_t m_next = 0;                 // the next job to start
  std::size_t m_consumed = 0;             // the job the consumer waits for or reads
  std::size_t m_awaited = 0;              // the job the consumer sleeps for, or m_count
  std::vector<char> m_done;
  bool m_stopping = false;
  bool m_nudged = false;
  std::vector<std::thread> m_threads;
};

}  // namespace erisa
