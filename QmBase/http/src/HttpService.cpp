/*
 * Drives every transfer through one libcurl multi handle owned by a single transfer thread (Run),
 * and hands user callbacks to up to kMaxWorkers completion threads (Work). Submit links a job to
 * its owner and queues it in m_pendingAdds; Run adds it to the multi handle, reads finished
 * transfers and calls Complete. Every queued or running callback has an entry in m_inflight, which
 * Detach and WaitFinished use to wait for it or drop it. m_lifeMutex orders starting and joining
 * the threads, and m_mutex guards all shared state. Stop sets m_stopping, after which Run drops
 * each job.
 */
#include "HttpService.h"

#include <pthread.h>

#include <cstdlib>

namespace qmbase_http {

namespace {

// A value that is not all digits, or is zero or negative, gives the fallback: "20s", "0" and "-5"
// all return it.
long EnvLong(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v <= 0) return fallback;
  return v;
}

std::mutex g_timeoutLock;

HttpTimeouts& FileTimeoutStore() {
  // The file time-outs start as a copy of the defaults and are then changed only through
  // SetFileTimeouts.
  static HttpTimeouts t = DefaultTimeouts();
  return t;
}

}  // namespace

HttpTimeouts DefaultTimeouts() {
  static const HttpTimeouts t = {
      EnvLong("QMBASE_HTTP_CONNECT_TIMEOUT", 15),
      EnvLong("QMBASE_HTTP_LOW_SPEED_LIMIT", 1),
      EnvLong("QMBASE_HTTP_LOW_SPEED_TIME", 30),
  };
  return t;
}

HttpTimeouts FileTimeouts() {
  std::lock_guard<std::mutex> g(g_timeoutLock);
  return FileTimeoutStore();
}

void SetFileTimeouts(const HttpTimeouts& t) {
  std::lock_guard<std::mutex> g(g_timeoutLock);
  HttpTimeouts& cur = FileTimeoutStore();
  // A field that is zero or negative keeps its current value: {0, 5, 0} changes only
  // lowSpeedLimit.
  if (t.connectSec > 0) cur.connectSec = t.connectSec;
  if (t.lowSpeedLimit > 0) cur.lowSpeedLimit = t.lowSpeedLimit;
  if (t.lowSpeedTimeSec > 0) cur.lowSpeedTimeSec = t.lowSpeedTimeSec;
}

void InitCurl() {
  static std::once_flag once;
  // call_once makes curl_global_init run once even when several threads start transfers at the
  // same moment.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpJob::HttpJob(HttpService& service, HttpClient* owner)
    : m_owner(owner), m_service(service) {}

HttpJob::~HttpJob() {
  if (m_easy != nullptr) curl_easy_cleanup(m_easy);
}

HttpService::HttpService(const char* threadName, const char* workerName)
    : m_threadName(threadName), m_workerName(workerName) {}

HttpService::~HttpService() { Stop(true); }

bool HttpService::OnTransferThread() const {
  return m_threadId != std::thread::id() &&
         m_threadId == std::this_thread::get_id();
}

bool HttpService::OnOwnThread() const {
  if (OnTransferThread()) return true;
  const std::thread::id self = std::this_thread::get_id();
  for (const std::thread::id& id : m_workerIds)
    if (id == self) return true;
  return false;
}

bool HttpService::OwnerBusyElsewhere(HttpClient* owner) const {
  const std::thread::id self = std::this_thread::get_id();
  for (const InFlight& e : m_inflight)
    if (e.owner == owner && e.started && e.thread != self) return true;
  return false;
}

void HttpService::Wake() {
  if (m_multi != nullptr) curl_multi_wakeup(m_multi);
}

bool HttpService::Submit(HttpJob* job) {
  {
    // On its own threads the service runs already; the lifecycle lock may be
    // held by a thread that is joining them.
    std::unique_lock<std::mutex> l(m_mutex);
    if (OnOwnThread()) {
      // m_multi is null once Run has ended its loop, so a job submitted during shutdown is refused
      // and not left in a queue that nobody reads.
      if (m_stopping || m_multi == nullptr || job->m_owner->m_job != nullptr) {
        l.unlock();
        delete job;
        return false;
      }
      job->m_owner->m_job = job;
      m_pendingAdds.push_back(job);
      Wake();
      return true;
    }
  }
  std::lock_guard<std::mutex> life(m_lifeMutex);
  std::unique_lock<std::mutex> l(m_mutex);
  if (job->m_owner->m_job != nullptr) {
    l.unlock();
    delete job;
    return false;
  }
  if (m_thread.joinable() && m_stopping) {
    // A stop was asked without waiting: finish it before starting anew.
    l.unlock();
    JoinAll();
    l.lock();
  }
  // The thread id is stored under m_mutex in the same section, so OnTransferThread already
  // recognises the new thread when it first takes the lock.
  if (!m_thread.joinable()) {
    InitCurl();
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
      l.unlock();
      delete job;
      return false;
    }
    m_multi = multi;
    m_stopping = false;
    // The handle is passed by value, so Run never reads m_multi, which it clears at the end.
    m_thread = std::thread([this, multi] { Run(multi); });
    m_threadId = m_thread.get_id();
  }
  job->m_owner->m_job = job;
  m_pendingAdds.push_back(job);
  Wake();
  return true;
}

void HttpService::PostCallbacks(HttpClient* owner,
                                std::vector<std::function<void()>> steps) {
  if (m_stopping) return;  // a stop drops callbacks not yet begun
  // The entry starts as not started, so Detach can still remove it together with its completion,
  // and WaitFinished waits until it is gone.
  auto it = m_inflight.insert(m_inflight.end(), {owner, std::thread::id(), false, false});
  m_completions.push_back({it, std::move(steps)});
  // One thread for each queued completion, up to the limit.
  if (m_completions.size() > m_idleWorkers && m_workers.size() < kMaxWorkers) {
    // The count includes the new thread before it reaches its wait. Example: no workers and one
    // completion gives 1 > 0, so one thread is made and idle becomes 1. If a second completion
    // comes while that thread is busy (idle 0), a second thread is made, and so on up to four.
    ++m_idleWorkers;
    m_workers.emplace_back([this] { Work(); });
    m_workerIds.push_back(m_workers.back().get_id());
  }
  m_workCv.notify_one();
}

void HttpService::Work() {
  pthread_setname_np(pthread_self(), m_workerName);
  std::unique_lock<std::mutex> l(m_mutex);
  for (;;) {
    m_workCv.wait(l, [&] { return m_stopping || !m_completions.empty(); });
    if (m_stopping) break;
    Completion c = std::move(m_completions.front());
    m_completions.pop_front();
    --m_idleWorkers;
    // Recording the running thread lets Detach, when called from inside a step, mark the entry
    // detached instead of waiting for itself.
    c.entry->started = true;
    c.entry->thread = std::this_thread::get_id();
    for (auto& step : c.steps) {
      if (c.entry->detached) break;
      // Each step runs without the lock, so it can call Detach, Submit or WaitFinished, and the
      // detached flag is checked again before the next step.
      l.unlock();
      step();
      l.lock();
    }
    // Erasing the entry and notifying m_cv wakes Detach and WaitFinished callers that are waiting
    // for this owner.
    m_inflight.erase(c.entry);
    m_cv.notify_all();
    ++m_idleWorkers;
  }
  // Stopping: what has not begun is dropped.
  for (Completion& c : m_completions) m_inflight.erase(c.entry);
  m_completions.clear();
  m_cv.notify_all();
}

void HttpService::Detach(HttpClient* owner) {
  std::unique_lock<std::mutex> l(m_mutex);
  unsigned long long ticket = 0;
  // The job is unlinked from both sides under the lock, so Complete finds no owner. The transfer
  // thread removes it at its next sweep, and the ticket numbers that sweep.
  if (owner->m_job != nullptr) {
    owner->m_job->m_owner = nullptr;
    owner->m_job = nullptr;
    m_orphans = true;
    ticket = ++m_orphanTicket;
    Wake();
  }
  const std::thread::id self = std::this_thread::get_id();
  for (auto it = m_inflight.begin(); it != m_inflight.end();) {
    if (it->owner == owner && !it->started) {
      // Queued, not begun: it will not run.
      for (auto c = m_completions.begin(); c != m_completions.end(); ++c) {
        if (c->entry == it) {
          m_completions.erase(c);
          break;
        }
      }
      // Removing the completion as well keeps m_completions free of iterators to erased entries.
      it = m_inflight.erase(it);
      continue;
    }
    // A callback of this owner that runs on the calling thread cannot be waited for, so it is
    // marked: its remaining steps are skipped and RunCallback returns false.
    if (it->owner == owner && it->thread == self) it->detached = true;
    ++it;
  }
  // The service's own threads do not wait for the sweep: the transfer
  // thread may itself be waiting for the calling completion thread.
  const bool ownThread = OnOwnThread();
  // With no job, the ticket is 0 and m_sweptTicket >= 0 holds at once, so only callbacks on other
  // threads are waited for. A reset m_threadId means the transfer thread has ended, and its exit
  // dropped the job.
  m_cv.wait(l, [&] {
    if (OwnerBusyElsewhere(owner)) return false;
    return ownThread || m_sweptTicket >= ticket ||
           m_threadId == std::thread::id();
  });
}

bool HttpService::WaitFinished(std::unique_lock<std::mutex>& l,
                               HttpClient* owner) {
  // A service thread returns at once, because the transfer or callback it would wait for may be
  // its own.
  if (OnOwnThread()) return false;
  m_cv.wait(l, [&] {
    if (owner->m_job != nullptr) return false;
    for (const InFlight& e : m_inflight)
      if (e.owner == owner) return false;
    return true;
  });
  return true;
}

void HttpService::JoinAll() {
  // The join runs without m_mutex, because Run takes that lock until it returns.
  m_thread.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // The workers are moved out under the lock and joined outside it, because Work needs m_mutex
    // to see the stop and leave.
    workers.swap(m_workers);
  }
  for (std::thread& w : workers) w.join();
  std::lock_guard<std::mutex> g(m_mutex);
  // Resetting the ids and the idle count lets a later Submit count workers from zero.
  m_workerIds.clear();
  m_idleWorkers = 0;
}

void HttpService::Stop(bool wait) {
  {
    std::unique_lock<std::mutex> l(m_mutex);
    // A service thread cannot join itself, and a stop without waiting only sets the flag. When
    // m_multi is null the service is not running, so nothing is flagged.
    if (OnOwnThread() || !wait) {
      if (m_multi != nullptr) {
        m_stopping = true;
        Wake();
        m_workCv.notify_all();
      }
      return;
    }
  }
  std::lock_guard<std::mutex> life(m_lifeMutex);
  {
    std::unique_lock<std::mutex> l(m_mutex);
    // No transfer thread means the service is not running, so Stop returns without setting
    // m_stopping.
    if (!m_thread.joinable()) return;
    m_stopping = true;
    Wake();
    m_workCv.notify_all();
  }
  JoinAll();
}

void HttpService::Run(CURLM* multi) {
  pthread_setname_np(pthread_self(), m_threadName);
  for (;;) {
    std::vector<HttpJob*> adds;
    std::vector<HttpJob*> orphans;
    unsigned long long ticket;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (m_stopping) break;
      // The ticket is read in the same locked section that collects orphans. Publishing it after
      // the sweep therefore covers exactly the detaches that this sweep has seen.
      ticket = m_orphanTicket;
      adds.swap(m_pendingAdds);
      if (m_orphans) {
        m_orphans = false;
        for (HttpJob* j : m_active)
          if (j->m_owner == nullptr) orphans.push_back(j);
      }
    }
    for (HttpJob* j : orphans) {
      curl_multi_remove_handle(multi, j->m_easy);
      m_active.erase(j);
      delete j;
    }
    for (HttpJob* j : adds) {
      bool linked;
      {
        std::lock_guard<std::mutex> g(m_mutex);
        // A job detached between Submit and here is deleted without Prepare or Complete.
        linked = j->m_owner != nullptr;
      }
      int code = linked ? j->Prepare() : 0;
      if (linked && code == 0 &&
          curl_multi_add_handle(multi, j->m_easy) == CURLM_OK) {
        m_active.insert(j);
        continue;
      }
      // A Prepare failure passes CURLE_OK with its own code; a failed curl_multi_add_handle passes
      // CURLE_OUT_OF_MEMORY with code 0.
      if (linked) j->Complete(code != 0 ? CURLE_OK : CURLE_OUT_OF_MEMORY, code);
      delete j;
    }
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // Publishing the swept ticket releases Detach callers whose job this pass has just dropped.
      if (m_sweptTicket != ticket) {
        m_sweptTicket = ticket;
        m_cv.notify_all();
      }
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode rc = msg->data.result;
      HttpJob* j = nullptr;
      // The job pointer comes back from CURLOPT_PRIVATE, which SetCommonOptions sets on every easy
      // handle.
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &j);
      curl_multi_remove_handle(multi, easy);
      m_active.erase(j);
      j->Complete(rc, 0);
      delete j;
    }
    // Waits at most one second; Wake interrupts the wait through curl_multi_wakeup when jobs are
    // queued, an owner detaches or a stop is asked.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }

  // Stopping: unlink every owner without telling it, then drop the jobs.
  std::vector<HttpJob*> dropped;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    dropped.swap(m_pendingAdds);
    dropped.insert(dropped.end(), m_active.begin(), m_active.end());
    for (HttpJob* j : dropped) {
      // Owners are unlinked and told under the lock, so a later Detach or WaitFinished finds no
      // job to wait for.
      if (j->m_owner != nullptr) {
        j->m_owner->m_job = nullptr;
        j->m_owner->OnTransferDropped();
        j->m_owner = nullptr;
      }
    }
    // Clearing m_multi makes Wake a no-op before the handle is cleaned up, and makes Submit from a
    // service thread refuse new jobs.
    m_multi = nullptr;
    for (Completion& c : m_completions) m_inflight.erase(c.entry);
    m_completions.clear();
  }
  // The easy handles leave the multi handle before the jobs are deleted, since each job's
  // destructor cleans up its easy handle.
  for (HttpJob* j : m_active) curl_multi_remove_handle(multi, j->m_easy);
  m_active.clear();
  for (HttpJob* j : dropped) delete j;
  curl_multi_cleanup(multi);
  std::lock_guard<std::mutex> g(m_mutex);
  // Resetting the thread id and catching up the swept ticket ends any Detach that is still waiting
  // for a sweep that will not run.
  m_threadId = std::thread::id();
  m_sweptTicket = m_orphanTicket;
  m_cv.notify_all();
}

}  // namespace qmbase_http
