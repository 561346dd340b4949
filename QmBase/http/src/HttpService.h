// One libcurl multi handle driven by one transfer thread, plus a few
// completion threads: the engine under the request and the file services.
// Transfers (HttpJob) are handed to the service and run there; the
// user-facing objects (HttpClient) are linked to their running job under the
// service lock. Every user callback is recorded while queued or running, so
// that Detach can guarantee that no callback of an object runs after it
// returns.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace qmbase_http {

class HttpJob;

// Time-outs of a transfer (see HttpFile.h for their meaning).
struct HttpTimeouts {
  long connectSec;
  long lowSpeedLimit;
  long lowSpeedTimeSec;
};
// The defaults, taken from the environment at the first call.
HttpTimeouts DefaultTimeouts();
HttpTimeouts FileTimeouts();
void SetFileTimeouts(const HttpTimeouts& t);

// Base of the objects that own a transfer.
class HttpClient {
 protected:
  friend class HttpService;
  friend class HttpJob;
  HttpClient() = default;
  ~HttpClient() = default;
  // Called under the service lock when a stop drops the running transfer.
  virtual void OnTransferDropped() {}

  HttpJob* m_job = nullptr;  // running transfer; guarded by the service lock
};

class HttpService;

// One transfer: an easy handle and whatever its callbacks write to.
class HttpJob {
 public:
  HttpJob(HttpService& service, HttpClient* owner);
  virtual ~HttpJob();
  HttpJob(const HttpJob&) = delete;
  HttpJob& operator=(const HttpJob&) = delete;

  // Service thread, before the transfer starts: builds m_easy. 0, or the
  // completion code of a transfer that cannot start.
  virtual int Prepare() = 0;
  // Service thread, once the transfer has ended (rc) or could not start
  // (code from Prepare): delivers the outcome to the owner, if still linked.
  virtual void Complete(CURLcode rc, int code) = 0;

  CURL* m_easy = nullptr;
  HttpClient* m_owner;  // guarded by the service lock; null once detached

 protected:
  HttpService& m_service;
};

class HttpService {
 public:
  // threadName names the transfer thread, workerName the completion threads
  // (at most 15 characters each).
  HttpService(const char* threadName, const char* workerName);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Threads that run completion callbacks. A slow completion (checking or
  // unpacking a file) thus holds up neither the transfers nor, up to this
  // many at once, the other completions.
  static constexpr size_t kMaxWorkers = 4;

  // Links job to its owner and queues it, starting the threads when needed.
  // False when the owner has a running job or the service is stopping; the
  // job is then deleted.
  bool Submit(HttpJob* job);
  // Unlinks the owner from its running transfer and drops its callbacks not
  // yet begun. Unless called on a thread of the service, it waits until the
  // service has dropped the transfer (there it is dropped before the next
  // transfer starts); and it waits for callbacks of the owner that run on
  // other threads (not for one that runs on the calling thread, which may
  // free the owner).
  void Detach(HttpClient* owner);
  // Ends every transfer and drops the callbacks not yet begun; wait joins
  // the threads (not possible on a thread of the service, where it only
  // asks).
  void Stop(bool wait);

  std::mutex& Mutex() { return m_mutex; }
  // On the transfer thread, with the lock held in l: runs fn now, with the
  // lock released, as a callback of owner. False when the owner was detached
  // (possibly freed) during fn.
  template <class F>
  bool RunCallback(std::unique_lock<std::mutex>& l, HttpClient* owner, F&& fn) {
    auto it = m_inflight.insert(m_inflight.end(),
                                {owner, std::this_thread::get_id(), true, false});
    l.unlock();
    fn();
    l.lock();
    const bool alive = !it->detached;
    m_inflight.erase(it);
    m_cv.notify_all();
    return alive;
  }
  // With the lock held: queues steps to run one after the other on a
  // completion thread as callbacks of owner; a step that detaches the owner
  // ends the sequence.
  void PostCallbacks(HttpClient* owner, std::vector<std::function<void()>> steps);
  // With the lock held: wakes threads that wait in WaitFinished.
  void NotifyFinished() { m_cv.notify_all(); }
  // With the lock held in l: waits until owner has no running transfer and
  // no callback of it is queued or runs. False on a thread of the service
  // (it could wait for itself).
  bool WaitFinished(std::unique_lock<std::mutex>& l, HttpClient* owner);
  bool OnOwnThread() const;  // lock held: the transfer or a completion thread

 private:
  struct InFlight {
    HttpClient* owner;
    std::thread::id thread;  // where it runs, once started
    bool started;
    bool detached;
  };
  struct Completion {
    std::list<InFlight>::iterator entry;
    std::vector<std::function<void()>> steps;
  };

  void Run(CURLM* multi);
  void Work();
  void Wake();  // lock held
  bool OnTransferThread() const;  // lock held
  bool OwnerBusyElsewhere(HttpClient* owner) const;  // lock held
  void JoinAll();  // lifecycle lock held, not the service lock

  const char* m_threadName;
  const char* m_workerName;
  std::mutex m_lifeMutex;  // serialises starting and joining the threads
  std::thread m_thread;    // guarded by m_lifeMutex

  std::mutex m_mutex;  // guards everything below and the owner/job links
  std::condition_variable m_cv;      // callbacks ended, jobs dropped
  std::condition_variable m_workCv;  // completions queued, stop asked
  CURLM* m_multi = nullptr;
  std::thread::id m_threadId;
  bool m_stopping = false;
  bool m_orphans = false;  // some job lost its owner
  // Detach waits until the sweep that drops its job has run.
  unsigned long long m_orphanTicket = 0;
  unsigned long long m_sweptTicket = 0;
  std::vector<HttpJob*> m_pendingAdds;
  std::list<InFlight> m_inflight;  // callbacks queued or running
  std::deque<Completion> m_completions;
  std::vector<std::thread> m_workers;
  std::vector<std::thread::id> m_workerIds;
  size_t m_idleWorkers = 0;

  std::unordered_set<HttpJob*> m_active;  // transfer thread only
};

// Stops a service's threads when static objects are destroyed at exit.
class StopAtExit {
 public:
  explicit StopAtExit(HttpService& service) : m_service(service) {}
  ~StopAtExit() { m_service.Stop(true); }
  StopAtExit(const StopAtExit&) = delete;
  StopAtExit& operator=(const StopAtExit&) = delete;

 private:
  HttpService& m_service;
};

// Makes sure libcurl's global state exists (once per process).
void InitCurl();

}  // namespace qmbase_http
