/*
 * Workers take job numbers from m_next under one mutex and release it while a job runs. Wait moves
 * the window forward, which lets them start more, then sleeps until its own job is marked in
 * m_done. The destructor stops further starts and joins the threads.
 */
#include "tools/erisa/engine/ordered_jobs.h"

#include <system_error>

namespace erisa {

OrderedJobs::OrderedJobs(unsigned threads, std::size_t count, std::size_t window, Job job)
    : m_job(std::move(job)),
      m_count(count),
      m_window(window ? window : 1),
      m_awaited(count),
      m_done(count, 0) {
  if (threads > count) threads = static_cast<unsigned>(count);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      m_threads.emplace_back([this, i] { Work(i); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: Wait() then runs the jobs itself
    }
  }
}

OrderedJobs::~OrderedJobs() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stopping = true;
  }
  m_windowMoved.notify_all();
  for (auto& t : m_threads) t.join();
}

void OrderedJobs::Work(unsigned worker) {
  std::unique_lock<std::mutex> hold(m_mutex);
  for (;;) {
    // With a window of 4 and m_consumed at 2, jobs 2 to 5 may start; job 6 waits until the
    // consumer moves on to 3.
    m_windowMoved.wait(
        hold, [this] { return m_stopping || m_next >= m_count || m_next < m_consumed + m_window; });
    if (m_stopping || m_next >= m_count) return;
    const std::size_t index = m_next++;
    hold.unlock();
    m_job(index, worker);
    hold.lock();
    m_done[index] = 1;
    // Other jobs finish silently: Wait finds them in m_done when it gets there.
    if (index == m_awaited) m_jobDone.notify_one();
  }
}

void OrderedJobs::Nudge() {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_nudged) return;
  m_nudged = true;
  if (m_awaited != m_count) m_jobDone.notify_one();
}

void OrderedJobs::Wait(std::size_t index, const std::function<void()>& meanwhile) {
  if (index >= m_count) return;
  std::unique_lock<std::mutex> hold(m_mutex);
  if (index > m_consumed) {
    // Room for more jobs: wake as many workers as there are new places.
    const std::size_t opened = index - m_consumed;
    m_consumed = index;
    if (opened >= m_threads.size())
      m_windowMoved.notify_all();
    else
      for (std::size_t i = 0; i < opened; ++i) m_windowMoved.notify_one();
  }
  if (m_threads.empty()) {
    while (m_next <= index) {
      const std::size_t i = m_next++;
      hold.unlock();
      m_job(i, 0);
      hold.lock();
      m_done[i] = 1;
    }
  }
  m_awaited = index;
  while (!m_done[index]) {
    if (m_nudged && meanwhile) {
      m_nudged = false;
      hold.unlock();
      meanwhile();
      hold.lock();
      // The job may have ended while the mutex was released, so m_done is checked again before
      // sleeping; its notification would not come twice.
      continue;
    }
    m_jobDone.wait(hold);
  }
  m_nudged = false;
  m_awaited = m_count;
}

}  // namespace erisa
