// Asynchronous HTTP file downloads of the base library.
//
// CreateHttpFile names a URL and a target path (narrow texts in the process
// code page, UTF-8 here); Start hands the transfer to the file service. One
// service thread runs every transfer and writes the bodies straight into
// their targets; OnProgress runs on it, OnComplete on one of a few completion
// threads of the service, so completions of different transfers may run at
// the same time. OnComplete runs exactly once for every started transfer
// unless the transfer is freed, aborted or the service is stopped first. The
// target is replaced; after any failure the partial target is removed again.
//
// Time-outs: a transfer fails with HTTPFILE_TIMEOUT when the connection is
// not made within the connect time-out, or when fewer than the low-speed limit
// bytes per second arrive for the low-speed time. Defaults: 15 s, 1 byte/s,
// 30 s; the environment variables QMBASE_HTTP_CONNECT_TIMEOUT (seconds),
// QMBASE_HTTP_LOW_SPEED_LIMIT (bytes per second) and QMBASE_HTTP_LOW_SPEED_TIME
// (seconds) replace the defaults at the first use, SetHttpFileTimeouts at any
// time for the transfers started afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

// Completion codes of IHttpFileCallback::OnComplete. Any other non-zero value
// is a failure too: an HTTP status (300 or above) that the server answered
// with, or a libcurl error code below 100.
enum HttpFileCode {
  HTTPFILE_OK = 0,          // the whole body is at the target path
  HTTPFILE_TIMEOUT = -1,    // server time-out
  HTTPFILE_FS_ERROR = -2,   // the target cannot be created or written
  HTTPFILE_BAD_PARAM = -3,  // the URL is not a valid http or https URL
};

// Values of HttpFileProgress::state.
enum HttpFileState {
  HTTPFILE_IDLE = 0,
  HTTPFILE_RUNNING = 1,
  HTTPFILE_DONE = 2,
  HTTPFILE_FAILED = 3,
};

struct HttpFileProgress {
  int32_t state;      // HttpFileState
  int32_t code;       // completion code once finished
  int64_t speed;      // average bytes per second since the start
  int64_t total;      // size of the body, 0 while unknown
  int64_t received;   // bytes written to the target so far
  int64_t elapsedMs;  // milliseconds since the start
};
static_assert(sizeof(HttpFileProgress) == 40, "progress record is 40 bytes");
static_assert(offsetof(HttpFileProgress, total) == 16, "total at byte 16");
static_assert(offsetof(HttpFileProgress, received) == 24, "received at byte 24");

class IHttpFileCallback {
 public:
  // Runs on a completion thread of the file service; the transfer may be
  // freed inside. The target is closed and complete when code is 0.
  virtual void OnComplete(int code) = 0;
  // Runs on the service's transfer thread while data arrives (at most about
  // ten times a second), and on the completion thread with the final counts
  // right before a successful OnComplete. Keep it short: it holds up every
  // transfer while it runs.
  virtual void OnProgress(const HttpFileProgress* progress) = 0;

 protected:
  ~IHttpFileCallback() = default;
};

class IHttpFile {
 public:
  // Slot 0. Copies the current progress record; false for null.
  virtual bool QueryProgress(HttpFileProgress* progress) = 0;
  // Slot 1. Ends a running transfer without a callback and removes the
  // partial target; when it returns, no callback of this transfer runs any
  // more (unless called from inside one).
  virtual void Abort() = 0;
  // Slot 2. The URL as given.
  virtual const char* GetUrl() = 0;
  // Slot 3. The target path as given.
  virtual const char* GetPath() = 0;
  // Slot 4. HTTP status of the last response, 0 when none arrived.
  virtual int GetStatusCode() = 0;
  // Slot 5. flags must be 0. Starts the transfer, or starts it again once an
  // earlier one has ended. False while it runs or when the service is
  // stopping.
  virtual bool Start(int flags) = 0;

 protected:
  ~IHttpFile() = default;
};

// Null when url or path is null or empty. The callback may be null.
IHttpFile* CreateHttpFile(const char* url, const char* path,
                          IHttpFileCallback* callback);
// Ends a running transfer and deletes the object; null is ignored. Allowed
// inside the transfer's own callbacks; it waits for a callback of this
// transfer that runs on another thread, and drops one not yet begun.
void FreeHttpFile(IHttpFile* file);
// Ends every running transfer without callbacks and stops the service's
// thread; wait true joins it before returning. The service starts again on
// the next Start.
void StopHttpFileService(bool wait);
// Time-outs for the transfers started from now on (see above); a value of 0
// or less keeps the current one.
void SetHttpFileTimeouts(long connectTimeoutSec, long lowSpeedLimit,
                         long lowSpeedTimeSec);
