// Asynchronous HTTP requests of the base library.
//
// A request is created with CreateHttpReq, prepared with Open/AddHeader, sent
// with Send and runs on the request service's own thread; the registered
// IHttpReqCallback is told through OnRequestEvent on one of the service's
// threads. The object belongs to the caller until FreeHttpReq; freeing it
// from inside its own callback is allowed, and no callback arrives after
// FreeHttpReq returns.
#pragma once

// Ready states reported by IHttpReq::GetState.
enum HttpReqState {
  HTTPREQ_UNSENT = 0,     // created, reset or aborted
  HTTPREQ_OPENED = 1,     // Open succeeded
  HTTPREQ_SENT = 2,       // Send accepted, waiting for the response
  HTTPREQ_RECEIVING = 3,  // response body arriving
  HTTPREQ_DONE = 4,       // finished, successfully or not
};

class IHttpReqCallback {
 public:
  // Runs on a thread of the request service: at HTTPREQ_DONE on one of its
  // completion threads, where the request may be freed from inside this
  // call; at HTTPREQ_RECEIVING on its transfer thread.
  virtual void OnRequestEvent() = 0;

 protected:
  ~IHttpReqCallback() = default;
};

class IHttpReq {
 public:
  // Slot 0. method: "GET", "POST", "HEAD" or another HTTP token; url: http or
  // https. flag 1 makes Send return at once (asynchronous); flag 0 makes Send
  // wait until the request has finished. Aborts a request still running.
  // False for a missing or invalid method or URL.
  virtual bool Open(const char* method, const char* url, int flag) = 0;
  // Slot 1. body: sent with the request (POST and the like), null for none.
  // 0 when the request was handed to the service, -1 otherwise (not opened,
  // already running, service stopping, or a waiting Send called on the
  // service's own thread).
  virtual int Send(const char* body) = 0;
  // Slot 2. Aborts a running request and forgets method, URL, headers and
  // result; the state goes back to HTTPREQ_UNSENT.
  virtual void Reset() = 0;
  // Slot 3. Adds one request header. False for an empty name or a name or
  // value holding a line break or a colon in the name.
  virtual bool AddHeader(const char* name, const char* value) = 0;
  // Slot 4. The callback object; null for none.
  virtual void SetCallback(IHttpReqCallback* callback) = 0;
  // Slot 5. Connect time-out and limit for the whole request, in
  // milliseconds; 0 keeps the service defaults (no limit for the whole
  // request; connect time-out and low-speed rule as for file transfers, see
  // HttpFile.h, without SetHttpFileTimeouts). Applies to the next Send.
  virtual void SetTimeout(int connectMs, int totalMs) = 0;
  // Slot 6. Ends a running request without a callback; when it returns, no
  // callback of this request runs any more (unless called from inside one).
  virtual void Abort() = 0;
  // Slot 7. Transport error of the finished request (a libcurl code), 0 when
  // the response arrived completely.
  virtual int GetError() = 0;
  // Slot 8. One of HttpReqState.
  virtual int GetState() = 0;
  // Slot 9. HTTP status of the finished request; 0 before it has finished and
  // when it failed in transport.
  virtual int GetStatusCode() = 0;
  // Slot 10. Text of the transport error, empty when there is none.
  virtual const char* GetErrorText() = 0;
  // Slot 11. Byte count of the received body.
  virtual long long GetBodySize() = 0;
  // Slot 12. The received body as NUL-terminated text; null before the
  // request has finished and after a transport failure. Valid until the next
  // Open, Reset or FreeHttpReq.
  virtual const char* GetBody() = 0;

 protected:
  ~IHttpReq() = default;
};

// everyState false: OnRequestEvent runs once, when the request has finished.
// everyState true: it also runs when the response body starts to arrive.
IHttpReq* CreateHttpReq(bool everyState);
// Ends a running request and deletes the object; null is ignored.
void FreeHttpReq(IHttpReq* req);
// Ends every running request without callbacks and stops the service's
// thread; wait true joins it before returning. The service starts again on
// the next Send.
void StopHttpReq(bool wait);
