/*
 * Wraps one asynchronous request: the constructor creates it and hooks the adaptor, Get resets and
 * reopens it with the stored headers merged with the per-call ones, and the adaptor forwards only
 * the finished state to the completion interface.
 */
#include "HttpReqEx.h"

#include <cctype>

#include "ThreadGuard.h"

bool HttpReqEx::HeaderLess::operator()(const std::string& a, const std::string& b) const {
  // Compares up to the shorter length, then puts the shorter name first: with ignore_case,
  // "Content-Type" and "content-type" are equal, and "Accept" sorts before "Accept-Encoding".
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (ignore_case) {
      x = static_cast<unsigned char>(std::tolower(x));
      y = static_cast<unsigned char>(std::tolower(y));
    }
    if (x != y)
      return x < y;
  }
  return a.size() < b.size();
}

HttpReqEx::HttpReqEx()
    : m_pRequest(CreateHttpReq(false)), m_adaptor(this), m_headers(HeaderLess{true}) {
  if (m_pRequest)
    m_pRequest->SetCallback(&m_adaptor);
}

HttpReqEx::~HttpReqEx() {
  if (m_pRequest)
    FreeHttpReq(m_pRequest);
}

void HttpReqEx::SetCallback(CompleteCallback* callback) {
  m_adaptor.m_pCallback = callback;
}

void HttpReqEx::SetHeader(const std::string& name, const std::string& value) {
  auto it = m_headers.find(name);
  if (it == m_headers.end())
    m_headers.emplace(name, value);
  else
    it->second = value;
}

int HttpReqEx::Get(const std::string& url, const HeaderMap& params) {
  if (!m_pRequest)
    return -1;  // the fetch cannot start without a request
  m_pRequest->Reset();
  m_pRequest->Open("GET", url.c_str(), 1);
  // The merge works on a copy, so per-call parameters never stay in m_headers for a later Get.
  HeaderMap merged = m_headers;
  for (const auto& param : params) {
    auto it = merged.find(param.first);
    if (it == merged.end())
      merged.emplace(param.first, param.second);
    else
      it->second = param.second;
  }
  for (const auto& header : merged)
    m_pRequest->AddHeader(header.first.c_str(), header.second.c_str());
  return m_pRequest->Send(nullptr);
}

void HttpReqEx::IHttpReqCallbackImpl::OnRequestEvent() {
  if (m_pCallback && m_pOwner->m_pRequest &&
      m_pOwner->m_pRequest->GetState() == HTTPREQ_DONE) {
    // Callback and owner are copied to locals because the callback may delete the owner, and this
    // adaptor with it, during the call.
    CompleteCallback* callback = m_pCallback;
    HttpReqEx* owner = m_pOwner;
    RunGuarded(L"HttpReqEx::OnCompleted", [callback, owner] { callback->OnCompleted(*owner); });
  }
}
