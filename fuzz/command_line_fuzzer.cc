// Command lines: the Windows splitting, the Launcher's parameter store and
// the client command line it builds. Two properties: a word quoted for the
// client comes back from the splitting as exactly that word, and the client
// command line splits into exactly the words the store holds.
#include <vector>

#include "CmdLineParams.h"
#include "FuzzSupport.h"
#include "QmBase/QmString.h"
#include "windows.h"

namespace {

std::vector<std::wstring> Split(const std::wstring& line) {
  std::vector<std::wstring> words;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  FUZZ_CHECK(argv != nullptr);
  for (int i = 0; i < count; ++i) words.push_back(argv[i]);
  LocalFree(argv);
  return words;
}

// Words separated by NUL bytes, each quoted, split again.
void QuoteRoundTrip(const std::string& bytes) {
  std::vector<std::wstring> words;
  size_t start = 0;
  for (;;) {
    size_t end = bytes.find('\0', start);
    words.push_back(QMBASE::a2w(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start), 65001));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::wstring line;
  for (const auto& w : words) line += L" " + WinApiQuoteArg(w);
  std::vector<std::wstring> back = Split(line);
  FUZZ_CHECK(!back.empty() && back[0].empty());
  back.erase(back.begin());
  FUZZ_CHECK(back == words);
}

// A whole command line through the store and out again.
void ParseAndBuild(const std::string& bytes) {
  std::wstring line = QMBASE::a2w(bytes.c_str(), 65001);
  CmdLineParams params;
  params.Parse(line.c_str());
  std::vector<std::wstring> words = Split(params.BuildClientCmdLine());
  std::vector<std::wstring> ids = params.GetGameIds();
  FUZZ_CHECK(words.size() >= 9 && words[0].empty() && words[1] == L"-scmd");
  FUZZ_CHECK(words[2] == (ids.empty() ? std::wstring(L"default") : ids[0]));
  FUZZ_CHECK(words[3] == params.GetParam(L"-from") && words[4] == params.GetParam(L"-sdkstart"));
  size_t at = 5;
  for (size_t i = 1; i < ids.size(); ++i, at += 2) FUZZ_CHECK(words[at] == L"-gameid" && words[at + 1] == ids[i]);
  FUZZ_CHECK(words.size() >= at + 2 && words[at] == L"-uid" && words[at + 1] == params.GetParam(L"-uid"));
  // Option pairs: each key is stored lower-cased with its value.
  for (at += 2; at + 1 < words.size(); at += 2) FUZZ_CHECK(!words[at + 1].empty() && params.GetParam(words[at]) == words[at + 1]);
  FUZZ_CHECK(at == words.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string bytes = fuzz::Bytes(data + 1, size - 1);
  if (data[0] & 1)
    QuoteRoundTrip(bytes);
  else
    ParseAndBuild(bytes);
  return 0;
}
