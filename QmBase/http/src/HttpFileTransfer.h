// IHttpFile on the file service: one URL downloaded straight into one file.
#pragma once

#include <string>

#include "HttpService.h"
#include "QmBase/HttpFile.h"

namespace qmbase_http {

class HttpFileTransfer final : public IHttpFile, public HttpClient {
 public:
  HttpFileTransfer(const char* url, const char* path, IHttpFileCallback* callback);
  ~HttpFileTransfer();

  bool QueryProgress(HttpFileProgress* progress) override;
  void Abort() override;
  const char* GetUrl() override;
  const char* GetPath() override;
  int GetStatusCode() override;
  bool Start(int flags) override;

  static HttpService& Service();

 private:
  friend class FileJob;
  void OnTransferDropped() override;

  const std::string m_url;
  const std::string m_path;
  IHttpFileCallback* const m_callback;
  // Guarded by the service lock.
  HttpFileProgress m_progress{};
  int m_status = 0;
};

}  // namespace qmbase_http
