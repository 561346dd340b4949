#pragma once

#include <map>
#include <string>
#include <vector>

#include "HttpReqEx.h"
#include "RuDede/DMLock.h"

// One resource of the remote list.
struct RemoteResItem {
  std::wstring id;
  std::wstring path;  // folder that holds the resource's own folder, "%appdata%" replaced
  std::wstring url;
  std::wstring md5;
  std::wstring filename;
  std::wstring verify_file;
  std::wstring verify_file2;
  bool expired = false;
  bool zip = false;

  // The resource's folder: path, then id; no trailing separator.
  std::wstring GetFullDir() const;
};

// Names and relative paths that come from the remote list or a verify list
// become parts of local paths. These tests keep such a path inside the folder
// it belongs in.
// A single name: not empty, no separator ("/" or "\"), not "." or "..".
bool IsPlainName(const std::wstring& name);
// A relative path: not empty, not absolute, no ".." part.
bool IsInsideRelPath(const std::wstring& path);
// A folder path without ".." parts.
bool HasNoParentRef(const std::wstring& path);

// The remote resource list: fetched once per process, then read by id.
class ResourceRemoteConfig : public HttpReqEx::CompleteCallback {
 public:
  typedef std::map<std::wstring, RemoteResItem> ItemMap;

  static ResourceRemoteConfig* GetInstance();

  // Starts the one fetch unless the list is loaded or a fetch runs; true.
  bool Request();
  // Completion of a fetch, on a thread of the request service.
  void OnCompleted(const HttpReqEx& finished) override;
  bool IsLoaded();
  // A copy of the record of `id`; false (and `item` untouched) when unlisted.
  bool GetRemoteRes(const std::wstring& id, RemoteResItem& item);
  // Appends a copy of every expired record, in id order; true.
  bool GetExpiredRes(std::vector<RemoteResItem>& out);
  // Deletes a fetch still pending (shutdown).
  void ReleaseRequest();

  // Fills `items` from the list text; false (items untouched) for empty
  // text, text that is not XML, or no root/resources.
  static bool ParseRemoteConfig(const std::wstring& text, ItemMap& items);
  // Replaces every "%appdata%" by the application-data folder.
  static std::wstring ExpandAppdataPath(const std::wstring& path);

 private:
  ResourceRemoteConfig() = default;
  ~ResourceRemoteConfig();
  // The two lines of a failed fetch.
  static void WriteFailureLines();
  // Deletes the pending fetch and leaves the fetching state (lock held).
  void ReleasePendingLocked();

  HttpReqEx* m_pPending = nullptr;
  bool m_bRequesting = false;
  bool m_bLoaded = false;
  ItemMap m_items;
  DM::DMLock m_lock;
};
