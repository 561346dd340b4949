/*
 * Runs the downloader's IPC server side. init opens the named host and registers a listener, and
 * each incoming payload goes through RunGuarded into IPCMessageHandler. The handler decodes the
 * UTF-8 JSON envelope, keeps only download and progress requests, and reads their inner "id".
 * Download requests go to the dispatcher with the sender's id. Progress requests are answered
 * directly from the download manager's byte counts through SendMsg, which builds the reply
 * envelope the same way in reverse.
 */
#include "IPCHelper.h"

#include <cstdint>

#include "DownLoader.h"
#include "LogManager.h"
#include "ResMessage.h"
#include "ResourceRequestDispatcher.h"
#include "ThreadGuard.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/Format.h"
#include "QmBase/JSObject.h"
#include "QmBase/QmString.h"

namespace {
const char kServerName[] = "VX_DOWNLOADER_SERVER";
}

IPCHelper* IPCHelper::GetInstance() {
  static IPCHelper instance;
  return &instance;
}

bool IPCHelper::init() {
  m_hHost = IPC_Connect(MODE_SERVER, kServerName);
  if (!m_hHost) {
    DebugHelper::FmtDebugOut(L"VXDL: IPCHelper::init IPC_Connect error");
    LOG_ERROR(L"初始化IPC Server失败");
    return false;
  }
  IPC_RegisterStatusCallback(IPCStatusCallback, nullptr);
  IPC_AddListener(m_hHost, IPCListenerCallback, nullptr);
  return true;
}

void IPCHelper::uninit() {
  if (m_hHost) {
    IPC_ShutDown(m_hHost);
    m_hHost = nullptr;
  }
}

void IPCStatusCallback(void*, void*, Status, int, int) {}

bool IPCListenerCallback(void*, int from_id, void* data, unsigned size) {
  RunGuarded(L"IPCHelper::IPCMessageHandler",
             [&] { IPCHelper::GetInstance()->IPCMessageHandler(from_id, data, size); });
  // The listener reports true whatever the handler did.
  return true;
}

bool ReadEnvelope(const std::string& text, int& message_id, std::wstring& content, bool& has_content) {
  JSObject envelope(0);
  if (!envelope.jsonParse(text.c_str())) return false;
  message_id = envelope[L"message_id"].toInt();
  const wchar_t* value = envelope[L"content"].toStringW();
  // A missing or non-string content stays distinct from an empty one through has_content.
  has_content = value != nullptr;
  content = value ? value : L"";
  return true;
}

bool ReadRequestId(const wchar_t* content, std::wstring& id) {
  JSObject inner(0);
  if (!inner.jsonParse(content ? content : L"") || !inner[L"id"].isString())
    return false;
  const wchar_t* text = inner[L"id"].toStringW();
  id = text ? text : L"";
  return true;
}

bool IPCHelper::IPCMessageHandler(int sender, const void* data, unsigned count) {
  // A null data pointer is read as zero bytes, whatever count says.
  std::string narrow(static_cast<const char*>(data), data ? count : 0);
  // The payload is text up to its first NUL; a terminating NUL is allowed.
  std::string text = narrow.substr(0, narrow.find('\0'));
  // Code page 65001 is UTF-8; the wide copy serves only the log lines.
  std::wstring wide = QMBASE::a2w(text, 65001);
  DebugHelper::FmtDebugOut(L"VXDL: 收到请求 : cha=%d [%s]", sender, wide.c_str());
  LOG_INFO(L"收到请求 : [%s]", wide.c_str());

  int message_id = 0;
  std::wstring contentText;
  bool hasContent = false;
  if (!ReadEnvelope(text, message_id, contentText, hasContent)) {
    DebugHelper::FmtDebugOut(L"VXDL: 解析请求json失败");
    LOG_ERROR(L"解析请求json失败");
    return true;
  }
  const wchar_t* content = hasContent ? contentText.c_str() : nullptr;
  DebugHelper::PrintflogW(L"@@@:", L"" __FILE__, L"IPCHelper::IPCMessageHandler", L"[msg_id:%d][msg:%s]",
                          message_id, contentText.c_str());

  // Other message ids are dropped without a reply, as are envelopes that failed to parse above.
  if (message_id != MSGID_RES_DOWNLOAD_REQ && message_id != MSGID_RES_PROGRESS_REQ)
    return true;

  std::wstring id;
  if (!ReadRequestId(content, id)) {
    DebugHelper::FmtDebugOut(L"VXDL: 请求Content无效");
    LOG_ERROR(L"请求Content无效");
    return true;
  }

  if (message_id == MSGID_RES_DOWNLOAD_REQ) {
    ResourceRequestDispatcher::GetInstance()->HandleRequest(sender, id);
    return true;
  }

  // Both counts start at zero because GetProgress leaves them untouched when no task of the id is
  // registered; the reply then still carries the id, "0" and "0" and the failed status.
  int64_t finished = 0;
  int64_t total = 0;
  bool active = DownLoader::GetInstance()->GetProgress(id, finished, total);
  std::wstring finishedText;
  std::wstring totalText;
  JSObject reply(0);
  reply[L"id"] = id;
  // The 64-bit counts go out as decimal strings, e.g. 1048576 becomes "1048576", not as JSON
  // numbers.
  reply[L"finished"] = QMBASE::Format(finishedText, L"%I64d", finished);
  reply[L"total"] = QMBASE::Format(totalText, L"%I64d", total);
  reply[L"status"] = active ? static_cast<int>(RES_STATUS_DOWNLOADING) : static_cast<int>(RES_STATUS_FAILED);
  std::wstring json;
  reply.jsonWrite(json);
  SendMsg(sender, MSGID_RES_PROGRESS_RSP, json);
  return true;
}

bool SendMsg(int target, int message_id, const std::wstring& content) {
  JSObject envelope(0);
  envelope[L"message_id"] = message_id;
  envelope[L"content"] = content;
  std::wstring text;
  envelope.jsonWrite(text);
  std::string bytes = QMBASE::w2a(text, 65001);
  // An empty byte string is passed as a null pointer with size zero rather than the address of an
  // empty buffer's element.
  bool ok = IPC_Send(target, bytes.empty() ? nullptr : &bytes[0], static_cast<unsigned>(bytes.size()));
  DebugHelper::FmtDebugOut(L"VXDL: 发送消息 cha=%d ,msg=%s,ret=%s", target, text.c_str(), ok ? L"OK" : L"FAIL");
  LOG_INFO(L"发送消息 cha=%d ,msg=%s,ret=%s", target, text.c_str(), ok ? L"OK" : L"FAIL");
  return ok;
}
