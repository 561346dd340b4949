// IHttpReq on the request service: one HTTP exchange at a time, its body kept
// in memory.
#pragma once

#include <string>
#include <vector>

#include "HttpService.h"
#include "QmBase/HttpReq.h"

namespace qmbase_http {

class HttpRequest final : public IHttpReq, public HttpClient {
 public:
  explicit HttpRequest(bool everyState);
  ~HttpRequest();

  bool Open(const char* method, const char* url, int flag) override;
  int Send(const char* body) override;
  void Reset() override;
  bool AddHeader(const char* name, const char* value) override;
  void SetCallback(IHttpReqCallback* callback) override;
  void SetTimeout(int connectMs, int totalMs) override;
  void Abort() override;
  int GetError() override;
  int GetState() override;
  int GetStatusCode() override;
  const char* GetErrorText() override;
  long long GetBodySize() override;
  const char* GetBody() override;

  // Largest body kept in memory; a longer one fails the request.
  static constexpr long long kMaxBody = 64LL << 20;

  static HttpService& Service();

 private:
  friend class RequestJob;
  void OnTransferDropped() override;
  void ClearResult();  // lock held

  const bool m_everyState;
  // All guarded by the service lock.
  IHttpReqCallback* m_callback = nullptr;
  std::string m_method;
  std::string m_url;
  std::vector<std::string> m_headers;
  bool m_async = true;
  long m_connectMs = 0;
  long m_totalMs = 0;
  int m_state = HTTPREQ_UNSENT;
  int m_status = 0;
  int m_error = 0;
  std::string m_errorText;
  std::string m_body;
  bool m_hasBody = false;
};

}  // namespace qmbase_http
