// One libcurl multi handle driven by one thread: the engine under the request
// and the file services. Transfers (HttpJob) are handed to the service and
// run there; the user-facing objects (HttpClient) are linked to their running
// job under the service lock, and every user callback runs on the service
// thread through RunCallback, so that Detach can guarantee that no callback
// of an object runs after it returns.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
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
  explicit HttpService(const char* threadName);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Links job to its owner and queues it, starting the thread when needed.
  // False when the service is stopping; the job is then deleted.
  bool Submit(HttpJob* job);
  // Unlinks the owner from its running transfer and, unless called on the
  // service thread, waits until the service has dropped it and until a
  // callback of the owner that runs there has returned. On the service
  // thread the transfer is dropped before the next one starts.
  void Detach(HttpClient* owner);
  // Ends every transfer without callbacks; wait joins the thread (not
  // possible on the service thread itself, where it only asks).
  void Stop(bool wait);

  std::mutex& Mutex() { return m_mutex; }
  // With the lock held in l and owner linked to nothing any more or still
  // linked: runs fn with the lock released as a callback of owner. Returns
  // false when the owner was detached (possibly freed) during fn.
  template <class F>
  bool RunCallback(std::unique_lock<std::mutex>& l, HttpClient* owner, F&& fn) {
    m_current = owner;
    m_currentDetached = false;
    l.unlock();
    fn();
    l.lock();
    bool alive = !m_currentDetached;
    m_current = nullptr;
    m_currentDetached = false;
    m_cv.notify_all();
    return alive;
  }
  // With the lock held in l: wakes threads that wait in WaitFinished.
  void NotifyFinished() { m_cv.notify_all(); }
  // With the lock held in l: waits until owner has no running transfer and no
  // callback of it runs. False on the service thread (it would wait forever).
  bool WaitFinished(std::unique_lock<std::mutex>& l, HttpClient* owner);
  bool OnServiceThread() const;  // lock held

 private:
  void Run(CURLM* multi);
  void Wake();  // lock held

  const char* m_threadName;
  std::mutex m_lifeMutex;  // serialises starting and joining the thread
  std::thread m_thread;    // guarded by m_lifeMutex

  std::mutex m_mutex;  // guards everything below and the owner/job links
  std::condition_variable m_cv;
  CURLM* m_multi = nullptr;
  std::thread::id m_threadId;
  bool m_stopping = false;
  bool m_orphans = false;  // some job lost its owner
  // Detach waits until the sweep that drops its job has run.
  unsigned long long m_orphanTicket = 0;
  unsigned long long m_sweptTicket = 0;
  std::vector<HttpJob*> m_pendingAdds;
  HttpClient* m_current = nullptr;  // owner whose callback runs now
  bool m_currentDetached = false;

  std::unordered_set<HttpJob*> m_active;  // service thread only
};

// Makes sure libcurl's global state exists (once per process).
void InitCurl();

}  // namespace qmbase_http
