/*
 * Answers one client's download request by asking, in order, the remote list, the local record and
 * then the download manager. Each answer is a JSON notification on the client's channel. Requests
 * that arrive before the list is loaded are parked in m_mapParked and replayed when the load event
 * fires. The list is marked loaded before that event fires, and parking and the swap take the same
 * lock, so a parked request is not left behind.
 */
#include "ResourceRequestDispatcher.h"

#include <utility>

#include "DownLoader.h"
#include "IPCHelper.h"
#include "LogManager.h"
#include "ResMessage.h"
#include "ResourceLocalConfig.h"
#include "ResourceRemoteConfig.h"
#include "ThreadGuard.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/JSObject.h"

ResourceRequestDispatcher* ResourceRequestDispatcher::GetInstance() {
  static ResourceRequestDispatcher instance;
  return &instance;
}

namespace {

// The failure notice carries only id, status and error text.
void SendFailure(int cha, const std::wstring& id, const wchar_t* error) {
  JSObject reply(0);
  reply[L"id"] = id;
  reply[L"status"] = static_cast<int>(RES_STATUS_FAILED);
  reply[L"error"] = error;
  std::wstring json;
  reply.jsonWrite(json);
  SendMsg(cha, MSGID_RES_DOWNLOAD_NOTIFY, json);
}

}  // namespace

void ResourceRequestDispatcher::HandleRequest(int cha, const std::wstring& id) {
  {
    DM::DMAutoLock guard(m_lock);
    // The check and the parking share m_lock with the swap in OnRemoteConfigLoaded, so a request
    // cannot be parked after the replay has taken the parked set.
    if (!ResourceRemoteConfig::GetInstance()->IsLoaded()) {
      m_mapParked.emplace(cha, id);
      DebugHelper::FmtDebugOut(L"VXDL: 等待远程配置文件加载完成 id=%s, cha=%d", id.c_str(), cha);
      LOG_INFO(L"等待远程配置文件加载完成 id=%s, cha=%d", id.c_str(), cha);
      return;
    }
  }

  RemoteResItem item;
  if (!ResourceRemoteConfig::GetInstance()->GetRemoteRes(id, item)) {
    SendFailure(cha, id, L"资源不存在");
    DebugHelper::FmtDebugOut(L"VXDL: 通知客户端资源不存在 id=%s, cha=%d", id.c_str(), cha);
    LOG_INFO(L"通知客户端资源不存在 id=%s, cha=%d", id.c_str(), cha);
    return;
  }
  if (item.expired) {
    SendFailure(cha, id, L"资源过期了");
    DebugHelper::FmtDebugOut(L"VXDL: 通知客户端资源已过期 id=%s, cha=%d", id.c_str(), cha);
    LOG_INFO(L"通知客户端资源已过期 id=%s, cha=%d", id.c_str(), cha);
    return;
  }
  std::wstring dir;
  // A recorded entry that fails verification is erased by this call, and the request falls through
  // to a download.
  if (ResourceLocalConfig::GetInstance()->IsResDownloaded(id, dir)) {
    JSObject reply(0);
    reply[L"id"] = id;
    reply[L"status"] = static_cast<int>(RES_STATUS_READY);
    reply[L"dir"] = dir;
    std::wstring json;
    reply.jsonWrite(json);
    SendMsg(cha, MSGID_RES_DOWNLOAD_NOTIFY, json);
    DebugHelper::FmtDebugOut(L"VXDL: 通知客户端资源已经下载 id=%s, cha=%d", id.c_str(), cha);
    LOG_INFO(L"通知客户端资源已经下载 id=%s, cha=%d", id.c_str(), cha);
    return;
  }
  // Neither failed nor ready: the download manager takes the request with the client's channel.
  DownLoader::GetInstance()->DownloadRes(cha, item);
}

bool ResourceRequestDispatcher::OnRemoteConfigLoaded(const EventSender&, const Bundle&) {
  DebugHelper::FmtDebugOut(L"VXDL: 远程配置文件加载完成");
  LOG_INFO(L"远程配置文件加载完成");
  std::multimap<int, std::wstring> parked;
  {
    DM::DMAutoLock guard(m_lock);
    // The swap empties the parked set under the lock; the replay runs outside it, so each
    // HandleRequest can take the lock again.
    parked.swap(m_mapParked);
  }
  // The multimap orders by client id, then arrival. RunGuarded keeps one request's exception from
  // stopping the rest.
  for (const auto& request : parked)
    RunGuarded(L"ResourceRequestDispatcher::OnRemoteConfigLoaded",
               [&] { HandleRequest(request.first, request.second); });
  return true;
}
