/*
 * Turns the launcher's command line into a key-to-value map plus an ordered list of game ids,
 * fills defaults, decodes some values, and writes the game client's command line back out of the
 * same store. Parse fills the global instance, SetParam and RemoveParam change it, and
 * BuildClientCmdLine reads it. The list and the map's "-gameid" entry are therefore kept side by
 * side. Free helpers split source texts into from, ref, trace-id and extra parts, read the last
 * OEM id from the registry, and pick a run mode from a list of switches.
 */
#include "CmdLineParams.h"

#include <cwchar>

#include "QmBase/QmString.h"
#include "shlwapi.h"
#include "windows.h"

// LauncherApp builds mutex names and the client command line from this instance, so Parse has to
// fill it first.
CmdLineParams g_CmdLineParams;

namespace {

// Option keys are compared after lower-casing, so "-UID" and "-uid" are the same key.
std::wstring Lower(std::wstring text) { return QMBASE::MakeLower(text); }

void ReplaceAll(std::wstring& text, wchar_t from, wchar_t to) {
  for (auto& c : text)
    if (c == from) c = to;
}

// Percent-decoding of the text's UTF-8 bytes.
std::wstring DecodeUtf8Url(const std::wstring& text) {
  // The text is turned into UTF-8 bytes before decoding, so percent escapes of a multi-byte
  // character come back as one wide character.
  std::string bytes = QMBASE::w2a(text, CP_UTF8);
  return QMBASE::a2w(QMBASE::UrlDecode(bytes), CP_UTF8);
}

// One word of the client's command line: a space, then the word quoted so
// that the client's argv holds it exactly.
void AppendQuoted(std::wstring& line, const std::wstring& word) {
  line += L' ';
  // Quoting lets empty values and values with spaces arrive as a single argv entry.
  line += WinApiQuoteArg(word);
}

}  // namespace

bool CmdLineParams::Parse(const wchar_t* cmdLine) {
  if (!cmdLine) return false;
  int count = 0;
  // words[0] is the program path; a null result is treated as no words at all.
  LPWSTR* words = CommandLineToArgvW(cmdLine, &count);
  if (!words) count = 0;

  int scmd = -1;
  for (int i = 0; i < count; ++i) {
    // Only the first "-scmd", matched case-insensitively, starts the parameters; any words before
    // it are ignored.
    if (StrCmpIW(words[i], L"-scmd") == 0) {
      scmd = i;
      break;
    }
  }
  if (scmd >= 0) {
    static const wchar_t* const kPositional[] = {L"-gameid", L"-from", L"-sdkstart"};
    int next = scmd + 1;
    int positional = 0;
    // The words after "-scmd" are taken by position. E.g. "-scmd 7 web 1" gives -gameid=7,
    // -from=web, -sdkstart=1 and game ids [7]. They are stored with [] before any option, and
    // options use emplace, so later options cannot replace them.
    for (; positional < 3 && next < count; ++positional, ++next) {
      m_mapParams[kPositional[positional]] = words[next];
      if (positional == 0) m_vecGameIds.push_back(words[next]);
    }
    // Options follow only when all three positional values are there; a
    // key without a value at the end is ignored.
    if (positional == 3) {
      // The remaining words are read as pairs. E.g. "-UID 42 -gameid 8" adds -uid=42 and appends 8
      // to the game ids, while the map's -gameid stays 7.
      for (; next + 1 < count; next += 2) {
        std::wstring key = Lower(words[next]);
        std::wstring value = words[next + 1];
        if (key == L"-gameid")
          m_vecGameIds.push_back(value);
        else
          m_mapParams.emplace(key, value);  // the first occurrence wins
      }
    }
  }
  // The array comes from CommandLineToArgvW and must be released with LocalFree.
  if (words) LocalFree(words);

  auto gameId = m_mapParams.find(L"-gameid");
  // A missing or empty game id falls back to the first listed id, or else to "default".
  if (gameId == m_mapParams.end() || gameId->second.empty())
    m_mapParams[L"-gameid"] = m_vecGameIds.empty() ? L"default" : m_vecGameIds.front();
  auto oemId = m_mapParams.find(L"-oemid");
  // Mutex and channel names are built from -oemid, so it always gets a value.
  if (oemId == m_mapParams.end() || oemId->second.empty()) m_mapParams[L"-oemid"] = L"1101";

  // The defaults and the decoding below never add or remove -uid.
  bool hasUid = m_mapParams.count(L"-uid") != 0;

  auto from = m_mapParams.find(L"-from");
  if (from != m_mapParams.end() && !from->second.empty())
    from->second = DecodeUtf8Url(from->second);
  auto cookie = m_mapParams.find(L"-cookie");
  if (cookie != m_mapParams.end() && !cookie->second.empty()) {
    // A cookie given as "a:1&b:2" becomes "a=1;b=2".
    ReplaceAll(cookie->second, L'&', L';');
    ReplaceAll(cookie->second, L':', L'=');
  }
  return hasUid;
}

std::wstring CmdLineParams::GetParam(const std::wstring& key) const {
  auto it = m_mapParams.find(key);
  // The key is not lower-cased here, unlike in HasParam and SetParam.
  return it == m_mapParams.end() ? std::wstring() : it->second;
}

bool CmdLineParams::HasParam(const std::wstring& key) const {
  std::wstring lower = Lower(key);
  // The list, not the map, answers for "-gameid". After Parse filled in "default" with no ids
  // given, this still returns false.
  if (lower == L"-gameid") return !m_vecGameIds.empty();
  return m_mapParams.count(lower) != 0;
}

bool CmdLineParams::SetParam(const std::wstring& key, const std::wstring& value) {
  std::wstring lower = Lower(key);
  if (lower == L"-gameid") {
    m_mapParams.emplace(lower, value);
    m_vecGameIds.push_back(value);
  } else {
    m_mapParams[lower] = value;
  }
  return true;
}

std::wstring CmdLineParams::BuildClientCmdLine() const {
  std::wstring line;
  AppendQuoted(line, L"-scmd");
  // The three positional slots are always written, even when empty, so the client finds them at
  // fixed places. The first listed game id is used rather than the map's -gameid.
  AppendQuoted(line, m_vecGameIds.empty() ? std::wstring(L"default") : m_vecGameIds.front());
  AppendQuoted(line, GetParam(L"-from"));
  AppendQuoted(line, GetParam(L"-sdkstart"));
  // Game ids after the first are sent as repeated -gameid pairs.
  for (size_t i = 1; i < m_vecGameIds.size(); ++i) {
    AppendQuoted(line, L"-gameid");
    AppendQuoted(line, m_vecGameIds[i]);
  }
  // -uid is always written, with "" when it is absent.
  AppendQuoted(line, L"-uid");
  AppendQuoted(line, GetParam(L"-uid"));
  // Other entries follow in the map's sorted key order. Empty values are dropped, and keys already
  // written are skipped so that none appears twice.
  for (const auto& [key, value] : m_mapParams) {
    if (value.empty() || key == L"-gameid" || key == L"-from" || key == L"-sdkstart" ||
        key == L"-uid")
      continue;
    AppendQuoted(line, key);
    AppendQuoted(line, value);
  }
  return line;
}

bool CmdLineParams::ClearParams() {
  m_mapParams.clear();
  m_vecGameIds.clear();
  return true;
}

bool CmdLineParams::RemoveParam(const std::wstring& key) {
  std::wstring lower = Lower(key);
  // Removing -gameid also empties the list, so HasParam("-gameid") turns false.
  if (lower == L"-gameid") m_vecGameIds.clear();
  return m_mapParams.erase(lower) != 0;
}

std::vector<std::wstring> CmdLineParams::GetGameIds() const { return m_vecGameIds; }

bool CmdLineParams::HasAnyParam() const { return !m_mapParams.empty() || !m_vecGameIds.empty(); }

// ---- free functions ----

void SplitAtBar(std::wstring text, std::wstring* head, std::wstring* tail) {
  // Without a bar, the whole text is the head and the tail is empty.
  std::wstring h, t;
  size_t bar = text.find(L'|');
  if (bar == std::wstring::npos) {
    h = text;
  } else {
    h = text.substr(0, bar);
    t = text.substr(bar + 1);
  }
  if (head) *head = h;
  if (tail) *tail = t;
}

void ParseFromString(std::wstring text, std::wstring* fromHead, std::wstring* fromTail,
                     std::wstring* refHead, std::wstring* refTail, std::wstring* traceId,
                     std::wstring* extra) {
  std::wstring fh, ft, rh, rt, tid, ex;
  // Null outputs are pointed at locals so that the code below can write to them unconditionally.
  if (!fromHead) fromHead = &fh;
  if (!fromTail) fromTail = &ft;
  if (!refHead) refHead = &rh;
  if (!refTail) refTail = &rt;
  if (!traceId) traceId = &tid;
  if (!extra) extra = &ex;

  // After this step, "&" and "/" both act as separators.
  ReplaceAll(text, L'&', L'/');
  // A piece ends at the last "/" before each "=", when that "/" lies in the
  // current piece.
  std::vector<std::wstring> pieces;
  size_t start = 0;
  // Trace: "from=a|b&ref=c/d&traceid=t" becomes "from=a|b/ref=c/d/traceid=t". The "=" after "ref"
  // cuts at the slash before it, giving "from=a|b". The "=" after "traceid" cuts at the last slash
  // before it, giving "ref=c/d". A slash inside a value therefore stays.
  for (size_t eq = text.find(L'='); eq != std::wstring::npos; eq = text.find(L'=', eq + 1)) {
    if (eq == 0) continue;
    size_t slash = text.rfind(L'/', eq - 1);
    // A slash before start was already used as a cut and must not cut again.
    if (slash != std::wstring::npos && slash >= start) {
      pieces.push_back(text.substr(start, slash - start));
      start = slash + 1;
    }
  }
  pieces.push_back(text.substr(start));

  auto startsWith = [](const std::wstring& s, const wchar_t* prefix, std::wstring* rest) {
    size_t n = std::wcslen(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    *rest = s.substr(n);
    return true;
  };
  // Prefixes are case-sensitive, and a piece without one is read as a from value. A later piece
  // overwrites an earlier one of the same kind.
  for (const auto& piece : pieces) {
    std::wstring rest;
    if (startsWith(piece, L"from=", &rest))
      SplitAtBar(rest, fromHead, fromTail);
    else if (startsWith(piece, L"ref=", &rest))
      SplitAtBar(rest, refHead, refTail);
    else if (startsWith(piece, L"traceid=", &rest))
      *traceId = rest;
    else if (startsWith(piece, L"extra=", &rest))
      *extra = DecodeUtf8Url(rest);
    else
      SplitAtBar(piece, fromHead, fromTail);
  }
  // An empty from head gets a fixed default. After that, an empty ref head copies both from's head
  // and its tail.
  if (fromHead->empty()) *fromHead = L"from_duvuzozav";
  if (refHead->empty()) {
    *refHead = *fromHead;
    *refTail = *fromTail;
  }
}

void ParseFromString(std::wstring text, std::wstring* fromHead, std::wstring* fromTail,
                     std::wstring* refHead, std::wstring* refTail, std::wstring* traceId) {
  ParseFromString(std::move(text), fromHead, fromTail, refHead, refTail, traceId, nullptr);
}

void ParseFromString(std::wstring text, std::wstring* fromHead, std::wstring* fromTail,
                     std::wstring* refHead, std::wstring* refTail) {
  ParseFromString(std::move(text), fromHead, fromTail, refHead, refTail, nullptr, nullptr);
}

void ParseFromString(std::wstring text, std::wstring* refHead, std::wstring* refTail) {
  ParseFromString(std::move(text), nullptr, nullptr, refHead, refTail, nullptr, nullptr);
}

std::wstring ReadLastOemId() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kestra\\DuvuzOzav5", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return L"0";
  // 2048 bytes hold 1024 wide characters; a longer value makes the query fail and yields "0".
  constexpr DWORD kBytes = 2048;
  wchar_t buffer[kBytes / sizeof(wchar_t)] = {};
  DWORD size = kBytes, type = 0;
  LONG rc = RegQueryValueExW(key, L"szLastOemId", nullptr, &type,
                             reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return L"0";
  // Registry strings need not end in a null, so the length is capped at the buffer size.
  return std::wstring(buffer, wcsnlen(buffer, kBytes / sizeof(wchar_t)));
}

void ScanRunMode(const wchar_t* const* values, int count, int* mode, std::wstring* text) {
  int found = 2;
  // Every value is checked, so the last switch wins: {"-reg","x","-admin"} gives 3. Matching
  // ignores case.
  for (int i = 0; values && i < count; ++i) {
    if (StrCmpIW(values[i], L"-reg") == 0)
      found = 0;
    else if (StrCmpIW(values[i], L"-unreg") == 0)
      found = 1;
    else if (StrCmpIW(values[i], L"-admin") == 0)
      found = 3;
  }
  if (mode) *mode = found;
  // An empty list has no last value to hand back.
  if (found == 2 && text && values && count > 0 && values[count - 1]) *text = values[count - 1];
}
