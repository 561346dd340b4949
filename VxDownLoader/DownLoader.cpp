/*
 * Runs resource downloads as a process-wide singleton and tells waiting client channels how each
 * one ends. DownloadRes records the channel under the resource id and, unless that id is already
 * downloading, starts one HttpFile per resource into its own temporary folder; m_mapDownloading
 * maps each task to its item. OnFileComplete checks the MD5 and unpacks or moves the file through
 * OnResDownLoadSuccess, or reports a failure. NotifyClient sends one JSON message to every waiting
 * channel, clears their list and drops the task. Whenever both locks are held, m_lockWaiting is
 * taken first.
 */
#include "DownLoader.h"

#include <algorithm>

#include "GlobalManager.h"
#include "IPCHelper.h"
#include "LogManager.h"
#include "ResMessage.h"
#include "ResourceLocalConfig.h"
#include "ThreadGuard.h"
#include "QmBase/Bit7zHelper.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/FileHelper.h"
#include "QmBase/Format.h"
#include "QmBase/JSObject.h"
#include "QmBase/Md5.h"
#include "QmBase/QmString.h"
#include "windows.h"

namespace {

// Concatenated with L"" so the file name becomes a wide string literal for the debug log.
const wchar_t kFile[] = L"" __FILE__;

// The id and the file name become single parts of local paths and the
// parent folder may not climb: anything else cannot be downloaded safely.
bool IsSafeItem(const RemoteResItem& item) {
  return IsPlainName(item.id) && IsPlainName(item.filename) && HasNoParentRef(item.path);
}

// The folder of a resource's download below the temporary folder.
std::wstring TempFolder(const RemoteResItem& item) {
  // E.g. id "abc" gives the temporary relative path followed by "abc/".
  return GlobalManager::GetInstance()->getLocalDownloadTempRelPath() + item.id + L"/";
}

// Deletes the downloaded file and its folder below the temporary folder.
void RemoveTempFile(const std::wstring& tmpPath, const RemoteResItem& item) {
  DeleteFileW(tmpPath.c_str());
  RemoveDirectoryW(TempFolder(item).c_str());
}

}  // namespace

DownLoader* DownLoader::GetInstance() {
  // A function-local static: built on first use, thread-safely in C++11 and later.
  static DownLoader instance;
  return &instance;
}

// Callers hold m_lockWaiting. A channel already listed for the id is not added twice, so it gets
// one notification.
void DownLoader::AddWaitingClient(const std::wstring& id, int cha) {
  std::vector<int>& clients = m_mapWaitingClients[id];
  if (std::find(clients.begin(), clients.end(), cha) == clients.end()) clients.push_back(cha);
}

bool DownLoader::IsDownloading(const std::wstring& id) {
  DM::DMAutoLock guard(m_lockDownloading);
  for (const auto& entry : m_mapDownloading)
    if (entry.second.id == id) return true;
  return false;
}

void DownLoader::DownloadRes(int cha, const RemoteResItem& item) {
  HttpFile* task = nullptr;
  {
    DM::DMAutoLock guard(m_lockWaiting);
    AddWaitingClient(item.id, cha);
    // A second request for a running id only joins the waiting list and hears the outcome of the
    // running transfer.
    if (IsDownloading(item.id)) {
      DebugHelper::PrintflogW(L"@@@:", kFile, L"DownLoader::DownloadRes", L"VXDL: 资源已经下载中，id=%s,cha=%d",
                              item.id.c_str(), cha);
      LOG_INFO(L"资源已经下载中，id=%s,cha=%d", item.id.c_str(), cha);
      return;
    }
    DebugHelper::PrintflogW(L"@@@:", kFile, L"DownLoader::DownloadRes", L"VXDL: 资源未下载，开始下载资源 id=%s, cha=%d",
                            item.id.c_str(), cha);
    LOG_INFO(L"开始下载资源 id=%s, cha=%d", item.id.c_str(), cha);
    if (IsSafeItem(item)) {
      std::string url = QMBASE::w2a(item.url, 0);
      // A folder of its own per resource: two resources with the same file
      // name download side by side.
      std::wstring tmpDir = TempFolder(item);
      FileHelper::MakeSureDirectoryExist(tmpDir);
      std::wstring tmpPath = tmpDir + item.filename;
      DebugHelper::PrintflogW(L"@@@:", kFile, L"DownLoader::DownloadRes", L"VXDL: 资源未下载，开始下载资源，[path:%s]",
                              tmpPath.c_str());
      // A leftover file from an earlier attempt is deleted so the new transfer starts from
      // nothing.
      if (FileHelper::IsFileExist(tmpPath)) FileHelper::DeleteFileW(tmpPath);
      std::string path = QMBASE::w2a(tmpPath, 0);
      task = new HttpFile(url.c_str(), path.c_str(), this);
      if (task->m_pHttpFile) {
        DM::DMAutoLock inner(m_lockDownloading);
        // Registered before Start, so the completion can find its task.
        m_mapDownloading[task] = item;
      } else {
        delete task;
        task = nullptr;
      }
    }
  }
  // Reached when IsSafeItem refused the item or no transfer handle was made; the failure goes to
  // every waiting channel, and with no task nothing is removed from m_mapDownloading.
  if (!task) {
    OnResDownLoadFailed(nullptr, item, -3, L"参数错误");
    return;
  }
  // The completion may already run once the transfer starts: task is not
  // touched after this.
  task->m_pHttpFile->Start(0);
}

bool DownLoader::GetProgress(const std::wstring& id, int64_t& finished, int64_t& total) {
  bool found = false;
  // Zeroed, so a found task without a transfer handle reports 0 of 0 and still returns true.
  HttpFileProgress record = {};
  {
    DM::DMAutoLock guard(m_lockDownloading);
    for (const auto& entry : m_mapDownloading) {
      if (entry.second.id != id) continue;
      found = true;
      // A fresh copy from the service; the task's own record belongs to the
      // service's threads.
      if (entry.first->m_pHttpFile) entry.first->m_pHttpFile->QueryProgress(&record);
      break;
    }
  }
  if (!found) return false;
  finished = record.received;
  total = record.total;
  return true;
}

// Looks the task up by its transfer handle and copies the item out under the lock, since
// NotifyClient later erases the entry.
void DownLoader::OnFileComplete(HttpFile* file, int code) {
  RemoteResItem item;
  {
    DM::DMAutoLock guard(m_lockDownloading);
    auto it = std::find_if(m_mapDownloading.begin(), m_mapDownloading.end(),
                           [file](const std::pair<HttpFile* const, RemoteResItem>& entry) {
                             return entry.first->m_pHttpFile == file->m_pHttpFile;
                           });
    if (it == m_mapDownloading.end()) return;
    item = it->second;
  }
  bool handled = RunGuarded(L"DownLoader::OnFileComplete", [&] {
    if (code == 0) {
      OnResDownLoadSuccess(file, item);
    } else {
      std::wstring text;
      // Codes -1, -2 and -3 get fixed texts; any other non-zero code is formatted into the default
      // case's text.
      switch (code) {
        case -1: text = L"服务器超时"; break;
        case -2: text = L"文件系统错误"; break;
        case -3: text = L"参数错误"; break;
        default: QMBASE::Format(text, L"未知错误:%d", code); break;
      }
      OnResDownLoadFailed(file, item, code, text);
    }
  });
  if (!handled) {
    // The outcome could not be processed: the clients still get a failure,
    // and the task leaves the registry so that the process can go idle.
    SetBusy(false);
    RunGuarded(L"DownLoader::OnFileComplete", [&] { NotifyClient(item, RES_STATUS_FAILED, nullptr, 0, file); });
  }
  // Every completion found in the registry ends here; in the paths above NotifyClient has already
  // taken the task out of m_mapDownloading before the handle is released and the task deleted.
  if (file->m_pHttpFile) {
    FreeHttpFile(file->m_pHttpFile);
    file->m_pHttpFile = nullptr;
  }
  delete file;
}

// Progress callbacks are ignored; GetProgress queries the transfer on demand.
void DownLoader::OnFileProgress(HttpFile*, const HttpFile::FileInfo*) {}

// item arrives by value and stays valid after NotifyClient erases the registry entry it came from.
void DownLoader::OnResDownLoadSuccess(HttpFile* file, RemoteResItem item) {
  const wchar_t* fn = L"DownLoader::OnResDownLoadSuccess";
  std::wstring tmpPath = QMBASE::a2w(file->m_info.path, 0);
  std::wstring md5 = QMBASE::MD5File(tmpPath);
  DebugHelper::PrintflogW(L"@@@:", kFile, fn,
                          L"VXDL: 资源下载完成，准备解压或者复制到目标文件夹,  [id=%s][file=%s][md5:%s]",
                          item.id.c_str(), tmpPath.c_str(), md5.c_str());
  LOG_INFO(L"资源下载完成，准备解压或者复制到目标文件夹,  id=%s", item.id.c_str());
  // Compared without case, so upper- and lower-case hex digests match. On a mismatch the failure
  // is sent and the method returns before SetBusy.
  if (QMBASE::CompareNoCase(md5, item.md5) != 0) {
    NotifyClient(item, RES_STATUS_FAILED, L"MD5校验失败", 0, file);
    DebugHelper::PrintflogW(L"@@@:", kFile, fn, L"VXDL: MD5校验失败  id=%s", item.id.c_str());
    LOG_ERROR(L" MD5校验失败  id=%s", item.id.c_str());
    return;
  }
  // The trailing "/" is part of the folder that the unpacker and the READY message receive.
  std::wstring resDir = item.GetFullDir() + L"/";
  FileHelper::MakeSureDirectoryExist(resDir);
  // Held true while the file is unpacked or moved and recorded; SetBusy(false) at the end clears
  // it on both outcomes.
  SetBusy(true);
  if (item.zip) {
    QMBASE::Bit7zHelper unzip;
    if (unzip.UnZip7zToDisk(tmpPath, resDir)) {
      ResourceLocalConfig::GetInstance()->AddDownloadedRes(item.id, resDir, item.verify_file, item.verify_file2);
      ResourceLocalConfig::GetInstance()->Save();
      RemoveTempFile(tmpPath, item);
      DebugHelper::PrintflogW(L"@@@:", kFile, fn, L"VXDL: 解压成功  id=%s", item.id.c_str());
      LOG_INFO(L"资源解压成功,  id=%s", item.id.c_str());
      NotifyClient(item, RES_STATUS_READY, nullptr, 0, file);
    } else {
      // Cleared before the clients hear of it: a new download of the id may
      // start as soon as they do, in the same temporary folder.
      RemoveTempFile(tmpPath, item);
      RemoveDirectoryW(resDir.c_str());
      NotifyClient(item, RES_STATUS_FAILED, L"解压失败", 0, file);
      DebugHelper::PrintflogW(L"@@@:", kFile, fn, L"VXDL: 资源解压失败  id=%s", item.id.c_str());
      LOG_ERROR(L"资源解压失败  id=%s", item.id.c_str());
    }
  } else {
    std::wstring target = resDir + item.filename;
    // Replaces an existing target and allows a copy-then-delete when the target is on another
    // volume.
    if (MoveFileExW(tmpPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
      RemoveDirectoryW(TempFolder(item).c_str());
      ResourceLocalConfig::GetInstance()->AddDownloadedRes(item.id, resDir, item.verify_file, item.verify_file2);
      ResourceLocalConfig::GetInstance()->Save();
      DebugHelper::PrintflogW(L"@@@:", kFile, fn, L"VXDL: 移动文件成功  id=%s", item.id.c_str());
      LOG_INFO(L"移动文件成功  id=%s", item.id.c_str());
      NotifyClient(item, RES_STATUS_READY, nullptr, 0, file);
    } else {
      // Read right after the failed move, before other calls can change it; its number goes into
      // the failure text.
      DWORD err = GetLastError();
      std::wstring text;
      QMBASE::Format(text, L"移动文件失败:%d", static_cast<int>(err));
      DebugHelper::PrintflogW(L"@@@:", kFile, fn, L"VXDL: 移动文件失败  id=%s", item.id.c_str());
      LOG_ERROR(L"移动文件失败  id=%s", item.id.c_str());
      NotifyClient(item, RES_STATUS_FAILED, text.c_str(), 0, file);
    }
  }
  SetBusy(false);
}

void DownLoader::OnResDownLoadFailed(HttpFile* file, RemoteResItem item, int code, const std::wstring& error) {
  // file is null when DownloadRes gave up before starting a transfer; NotifyClient then leaves
  // m_mapDownloading alone.
  NotifyClient(item, RES_STATUS_FAILED, error.c_str(), code, file);
  LOG_ERROR(L" 下载异常  id=%s,code=%d,error=%s", item.id.c_str(), code, error.c_str());
}

void DownLoader::NotifyClient(const RemoteResItem& item, int status, const wchar_t* error, int code,
                              HttpFile* finished) {
  // A failure of id "a" with code -3 gives the fields id "a", status RES_STATUS_FAILED, error and
  // ecode "-3"; READY adds dir instead, the item's full folder with a trailing "/".
  JSObject content(0);
  content[L"id"] = item.id;
  content[L"status"] = status;
  if (status == RES_STATUS_FAILED) {
    content[L"error"] = (error && *error) ? error : L"";
    std::wstring ecode;
    content[L"ecode"] = QMBASE::Format(ecode, L"%d", code);
  } else if (status == RES_STATUS_READY) {
    content[L"dir"] = item.GetFullDir() + L"/";
  }
  std::wstring json;
  content.jsonWrite(json);

  DM::DMAutoLock guard(m_lockWaiting);
  auto it = m_mapWaitingClients.find(item.id);
  if (it != m_mapWaitingClients.end()) {
    for (int cha : it->second) {
      SendMsg(cha, MSGID_RES_DOWNLOAD_NOTIFY, json);
      DebugHelper::FmtDebugOut(L"VXDL: 通知客户端下载完成 id=%s,cha=%d", item.id.c_str(), cha);
      LOG_INFO(L"通知客户端下载完成 id=%s,cha=%d", item.id.c_str(), cha);
    }
    // Erased once notified, so a later request for the same id starts a new list and a new
    // download.
    m_mapWaitingClients.erase(it);
  }
  if (finished) {
    DM::DMAutoLock inner(m_lockDownloading);
    m_mapDownloading.erase(finished);
  }
}

size_t DownLoader::GetDownloadingCount() {
  DM::DMAutoLock guard(m_lockDownloading);
  return m_mapDownloading.size();
}

bool DownLoader::IsBusy() {
  DM::DMAutoLock guard(m_lockBusy);
  return m_bBusy;
}

void DownLoader::SetBusy(bool busy) {
  DM::DMAutoLock guard(m_lockBusy);
  m_bBusy = busy;
}
