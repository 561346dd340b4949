/*
 * Fetches the remote resource list once over HTTP, parses its XML into a map keyed by id, and
 * answers lookups from that map under one lock. Request creates the pending request under the lock
 * and sends it outside the lock. The completion either parses a status-200 body or writes the
 * failure lines; in both cases it deletes the request and clears the fetching state. Request,
 * OnCompleted and ReleaseRequest all compare or take m_pPending under the lock, so only one of
 * them deletes a given request. The free functions test names and relative paths from the list
 * before they become parts of local paths.
 */
#include "ResourceRemoteConfig.h"

#include "LogManager.h"
#include "GlobalManager.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/EventGlobal.h"
#include "QmBase/PathHelper.h"
#include "QmBase/QmString.h"
#include "RuDede/DMXmlDocument.h"
#include "shlwapi.h"

namespace {

bool IsSep(wchar_t c) { return c == L'/' || c == L'\\'; }

// Splits on both separators; empty parts are kept out.
std::vector<std::wstring> Parts(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring cur;
  for (wchar_t c : path) {
    if (IsSep(c)) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last part has no separator after it, so it is added here; "a//b\\" gives {"a", "b"}, and a
  // path of separators only gives no parts.
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// A missing attribute reads as the empty string, so an item without "zip" or "expired" gets false
// and one without "id" is stored under the empty id.
std::wstring Attr(const DM::DMXmlNode& node, const wchar_t* name) {
  const wchar_t* value = node.Attribute(name);
  return value ? value : L"";
}

}  // namespace

bool IsPlainName(const std::wstring& name) {
  // "." and ".." are refused along with the empty name, so a name can never stand for the folder
  // itself or its parent.
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name)
    if (IsSep(c) || c == L'\0') return false;
  return true;
}

// Whole parts are compared, so "a..b" and "..x" pass while "a/../b" and "..\\x" fail; an embedded
// NUL fails as well.
bool HasNoParentRef(const std::wstring& path) {
  for (const auto& part : Parts(path))
    if (part == L"..") return false;
  return path.find(L'\0') == std::wstring::npos;
}

bool IsInsideRelPath(const std::wstring& path) {
  // A leading separator counts as absolute, and a path made only of separators, such as "//", has
  // no parts and is refused.
  if (path.empty() || IsSep(path[0]) || Parts(path).empty()) return false;
  return HasNoParentRef(path);
}

std::wstring RemoteResItem::GetFullDir() const {
  // Starts from the path itself so that an absolute path keeps its root.
  std::wstring dir = path;
  // Backslashes become slashes before the id is appended, so "C:\\res" is handled as "C:/res".
  for (auto& c : dir)
    if (c == L'\\') c = L'/';
  PathAppendW(dir, id.c_str());
  return dir;
}

ResourceRemoteConfig* ResourceRemoteConfig::GetInstance() {
  static ResourceRemoteConfig instance;
  return &instance;
}

ResourceRemoteConfig::~ResourceRemoteConfig() { delete m_pPending; }

// Always returns true; the outcome of a fetch shows only through IsLoaded and the load event.
bool ResourceRemoteConfig::Request() {
  HttpReqEx* req = nullptr;
  {
    DM::DMAutoLock guard(m_lock);
    // A loaded list is never fetched again, and a call while a fetch runs starts nothing.
    if (m_bLoaded || m_bRequesting) return true;
    req = new HttpReqEx();
    req->SetCallback(this);
    req->SetHeader("Accept-Charset", "utf-8,gb2312");
    req->SetHeader("Connection", "Keep-Alive");
    // Set before the request is sent, so a completion that arrives at once matches it.
    m_pPending = req;
    m_bRequesting = true;
  }
  std::string url = QMBASE::w2a(GlobalManager::GetInstance()->GetRemoteConfigUrl(), 0);
  // The lock is not held here: a completion may run at once and delete req.
  HttpReqEx::HeaderMap params(HttpReqEx::HeaderLess{true});
  if (req->Get(url, params) != 0) {
    // Not handed to the service (a URL it does not take, such as ftp:// or
    // one without a scheme): no completion comes, so this is the failure.
    DM::DMAutoLock guard(m_lock);
    // Reported and freed only while req is still the pending request; after ReleaseRequest has
    // taken it, nothing is done here.
    if (m_pPending == req) {
      WriteFailureLines();
      ReleasePendingLocked();
    }
  }
  return true;
}

void ResourceRemoteConfig::WriteFailureLines() {
  DebugHelper::PrintflogW(L"@@@:", L"" __FILE__, L"ResourceRemoteConfig::OnCompleted", L"%s",
                          L"VXDL: 请求远程配置失败");
  LOG_ERROR(L"请求远程配置失败");
}

// m_bLoaded stays false after a failure, so clearing m_bRequesting lets a later Request start a
// new fetch.
void ResourceRemoteConfig::ReleasePendingLocked() {
  delete m_pPending;
  m_pPending = nullptr;
  m_bRequesting = false;
}

void ResourceRemoteConfig::OnCompleted(const HttpReqEx& finished) {
  bool loaded = false;
  {
    DM::DMAutoLock guard(m_lock);
    // A completion for a request that was released or replaced is dropped here.
    if (!m_pPending || m_pPending != &finished) return;
    IHttpReq* req = finished.GetRequest();
    // Any status other than 200 writes the failure lines. A 200 whose body does not parse writes
    // none, leaves m_items as it was, and still releases the request.
    if (req && req->GetStatusCode() == 200) {
      const char* body = req->GetBody();
      // The body is read as UTF-8 (code page 65001); a null body becomes empty text, which the
      // parser refuses.
      std::wstring text = QMBASE::a2w(body ? body : "", 65001);
      if (ParseRemoteConfig(text, m_items)) {
        m_bLoaded = true;
        loaded = true;
      }
    } else {
      WriteFailureLines();
    }
    ReleasePendingLocked();
  }
  // Fired outside the lock, so handlers that call IsLoaded or GetRemoteRes do not run while the
  // lock is held.
  if (loaded) EventGlobal::fireEvent("WQEVT_RES_CONFIG_LOAD_OK");
}

bool ResourceRemoteConfig::IsLoaded() {
  DM::DMAutoLock guard(m_lock);
  return m_bLoaded;
}

bool ResourceRemoteConfig::GetRemoteRes(const std::wstring& id, RemoteResItem& item) {
  DM::DMAutoLock guard(m_lock);
  auto it = m_items.find(id);
  if (it == m_items.end()) return false;
  item = it->second;
  return true;
}

bool ResourceRemoteConfig::GetExpiredRes(std::vector<RemoteResItem>& out) {
  DM::DMAutoLock guard(m_lock);
  // `out` is appended to, not cleared.
  for (const auto& entry : m_items)
    if (entry.second.expired) out.push_back(entry.second);
  return true;
}

void ResourceRemoteConfig::ReleaseRequest() {
  HttpReqEx* pending = nullptr;
  {
    DM::DMAutoLock guard(m_lock);
    pending = m_pPending;
    m_pPending = nullptr;
    m_bRequesting = false;
  }
  // Freed outside the lock: freeing waits for a completion that may be
  // running on another thread and waiting for this lock; that completion
  // then finds no pending request and leaves the object alone.
  delete pending;
}

bool ResourceRemoteConfig::ParseRemoteConfig(const std::wstring& text, ItemMap& items) {
  if (text.empty()) return false;
  // The loader takes bytes, so the text goes back to UTF-8 first.
  std::string utf8 = QMBASE::w2a(text, 65001);
  DM::DMXmlDocument doc;
  DM::DMXmlDocHandle handle(doc);
  if (!handle.LoadFromBuffer(utf8.data(), utf8.size())) return false;
  DM::DMXmlNode root = handle.Root(L"root");
  if (!root.IsValid()) return false;
  DM::DMXmlNode resources = root.FirstChild(L"resources");
  if (!resources.IsValid()) return false;
  // Cleared only after root and resources are found, so a failed parse keeps the previous list.
  items.clear();
  for (DM::DMXmlNode node = resources.FirstChild(L"item"); node.IsValid(); node = node.NextSibling(L"item")) {
    RemoteResItem item;
    item.id = Attr(node, L"id");
    item.path = ExpandAppdataPath(Attr(node, L"path"));
    item.url = Attr(node, L"url");
    item.zip = Attr(node, L"zip") == L"1";
    item.md5 = Attr(node, L"md5");
    item.filename = Attr(node, L"filename");
    item.verify_file = Attr(node, L"verify_file");
    item.verify_file2 = Attr(node, L"verify_file2");
    item.expired = Attr(node, L"expired") == L"1";
    // A later item with the same id replaces the earlier one.
    items[item.id] = item;
  }
  return true;
}

// Matching is case-sensitive: "%APPDATA%" is kept as it stands. Text between matches is copied
// unchanged; with folder A, "%appdata%/x/%appdata%" gives "A/x/A".
std::wstring ResourceRemoteConfig::ExpandAppdataPath(const std::wstring& path) {
  static const std::wstring kPlaceholder = L"%appdata%";
  if (path.find(kPlaceholder) == std::wstring::npos) return path;
  std::wstring appdata = PathHelper::GetAppdataPath(L"");
  std::wstring out;
  size_t pos = 0;
  for (;;) {
    size_t hit = path.find(kPlaceholder, pos);
    if (hit == std::wstring::npos) break;
    out.append(path, pos, hit - pos);
    out += appdata;
    // The search goes on in `path`, not in `out`, so a folder name that itself contains
    // "%appdata%" is not expanded again.
    pos = hit + kPlaceholder.size();
  }
  out.append(path, pos, std::wstring::npos);
  return out;
}
