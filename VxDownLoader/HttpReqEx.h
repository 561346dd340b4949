#ifndef VXDOWNLOADER_HTTPREQEX_H_
#define VXDOWNLOADER_HTTPREQEX_H_

#include <map>
#include <string>

#include "QmBase/HttpReq.h"

// A small wrapper over the base library's asynchronous HTTP request: owns the
// request, keeps a map of request headers, sends a GET with them and tells a
// completion interface when the request has finished.
class HttpReqEx {
 public:
  class CompleteCallback {
   public:
    // Called on a thread of the request service once the request of |req| has
    // finished. May delete |req| (and so its request) before returning.
    virtual void OnCompleted(const HttpReqEx& req) = 0;

   protected:
    ~CompleteCallback() = default;
  };

  // Header names ordered by their bytes, or with ASCII capitals lowered when
  // ignore_case is set; a name that is a prefix of another sorts first.
  struct HeaderLess {
    bool ignore_case = true;
    bool operator()(const std::string& a, const std::string& b) const;
  };
  typedef std::map<std::string, std::string, HeaderLess> HeaderMap;

  HttpReqEx();
  ~HttpReqEx();
  HttpReqEx(const HttpReqEx&) = delete;
  HttpReqEx& operator=(const HttpReqEx&) = delete;

  void SetCallback(CompleteCallback* callback);
  // Inserts the header, or replaces the value of the key that compares equal
  // (that key keeps the name as first written).
  void SetHeader(const std::string& name, const std::string& value);
  // Sends a GET of |url| with the headers merged with |params| (a parameter
  // overrides a header of the same name). The result of IHttpReq::Send, or -1
  // when the base library gave no request.
  int Get(const std::string& url, const HeaderMap& params);

  // The owned request (null when the base library returned none).
  IHttpReq* GetRequest() const { return m_pRequest; }

 private:
  class IHttpReqCallbackImpl : public IHttpReqCallback {
   public:
    explicit IHttpReqCallbackImpl(HttpReqEx* owner) : m_pOwner(owner) {}
    void OnRequestEvent() override;

    HttpReqEx* m_pOwner;
    CompleteCallback* m_pCallback = nullptr;
  };

  IHttpReq* m_pRequest;
  IHttpReqCallbackImpl m_adaptor;
  HeaderMap m_headers;
};

#endif  // VXDOWNLOADER_HTTPREQEX_H_
