#pragma once

#include <map>
#include <string>

#include "RuDede/DMLock.h"

// One installed resource of the local record.
struct LocalResItem {
  std::wstring id;
  std::wstring dir;           // the resource folder, with a trailing separator
  std::wstring verify_file;   // relative to dir: the installed file or an archive's marker file
  std::wstring verify_file2;  // relative to dir: the resource's verify list; may be empty
};

// The record of installed resources, kept in memory and in
// "ResourceCfg.xml" in the download root. Every operation holds the record's
// lock for its whole run; the remote list's lock may be taken inside it.
class ResourceLocalConfig {
 public:
  typedef std::map<std::wstring, LocalResItem> ItemMap;
  typedef std::map<std::wstring, std::wstring> VerifyList;  // relative path -> MD5

  static ResourceLocalConfig* GetInstance();

  // Reads ResourceCfg.xml into the record (a missing or malformed file
  // leaves it as it is); true.
  bool Load();
  // True once Load has run.
  bool IsLoaded();
  // Adds the items of a record file to `items` (a later item of an id
  // replaces the earlier one); nothing when it does not load or has no root
  // "resources".
  static void ReadRecordFile(const std::wstring& path, ItemMap& items);
  // Writes the whole record; false only when the document cannot be built.
  bool Save();
  // True with `dir` set when `id` is recorded and its files verify against
  // the remote list; a recorded entry that fails is erased and the file
  // rewritten.
  bool IsResDownloaded(const std::wstring& id, std::wstring& dir);
  // Records an installation; an id already recorded gets only its new dir.
  // The file is not written here.
  bool AddDownloadedRes(const std::wstring& id, const std::wstring& dir, const std::wstring& verify_file,
                        const std::wstring& verify_file2);

  // The folder recorded for `id`, without verifying it; false when the
  // record does not hold the id.
  bool GetRecordedDir(const std::wstring& id, std::wstring& dir);

  // Verification of one entry (the record's lock is held by the caller).
  bool VerifyRes(const LocalResItem& entry);
  // Reads the entry's verify list into `list`; true when it names a file.
  static bool LoadVerifyFileList(const LocalResItem& entry, VerifyList& list);

 private:
  ResourceLocalConfig() = default;
  bool SaveLocked();

  ItemMap m_mapLocalRes;
  bool m_bLoaded = false;
  DM::DMLock m_lockLocalRes;
};
