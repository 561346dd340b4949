#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "HttpFile.h"
#include "ResourceRemoteConfig.h"
#include "RuDede/DMLock.h"

// Runs the downloads: at most one task per resource id, the clients waiting
// for each id, and the check, unpacking or moving and recording of a
// finished file. Lock order: m_lockWaiting, then m_lockDownloading;
// m_lockBusy always alone.
class DownLoader : public HttpFile::Callback {
 public:
  static DownLoader* GetInstance();

  // Records `cha` as waiting for item.id and starts a task unless one runs.
  void DownloadRes(int cha, const RemoteResItem& item);
  // A task of `id` is registered.
  bool IsDownloading(const std::wstring& id);
  // Records `cha` for `id` once (m_lockWaiting held by the caller).
  void AddWaitingClient(const std::wstring& id, int cha);
  // Byte counts of the registered task of `id`; false (outputs untouched)
  // when there is none.
  bool GetProgress(const std::wstring& id, int64_t& finished, int64_t& total);

  void OnFileComplete(HttpFile* file, int code) override;
  void OnFileProgress(HttpFile* file, const HttpFile::FileInfo* info) override;

  void OnResDownLoadSuccess(HttpFile* file, RemoteResItem item);
  void OnResDownLoadFailed(HttpFile* file, RemoteResItem item, int code, const std::wstring& error);
  // Sends the outcome to every client of item.id, forgets them and
  // unregisters `finished`, in one hold of m_lockWaiting.
  void NotifyClient(const RemoteResItem& item, int status, const wchar_t* error, int code, HttpFile* finished);

  // For the idle rule.
  size_t GetDownloadingCount();
  bool IsBusy();

 private:
  DownLoader() = default;
  void SetBusy(bool busy);

  std::map<HttpFile*, RemoteResItem> m_mapDownloading;
  std::map<std::wstring, std::vector<int>> m_mapWaitingClients;
  DM::DMLock m_lockDownloading;
  DM::DMLock m_lockWaiting;
  bool m_bBusy = false;
  DM::DMLock m_lockBusy;
};
