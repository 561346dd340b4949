/*
 * Keeps the record of finished resources, one entry per id with its folder and the names of its
 * verification files, both in memory and in ResourceCfg.xml in the local config folder. Load
 * merges the file into the map. AddDownloadedRes changes only the map, so a later Save writes it
 * out. IsResDownloaded checks an entry against the remote list and drops and rewrites entries that
 * fail. The map is read and changed only while m_lockLocalRes is held.
 */
#include "ResourceLocalConfig.h"

#include <cstring>

#include "GlobalManager.h"
#include "ResourceRemoteConfig.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/FileHelper.h"
#include "QmBase/Md5.h"
#include "QmBase/QmString.h"
#include "RuDede/DMXmlDocument.h"

namespace {

const wchar_t kFileName[] = L"ResourceCfg.xml";

std::wstring Attr(const DM::DMXmlNode& node, const wchar_t* name) {
  const wchar_t* value = node.Attribute(name);
  return value ? value : L"";
}

}  // namespace

ResourceLocalConfig* ResourceLocalConfig::GetInstance() {
  static ResourceLocalConfig instance;
  return &instance;
}

bool ResourceLocalConfig::Load() {
  DM::DMAutoLock guard(m_lockLocalRes);
  std::wstring path = GlobalManager::GetInstance()->GetLocalConfigRelPath() + kFileName;
  DM::DMXmlDocHandle::RemoveInterruptedSaves(path);
  // A missing file leaves the map as it is; reading never clears entries already present.
  if (FileHelper::IsFileExist(path)) ReadRecordFile(path, m_mapLocalRes);
  m_bLoaded = true;
  return true;
}

bool ResourceLocalConfig::IsLoaded() {
  DM::DMAutoLock guard(m_lockLocalRes);
  return m_bLoaded;
}

void ResourceLocalConfig::ReadRecordFile(const std::wstring& path, ItemMap& items) {
  DM::DMXmlDocument doc;
  DM::DMXmlDocHandle handle(doc);
  if (!handle.LoadFromFile(path)) return;
  DM::DMXmlNode root = handle.Root(L"resources");
  if (!root.IsValid()) return;
  for (DM::DMXmlNode node = root.FirstChild(L"item"); node.IsValid(); node = node.NextSibling(L"item")) {
    LocalResItem item;
    // A missing attribute reads as empty text, so an item without an id is stored under the empty
    // id.
    item.id = Attr(node, L"id");
    item.dir = Attr(node, L"dir");
    item.verify_file = Attr(node, L"verify_file");
    item.verify_file2 = Attr(node, L"verify_file2");
    // A later item with the same id replaces an earlier one.
    items[item.id] = item;
  }
}

bool ResourceLocalConfig::Save() {
  DM::DMAutoLock guard(m_lockLocalRes);
  return SaveLocked();
}

bool ResourceLocalConfig::SaveLocked() {
  std::wstring root = GlobalManager::GetInstance()->GetLocalConfigRelPath();
  FileHelper::MakeSureDirectoryExist(root);
  std::wstring path = root + kFileName;
  // Each save starts from this empty document and writes every map entry, so the file holds
  // exactly the map.
  static const char kTemplate[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<resources>\n</resources>";
  DM::DMXmlDocument doc;
  DM::DMXmlDocHandle handle(doc);
  if (!handle.LoadFromBuffer(kTemplate, std::strlen(kTemplate)) || !handle.IsValid()) return false;
  DM::DMXmlNode resources = handle.Root(L"resources");
  if (!resources.IsValid()) return false;
  for (const auto& entry : m_mapLocalRes) {
    DM::DMXmlNode node = resources.InsertChildNode(L"item", nullptr, true);
    node.SetAttribute(L"id", entry.second.id.c_str(), true);
    node.SetAttribute(L"dir", entry.second.dir.c_str(), true);
    node.SetAttribute(L"verify_file", entry.second.verify_file.c_str(), true);
    node.SetAttribute(L"verify_file2", entry.second.verify_file2.c_str(), true);
  }
  handle.SaveXml(path);
  return true;
}

bool ResourceLocalConfig::IsResDownloaded(const std::wstring& id, std::wstring& dir) {
  DM::DMAutoLock guard(m_lockLocalRes);
  auto it = m_mapLocalRes.find(id);
  if (it == m_mapLocalRes.end()) return false;
  if (VerifyRes(it->second)) {
    dir = it->second.dir;
    return true;
  }
  // An entry that no longer verifies is removed from both the map and the file at once, so later
  // lookups treat the id as not downloaded.
  m_mapLocalRes.erase(it);
  SaveLocked();
  return false;
}

bool ResourceLocalConfig::GetRecordedDir(const std::wstring& id, std::wstring& dir) {
  DM::DMAutoLock guard(m_lockLocalRes);
  auto it = m_mapLocalRes.find(id);
  if (it == m_mapLocalRes.end()) return false;
  dir = it->second.dir;
  return true;
}

bool ResourceLocalConfig::AddDownloadedRes(const std::wstring& id, const std::wstring& dir,
                                           const std::wstring& verify_file, const std::wstring& verify_file2) {
  DebugHelper::PrintflogW(L"@@@:", L"" __FILE__, L"ResourceLocalConfig::AddDownloadedRes", L"[ID:%s][Dir:%s]",
                          id.c_str(), dir.c_str());
  DM::DMAutoLock guard(m_lockLocalRes);
  auto it = m_mapLocalRes.find(id);
  // An existing id only gets the new folder; its verification file names stay as first recorded.
  // Nothing is written to disk here.
  if (it == m_mapLocalRes.end())
    m_mapLocalRes[id] = LocalResItem{id, dir, verify_file, verify_file2};
  else
    it->second.dir = dir;
  return true;
}

bool ResourceLocalConfig::VerifyRes(const LocalResItem& entry) {
  RemoteResItem remote;
  // The lookup's result is not checked. The remote item picks the mode: a non-empty verify_file2
  // means a hash list, zip means only the existence of verify_file, otherwise the MD5 of
  // verify_file is compared with the remote md5. The hash list itself is loaded through the local
  // entry's verify_file2 name.
  ResourceRemoteConfig::GetInstance()->GetRemoteRes(entry.id, remote);
  if (!remote.verify_file2.empty()) {
    VerifyList list;
    if (!LoadVerifyFileList(entry, list)) return false;
    for (const auto& file : list) {
      // Names are appended to dir directly, so dir must end with a separator; hashes compare
      // ignoring case, e.g. "AB12" matches "ab12".
      if (QMBASE::CompareNoCase(QMBASE::MD5File(entry.dir + file.first), file.second) != 0) return false;
    }
    return true;
  }
  // The names come from the record file: keep them inside the resource folder.
  if (!IsInsideRelPath(entry.verify_file)) return false;
  if (remote.zip) return FileHelper::IsFileExist(entry.dir + entry.verify_file);
  return QMBASE::CompareNoCase(QMBASE::MD5File(entry.dir + entry.verify_file), remote.md5) == 0;
}

bool ResourceLocalConfig::LoadVerifyFileList(const LocalResItem& entry, VerifyList& list) {
  if (!IsInsideRelPath(entry.verify_file2)) return false;
  DM::DMXmlDocument doc;
  DM::DMXmlDocHandle handle(doc);
  // The list file is read as a files root with file children carrying path and hashes attributes,
  // loaded from inside the resource folder.
  if (!handle.LoadFromFile(entry.dir + entry.verify_file2)) return false;
  DM::DMXmlNode root = handle.Root(L"files");
  if (!root.IsValid()) return false;
  for (DM::DMXmlNode node = root.FirstChild(L"file"); node.IsValid(); node = node.NextSibling(L"file")) {
    std::wstring path = Attr(node, L"path");
    std::wstring hashes = Attr(node, L"hashes");
    // Incomplete elements are skipped rather than failing the list.
    if (path.empty() || hashes.empty()) continue;
    // A path that would leave the resource folder cannot verify.
    if (!IsInsideRelPath(path)) return false;
    list.emplace(path, hashes);  // the first element of a path counts
  }
  // A list with no usable element does not verify.
  return !list.empty();
}
