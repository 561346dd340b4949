/*
 * Passes the file service's callbacks on to the task's owner: progress is first copied into the
 * task's FileInfo and then forwarded, and completion is forwarded as it comes.
 */
#include "HttpFile.h"

#include <cstring>

void HttpFile::IHttpFileCallbackImpl::OnComplete(int code) {
  if (m_pOwner) m_pOwner->OnFileComplete(m_pFile, code);
}

void HttpFile::IHttpFileCallbackImpl::OnProgress(const HttpFileProgress* progress) {
  if (progress) std::memcpy(&m_pFile->m_info.progress, progress, sizeof(HttpFileProgress));
  if (m_pOwner) m_pOwner->OnFileProgress(m_pFile, &m_pFile->m_info);
}

HttpFile::HttpFile(const char* url, const char* path, Callback* owner) : m_callbackImpl(this, owner) {
  // Progress reads zero until the service first reports, also for a task whose transfer was never
  // created.
  std::memset(&m_info.progress, 0, sizeof(m_info.progress));
  if (url && *url && path && *path) {
    m_info.url = url;
    m_info.path = path;
    m_pHttpFile = CreateHttpFile(url, path, &m_callbackImpl);
  }
}

HttpFile::~HttpFile() {
  if (m_pHttpFile) FreeHttpFile(m_pHttpFile);
}
