#pragma once

#include <string>

#include "QmBase/HttpFile.h"

// One download task: a transfer of the base library's file service that
// writes a URL to a local path, and the owner it reports to.
class HttpFile {
 public:
  struct FileInfo {
    std::string url;   // ANSI code page
    std::string path;  // ANSI code page
    HttpFileProgress progress;
  };

  // The owner of a task.
  struct Callback {
    virtual void OnFileComplete(HttpFile* file, int code) = 0;
    virtual void OnFileProgress(HttpFile* file, const FileInfo* info) = 0;

   protected:
    ~Callback() = default;
  };

  // The adaptor that the file service calls.
  class IHttpFileCallbackImpl : public IHttpFileCallback {
   public:
    IHttpFileCallbackImpl(HttpFile* file, Callback* owner) : m_pFile(file), m_pOwner(owner) {}
    // The owner may destroy the task (and so this object) inside the call.
    void OnComplete(int code) override;
    void OnProgress(const HttpFileProgress* progress) override;

    HttpFile* m_pFile;
    Callback* m_pOwner;
  };

  // Creates the transfer only when url and path are both non-empty; without
  // it m_pHttpFile stays null.
  HttpFile(const char* url, const char* path, Callback* owner);
  // Frees a transfer still held.
  ~HttpFile();
  HttpFile(const HttpFile&) = delete;
  HttpFile& operator=(const HttpFile&) = delete;

  IHttpFile* m_pHttpFile = nullptr;
  IHttpFileCallbackImpl m_callbackImpl;
  FileInfo m_info;
};
