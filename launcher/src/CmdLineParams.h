// The Launcher's store of the game client's start-up parameters.
#pragma once

#include <map>
#include <string>
#include <vector>

class CmdLineParams {
 public:
  // Fills the store from a whole process command line (program path first)
  // and normalises it; returns whether "-uid" is present afterwards.
  bool Parse(const wchar_t* cmdLine);
  // The value under exactly `key` (give it in lower case), or "".
  std::wstring GetParam(const std::wstring& key) const;
  // `key` is lower-cased; "-gameid" asks whether any game id was given.
  bool HasParam(const std::wstring& key) const;
  // `key` is lower-cased. "-gameid" keeps an existing map value and always
  // adds `value` to the game ids. Always true.
  bool SetParam(const std::wstring& key, const std::wstring& value);
  // The game client's command line: a space, then every word in double
  // quotes, escaped so that the client's argv holds each word exactly.
  std::wstring BuildClientCmdLine() const;

  bool ClearParams();
  bool RemoveParam(const std::wstring& key);
  std::vector<std::wstring> GetGameIds() const;
  bool HasAnyParam() const;

 private:
  std::map<std::wstring, std::wstring> m_mapParams;
  std::vector<std::wstring> m_vecGameIds;
};

extern CmdLineParams g_CmdLineParams;

// Reads "from=", "ref=", "traceid=" and "extra=" pieces of a source text;
// see the definitions for the rules. Null outputs are allowed.
void ParseFromString(std::wstring text, std::wstring* fromHead, std::wstring* fromTail,
                     std::wstring* refHead, std::wstring* refTail, std::wstring* traceId,
                     std::wstring* extra);
void ParseFromString(std::wstring text, std::wstring* fromHead, std::wstring* fromTail,
                     std::wstring* refHead, std::wstring* refTail, std::wstring* traceId);
void ParseFromString(std::wstring text, std::wstring* fromHead, std::wstring* fromTail,
                     std::wstring* refHead, std::wstring* refTail);
void ParseFromString(std::wstring text, std::wstring* refHead, std::wstring* refTail);
// head = the text before the first "|", tail = after it ("" without a "|").
void SplitAtBar(std::wstring text, std::wstring* head, std::wstring* tail);
// The per-user "szLastOemId" value, or "0" when it cannot be read.
std::wstring ReadLastOemId();
// Mode of the last run switch among `values`: 0 "-reg", 1 "-unreg", 3 "-admin",
// 2 none; with 2, `text` receives the last value.
void ScanRunMode(const wchar_t* const* values, int count, int* mode, std::wstring* text);
