/*
 * Downloads one HTTP URL straight into one local file on a shared HttpService. Start resets the
 * progress and submits a FileJob that copies the URL and path. Prepare opens the target and sets
 * up the libcurl handle, OnData writes each chunk, OnXferInfo refreshes progress and throttles
 * progress callbacks, and Complete settles the result and queues the final callbacks. The owner's
 * progress and status are touched only under the service mutex, and a job whose owner pointer is
 * cleared stops updating it and ends its transfer at the next progress call.
 */
#include "HttpFileTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "HttpUrl.h"

namespace qmbase_http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kReceiveBuffer = 512L * 1024;  // bytes per read from the socket
// The shortest gap between two progress callbacks while bytes keep arriving.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t)
      .count();
}

}  // namespace

// One started download: the open target and the counts written so far.
class FileJob final : public HttpJob {
 public:
  // The URL and path are copied, so the job never reads the owner's strings after submission.
  explicit FileJob(HttpFileTransfer& owner)
      : HttpJob(HttpFileTransfer::Service(), &owner),
        m_url(owner.m_url),
        m_path(owner.m_path),
        m_start(Clock::now()),
        m_lastReport(m_start) {}

  ~FileJob() override {
    // A transfer dropped before its end leaves no partial target behind.
    if (m_fd >= 0) RemoveTarget();
  }

  int Prepare() override {
    // A URL that IsHttpUrl rejects fails before any handle or file exists.
    if (!IsHttpUrl(m_url.c_str())) return HTTPFILE_BAD_PARAM;
    m_easy = curl_easy_init();
    if (m_easy == nullptr) return CURLE_FAILED_INIT;
    // O_NONBLOCK: a FIFO without a reader fails here instead of blocking the
    // service; it changes nothing for a regular file.
    m_fd = open(m_path.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat st;
    // The target is opened with O_TRUNC before any data arrives. Anything that is not a regular
    // file is closed and refused.
    if (m_fd < 0 || fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (m_fd >= 0) close(m_fd);
      m_fd = -1;
      return HTTPFILE_FS_ERROR;
    }
    // The device and inode identify the created file, so Unlink later removes only that file.
    m_dev = st.st_dev;
    m_ino = st.st_ino;

    CURL* e = m_easy;
    const HttpTimeouts t = FileTimeouts();
    SetCommonOptions(e, this, m_url.c_str());
    // With FAILONERROR, an HTTP error status ends the transfer with CURLE_HTTP_RETURNED_ERROR
    // before the error body reaches OnData.
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, t.connectSec);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, t.lowSpeedLimit);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, t.lowSpeedTimeSec);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &FileJob::OnData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    // libcurl calls the transfer-info function only while NOPROGRESS is cleared.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &FileJob::OnXferInfo);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    return 0;
  }

  void Complete(CURLcode rc, int code) override {
    long status = 0;
    if (m_easy != nullptr) curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    // A non-zero code passed in from an earlier stage wins. Otherwise the result comes from the
    // curl code and the HTTP status.
    if (code == 0) code = Outcome(rc, status);
    if (code == 0) {
      // Late write errors (full disk, network file systems) show at close.
      const int fd = m_fd;
      m_fd = -1;
      // m_fd is cleared before close so the destructor cannot close or remove the finished file.
      if (close(fd) != 0) {
        code = HTTPFILE_FS_ERROR;
        Unlink();
      }
    } else if (m_fd >= 0) {
      RemoveTarget();
    }

    std::lock_guard<std::mutex> g(m_service.Mutex());
    auto* o = static_cast<HttpFileTransfer*>(m_owner);
    // A job with no owner has been dropped, so nothing is reported or notified.
    if (o == nullptr) return;
    m_owner = nullptr;
    o->m_job = nullptr;
    o->m_status = static_cast<int>(status);
    HttpFileProgress& p = o->m_progress;
    p.state = code == 0 ? HTTPFILE_DONE : HTTPFILE_FAILED;
    p.code = code;
    p.received = m_written;
    // On success the total is set to the written count, which also covers answers that gave no
    // length.
    if (code == 0) p.total = m_written;
    p.elapsedMs = MsSince(m_start);
    // Speed is in bytes per second: 500000 bytes in 250 ms gives 2000000. When under 1 ms has
    // elapsed, the byte count itself is used.
    p.speed = p.elapsedMs > 0 ? p.received * 1000 / p.elapsedMs : p.received;
    IHttpFileCallback* cb = o->m_callback;
    if (cb == nullptr) {
      m_service.NotifyFinished();
      return;
    }
    // On success a final progress with the full count goes out before OnComplete. The copy is
    // taken now, under the lock, so later changes to m_progress cannot reach it.
    std::vector<std::function<void()>> steps;
    if (code == 0) {
      const HttpFileProgress copy = p;
      steps.push_back([cb, copy] { cb->OnProgress(&copy); });
    }
    steps.push_back([cb, code] { cb->OnComplete(code); });
    m_service.PostCallbacks(o, std::move(steps));
  }

 private:
  int Outcome(CURLcode rc, long status) const {
    // A failed local write is reported as a file-system error, whatever curl code followed it.
    if (m_fsError) return HTTPFILE_FS_ERROR;
    switch (rc) {
      case CURLE_OK:
        // Only a 2xx answer carries the file; a final 3xx does not.
        return status >= 200 && status < 300 ? HTTPFILE_OK : static_cast<int>(status);
      case CURLE_OPERATION_TIMEDOUT:
        return HTTPFILE_TIMEOUT;
      case CURLE_WRITE_ERROR:
        return HTTPFILE_FS_ERROR;
      case CURLE_URL_MALFORMAT:
        return HTTPFILE_BAD_PARAM;
      case CURLE_HTTP_RETURNED_ERROR:
        // With FAILONERROR this carries the HTTP status, such as 404. When no status was received,
        // the curl code is used instead.
        return status != 0 ? static_cast<int>(status) : rc;
      default:
        return rc;
    }
  }

  void Unlink() {
    // Only the file this transfer wrote, not one put there since.
    struct stat st;
    if (stat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
      unlink(m_path.c_str());
  }

  void RemoveTarget() {
    close(m_fd);
    m_fd = -1;
    Unlink();
  }

  static size_t OnData(char* data, size_t size, size_t count, void* self) {
    auto* job = static_cast<FileJob*>(self);
    const size_t n = size * count;
    size_t done = 0;
    while (done < n) {
      // Partial writes are continued and EINTR is retried. Any other failure, or a write of zero
      // bytes, marks a file-system error.
      ssize_t w = write(job->m_fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        job->m_fsError = true;
        // Returning less than n makes libcurl end the transfer with a write error.
        return 0;
      }
      done += static_cast<size_t>(w);
    }
    job->m_written += static_cast<int64_t>(n);
    return n;
  }

  static int OnXferInfo(void* self, curl_off_t dltotal, curl_off_t /*dlnow*/,
                        curl_off_t, curl_off_t) {
    auto* job = static_cast<FileJob*>(self);
    // The lock is held while the owner's progress changes, and QueryProgress takes the same lock.
    std::unique_lock<std::mutex> l(job->m_service.Mutex());
    auto* o = static_cast<HttpFileTransfer*>(job->m_owner);
    if (o == nullptr) return 1;  // dropped: end it at once
    HttpFileProgress& p = o->m_progress;
    p.state = HTTPFILE_RUNNING;
    // Progress is refreshed on every call, with or without a callback, so polling through
    // QueryProgress stays current.
    p.total = dltotal;
    p.received = job->m_written;
    p.elapsedMs = MsSince(job->m_start);
    p.speed = p.elapsedMs > 0 ? p.received * 1000 / p.elapsedMs : 0;
    IHttpFileCallback* cb = o->m_callback;
    // A callback runs only when new bytes have arrived since the last one and at least 100 ms have
    // passed.
    if (cb == nullptr || job->m_written == job->m_reported) return 0;
    const Clock::time_point now = Clock::now();
    if (now - job->m_lastReport < kProgressInterval) return 0;
    job->m_lastReport = now;
    job->m_reported = job->m_written;
    const HttpFileProgress copy = p;
    // The lambda holds copy by reference, so it relies on RunCallback running it before this
    // function returns. The held lock is handed over along with it.
    job->m_service.RunCallback(l, o, [cb, &copy] { cb->OnProgress(&copy); });
    return 0;
  }

  const std::string m_url;
  const std::string m_path;
  const Clock::time_point m_start;
  Clock::time_point m_lastReport;
  int m_fd = -1;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  int64_t m_written = 0;
  int64_t m_reported = 0;
  bool m_fsError = false;
};

HttpService& HttpFileTransfer::Service() {
  // Never destroyed: objects freed during static destruction still reach it.
  // Its threads are stopped at exit when the program has not done so.
  static HttpService* service = new HttpService("QmHttpFile", "QmHttpFileCb");
  static StopAtExit stopper(*service);
  return *service;
}

HttpFileTransfer::HttpFileTransfer(const char* url, const char* path,
                                   IHttpFileCallback* callback)
    : m_url(url), m_path(path), m_callback(callback) {}

// The service is told to let go of this transfer before its members are destroyed.
HttpFileTransfer::~HttpFileTransfer() { Service().Detach(this); }

void HttpFileTransfer::OnTransferDropped() {
  // Leaves the progress idle rather than showing a run that will not report an end.
  m_progress.state = HTTPFILE_IDLE;
}

bool HttpFileTransfer::QueryProgress(HttpFileProgress* progress) {
  if (progress == nullptr) return false;
  std::lock_guard<std::mutex> g(Service().Mutex());
  *progress = m_progress;
  return true;
}

void HttpFileTransfer::Abort() {
  Service().Detach(this);
  std::lock_guard<std::mutex> g(Service().Mutex());
  // Only a running state becomes idle, so a DONE or FAILED result stays readable after Abort.
  if (m_progress.state == HTTPFILE_RUNNING) m_progress.state = HTTPFILE_IDLE;
}

const char* HttpFileTransfer::GetUrl() { return m_url.c_str(); }

const char* HttpFileTransfer::GetPath() { return m_path.c_str(); }

int HttpFileTransfer::GetStatusCode() {
  std::lock_guard<std::mutex> g(Service().Mutex());
  return m_status;
}

bool HttpFileTransfer::Start(int flags) {
  // Any non-zero flag is refused.
  if (flags != 0) return false;
  HttpService& svc = Service();
  {
    std::lock_guard<std::mutex> g(svc.Mutex());
    // A second Start is refused while a job is recorded for this transfer.
    if (m_job != nullptr) return false;
    m_progress = HttpFileProgress{};
    m_progress.state = HTTPFILE_RUNNING;
    m_status = 0;
  }
  if (svc.Submit(new FileJob(*this))) return true;
  std::lock_guard<std::mutex> g(svc.Mutex());
  // If Submit refuses the job, the transfer goes back to idle, unless a job has been recorded for
  // it by then.
  if (m_job == nullptr) m_progress.state = HTTPFILE_IDLE;
  return false;
}

}  // namespace qmbase_http

IHttpFile* CreateHttpFile(const char* url, const char* path,
                          IHttpFileCallback* callback) {
  // A null or empty URL or path gives no object. new (std::nothrow) also turns an allocation
  // failure into nullptr.
  if (url == nullptr || *url == '\0' || path == nullptr || *path == '\0')
    return nullptr;
  return new (std::nothrow) qmbase_http::HttpFileTransfer(url, path, callback);
}

void FreeHttpFile(IHttpFile* file) {
  // The cast assumes the object came from CreateHttpFile. Deleting nullptr does nothing.
  delete static_cast<qmbase_http::HttpFileTransfer*>(file);
}

void StopHttpFileService(bool wait) {
  qmbase_http::HttpFileTransfer::Service().Stop(wait);
}

void SetHttpFileTimeouts(long connectTimeoutSec, long lowSpeedLimit,
                         long lowSpeedTimeSec) {
  qmbase_http::SetFileTimeouts({connectTimeoutSec, lowSpeedLimit, lowSpeedTimeSec});
}
