/*
 * Runs one HTTP request at a time per HttpRequest on a shared HttpService, through an open, send
 * and read cycle. Open checks and stores the method and URL, and AddHeader and SetTimeout add
 * settings. Send copies everything into a RequestJob, submits it, and waits for it when the
 * request was opened synchronous. Prepare builds the libcurl handle, OnData collects the body up
 * to kMaxBody and moves SENT to RECEIVING, and Complete moves the result into the owner under the
 * service mutex and posts the callback, a mutex every accessor also takes.
 */
#include "HttpRequest.h"

#include <cstring>
#include <new>

#include "HttpUrl.h"

namespace qmbase_http {

namespace {

// The characters of an HTTP token (method and header names).
bool IsToken(const std::string& s) {
  // For example, X-Request-Id passes, while an empty string, Bad Name with its space, or Host:
  // with its colon fails.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127 || std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr)
      return false;
  }
  return true;
}

}  // namespace

// One sent request: the copied request data and the body received so far.
class RequestJob final : public HttpJob {
 public:
  RequestJob(HttpRequest& owner, const char* body)
      : HttpJob(HttpRequest::Service(), &owner),
        m_everyState(owner.m_everyState),
        m_method(owner.m_method),
        m_url(owner.m_url),
        m_headers(owner.m_headers),
        m_connectMs(owner.m_connectMs),
        m_totalMs(owner.m_totalMs),
        m_hasSendBody(body != nullptr),
        m_sendBody(body != nullptr ? body : "") {
    // An empty buffer lets Complete tell whether libcurl wrote its own message.
    m_errorBuffer[0] = '\0';
  }

  ~RequestJob() override {
    // The easy handle refers to the list: let the base drop it first.
    if (m_easy != nullptr) {
      curl_easy_cleanup(m_easy);
      m_easy = nullptr;
    }
    curl_slist_free_all(m_list);
  }

  int Prepare() override {
    m_easy = curl_easy_init();
    if (m_easy == nullptr) return CURLE_FAILED_INIT;
    CURL* e = m_easy;
    SetCommonOptions(e, this, m_url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer);
    const HttpTimeouts t = DefaultTimeouts();
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     m_connectMs > 0 ? m_connectMs : t.connectSec * 1000L);
    // Zero leaves the total time unlimited.
    if (m_totalMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, m_totalMs);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, t.lowSpeedLimit);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, t.lowSpeedTimeSec);
    // libcurl refuses an announced length over kMaxBody up front. OnData enforces the same cap
    // when no length is announced.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(HttpRequest::kMaxBody));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &RequestJob::OnData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

    if (m_method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m_method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m_method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      // Any other method token that passed Open is sent as written.
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_method.c_str());
    }
    // POST without a body still sends an empty one, and a body given with another method, such as
    // PUT, is sent with it.
    if (m_hasSendBody || m_method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(m_sendBody.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_sendBody.c_str());
    }
    for (const std::string& h : m_headers) {
      curl_slist* next = curl_slist_append(m_list, h.c_str());
      // Headers already appended stay in m_list and are freed by the destructor.
      if (next == nullptr) return CURLE_OUT_OF_MEMORY;
      m_list = next;
    }
    if (m_list != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_list);
    return 0;
  }

  void Complete(CURLcode rc, int code) override {
    long status = 0;
    // The status is read only for a transfer that completed.
    if (rc == CURLE_OK && code == 0)
      curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    std::lock_guard<std::mutex> g(m_service.Mutex());
    auto* o = static_cast<HttpRequest*>(m_owner);
    if (o == nullptr) return;
    m_owner = nullptr;
    o->m_job = nullptr;
    o->m_state = HTTPREQ_DONE;
    // A code from Prepare is reported first, together with libcurl's text for it.
    if (code != 0) {
      o->m_error = code;
      o->m_errorText = curl_easy_strerror(static_cast<CURLcode>(code));
    } else if (rc != CURLE_OK) {
      // Hitting the body cap ends the transfer through OnData returning 0, which libcurl reports
      // as a write error. m_tooLarge turns that back into CURLE_FILESIZE_EXCEEDED.
      o->m_error = m_tooLarge ? CURLE_FILESIZE_EXCEEDED : rc;
      o->m_errorText = m_errorBuffer[0] != '\0'
                           ? m_errorBuffer
                           : curl_easy_strerror(static_cast<CURLcode>(o->m_error));
    } else {
      o->m_status = static_cast<int>(status);
      // The body is moved in by swap. m_hasBody is set even for an empty body, so GetBody then
      // returns an empty string rather than null.
      o->m_body.swap(m_received);
      o->m_hasBody = true;
    }
    IHttpReqCallback* cb = o->m_callback;
    if (cb != nullptr)
      m_service.PostCallbacks(o, {[cb] { cb->OnRequestEvent(); }});
    else
      m_service.NotifyFinished();
  }

 private:
  static size_t OnData(char* data, size_t size, size_t count, void* self) {
    auto* job = static_cast<RequestJob*>(self);
    const size_t n = size * count;
    // The size is checked before appending, so m_received never exceeds kMaxBody.
    if (static_cast<long long>(job->m_received.size() + n) > HttpRequest::kMaxBody) {
      job->m_tooLarge = true;
      return 0;
    }
    job->m_received.append(data, n);
    // Only the first chunk takes the lock. It moves SENT to RECEIVING and, when every state was
    // asked for, runs the callback right away.
    if (!job->m_sawBody) {
      job->m_sawBody = true;
      std::unique_lock<std::mutex> l(job->m_service.Mutex());
      auto* o = static_cast<HttpRequest*>(job->m_owner);
      if (o != nullptr && o->m_state == HTTPREQ_SENT) {
        o->m_state = HTTPREQ_RECEIVING;
        IHttpReqCallback* cb = o->m_callback;
        if (job->m_everyState && cb != nullptr)
          job->m_service.RunCallback(l, o, [cb] { cb->OnRequestEvent(); });
      }
    }
    return n;
  }

  const bool m_everyState;
  const std::string m_method;
  const std::string m_url;
  const std::vector<std::string> m_headers;
  const long m_connectMs;
  const long m_totalMs;
  const bool m_hasSendBody;
  const std::string m_sendBody;
  curl_slist* m_list = nullptr;
  std::string m_received;
  bool m_sawBody = false;
  bool m_tooLarge = false;
  char m_errorBuffer[CURL_ERROR_SIZE];
};

HttpService& HttpRequest::Service() {
  // Never destroyed: objects freed during static destruction still reach it.
  // Its threads are stopped at exit when the program has not done so.
  static HttpService* service = new HttpService("QmHttpReq", "QmHttpReqCb");
  static StopAtExit stopper(*service);
  return *service;
}

HttpRequest::HttpRequest(bool everyState) : m_everyState(everyState) {}

HttpRequest::~HttpRequest() { Service().Detach(this); }

void HttpRequest::ClearResult() {
  m_status = 0;
  m_error = 0;
  m_errorText.clear();
  m_body.clear();
  // shrink_to_fit hands back the memory held by a large earlier body.
  m_body.shrink_to_fit();
  m_hasBody = false;
}

void HttpRequest::OnTransferDropped() {
  // A request ended by a service stop finishes as DONE, with an abort error and a fixed text.
  m_state = HTTPREQ_DONE;
  m_error = CURLE_ABORTED_BY_CALLBACK;
  m_errorText = "request ended by service stop";
}

bool HttpRequest::Open(const char* method, const char* url, int flag) {
  // Detach runs first, then earlier results, headers, method and URL are cleared. The callback and
  // timeouts are kept.
  Service().Detach(this);
  std::lock_guard<std::mutex> g(Service().Mutex());
  ClearResult();
  m_headers.clear();
  m_method.clear();
  m_url.clear();
  m_state = HTTPREQ_UNSENT;
  // A refused Open leaves the state UNSENT.
  if (method == nullptr || url == nullptr) return false;
  std::string m(method);
  // Only ASCII letters are upper-cased, so get becomes GET.
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!IsToken(m) || !IsHttpUrl(url)) return false;
  m_method = m;
  m_url = url;
  m_async = flag != 0;
  m_state = HTTPREQ_OPENED;
  return true;
}

int HttpRequest::Send(const char* body) {
  HttpService& svc = Service();
  bool async;
  {
    std::lock_guard<std::mutex> g(svc.Mutex());
    // Send is refused unless the request is OPENED and no job is recorded for it.
    if (m_state != HTTPREQ_OPENED || m_job != nullptr) return -1;
    async = m_async;
    // A synchronous send is refused when called on one of the service's own threads.
    if (!async && svc.OnOwnThread()) return -1;
    m_state = HTTPREQ_SENT;
  }
  auto* job = new RequestJob(*this, body);
  if (!svc.Submit(job)) {
    std::lock_guard<std::mutex> g(svc.Mutex());
    // A refused submit returns the request to OPENED, so Send can be tried again.
    if (m_state == HTTPREQ_SENT) m_state = HTTPREQ_OPENED;
    return -1;
  }
  if (!async) {
    std::unique_lock<std::mutex> l(svc.Mutex());
    // A synchronous Send returns only after WaitFinished returns for this request.
    svc.WaitFinished(l, this);
  }
  return 0;
}

void HttpRequest::Reset() {
  Service().Detach(this);
  std::lock_guard<std::mutex> g(Service().Mutex());
  ClearResult();
  m_headers.clear();
  m_method.clear();
  m_url.clear();
  m_connectMs = 0;
  m_totalMs = 0;
  // Unlike Open, Reset also drops the timeouts and goes back to asynchronous mode.
  m_async = true;
  m_state = HTTPREQ_UNSENT;
}

bool HttpRequest::AddHeader(const char* name, const char* value) {
  if (name == nullptr) return false;
  std::string n(name);
  std::string v(value != nullptr ? value : "");
  // A CR or LF in a value would start a new header line, so such values are refused.
  if (!IsToken(n) || v.find_first_of("\r\n") != std::string::npos) return false;
  // libcurl drops a header written "Name:"; "Name;" sends it empty.
  std::string line = v.empty() ? n + ";" : n + ": " + v;
  std::lock_guard<std::mutex> g(Service().Mutex());
  m_headers.push_back(std::move(line));
  return true;
}

void HttpRequest::SetCallback(IHttpReqCallback* callback) {
  std::lock_guard<std::mutex> g(Service().Mutex());
  m_callback = callback;
}

void HttpRequest::SetTimeout(int connectMs, int totalMs) {
  std::lock_guard<std::mutex> g(Service().Mutex());
  // Zero or negative values mean the default. They take effect at the next Send, because the job
  // copies them.
  m_connectMs = connectMs > 0 ? connectMs : 0;
  m_totalMs = totalMs > 0 ? totalMs : 0;
}

void HttpRequest::Abort() {
  Service().Detach(this);
  std::lock_guard<std::mutex> g(Service().Mutex());
  // Only a request in flight is cleared, so a DONE result stays readable.
  if (m_state == HTTPREQ_SENT || m_state == HTTPREQ_RECEIVING) {
    ClearResult();
    m_state = HTTPREQ_UNSENT;
  }
}

int HttpRequest::GetError() {
  std::lock_guard<std::mutex> g(Service().Mutex());
  return m_error;
}

int HttpRequest::GetState() {
  std::lock_guard<std::mutex> g(Service().Mutex());
  return m_state;
}

int HttpRequest::GetStatusCode() {
  std::lock_guard<std::mutex> g(Service().Mutex());
  return m_status;
}

const char* HttpRequest::GetErrorText() {
  std::lock_guard<std::mutex> g(Service().Mutex());
  // The pointer refers to m_errorText, and its text can change at the next call that writes it,
  // such as Open or Reset.
  return m_errorText.c_str();
}

long long HttpRequest::GetBodySize() {
  std::lock_guard<std::mutex> g(Service().Mutex());
  return static_cast<long long>(m_body.size());
}

const char* HttpRequest::GetBody() {
  std::lock_guard<std::mutex> g(Service().Mutex());
  // Null until a transfer has completed with a response.
  return m_hasBody ? m_body.c_str() : nullptr;
}

}  // namespace qmbase_http

IHttpReq* CreateHttpReq(bool everyState) {
  // An allocation failure yields nullptr instead of an exception.
  return new (std::nothrow) qmbase_http::HttpRequest(everyState);
}

void FreeHttpReq(IHttpReq* req) {
  // The cast assumes the object came from CreateHttpReq.
  delete static_cast<qmbase_http::HttpRequest*>(req);
}

void StopHttpReq(bool wait) { qmbase_http::HttpRequest::Service().Stop(wait); }
