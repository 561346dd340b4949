// Command lines: argv joined by the quoting rule that CommandLineToArgvW undoes.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "WinInternal.h"

namespace {

std::mutex g_argsLock;
std::wstring* g_commandLine = nullptr;  // built once, kept for the process's life

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program-name word has no escapes: quoted when it needs to be, quotes
// themselves cannot be carried and are dropped.
void AppendProgramWord(std::wstring& out, const std::wstring& word) {
  std::wstring clean;
  for (wchar_t c : word)
    if (c != L'"') clean.push_back(c);
  bool quote = clean.empty() || clean.find_first_of(L" \t") != std::wstring::npos;
  if (quote) out.push_back(L'"');
  out += clean;
  if (quote) out.push_back(L'"');
}

// Further words: quoted when empty or holding blanks or quotes.
void AppendWord(std::wstring& out, const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    out += word;
    return;
  }
  out += WinApiQuoteArg(word);
}

std::wstring JoinArgs(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      AppendProgramWord(line, args[0]);
    } else {
      line.push_back(L' ');
      AppendWord(line, args[i]);
    }
  }
  return line;
}

std::vector<std::wstring> ArgsFromProc() {
  std::vector<std::wstring> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(winapi_internal::FromUtf8(all.substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

}  // namespace

std::wstring WinApiQuoteArg(const std::wstring& word) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes before a quote is doubled and the quote escaped;
    // elsewhere backslashes are literal.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  out.push_back(L'"');
  return out;
}

void WinApiSetArgs(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc && argv && argv[i]; ++i)
    args.push_back(winapi_internal::FromUtf8(argv[i]));
  std::lock_guard<std::mutex> guard(g_argsLock);
  if (!g_commandLine) g_commandLine = new std::wstring();
  *g_commandLine = JoinArgs(args);
}

LPWSTR GetCommandLineW() {
  std::lock_guard<std::mutex> guard(g_argsLock);
  if (!g_commandLine) g_commandLine = new std::wstring(JoinArgs(ArgsFromProc()));
  return &(*g_commandLine)[0];
}

LPWSTR* CommandLineToArgvW(LPCWSTR cmdLine, int* numArgs) {
  if (!numArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> words;
  if (!cmdLine || !*cmdLine) {
    // An empty command line stands for the program alone.
    wchar_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    words.push_back(std::wstring(path, n));
  } else {
    const wchar_t* s = cmdLine;
    // The program-name word: up to the next quote when it starts with one,
    // else up to the first blank; no escapes.
    std::wstring first;
    if (*s == L'"') {
      ++s;
      while (*s && *s != L'"') first.push_back(*s++);
      if (*s == L'"') ++s;
    } else {
      while (*s && !IsBlank(*s)) first.push_back(*s++);
    }
    words.push_back(first);
    // Further words: 2n backslashes before a quote give n backslashes and a
    // quote that toggles quoting; 2n+1 give n backslashes and a literal
    // quote; two quotes inside quotes give one literal quote and end the
    // quoted part; other backslashes are literal.
    for (;;) {
      while (IsBlank(*s)) ++s;
      if (!*s) break;
      std::wstring word;
      bool inQuotes = false;
      while (*s && (inQuotes || !IsBlank(*s))) {
        if (*s == L'\\') {
          size_t count = 0;
          while (*s == L'\\') {
            ++count;
            ++s;
          }
          if (*s == L'"') {
            word.append(count / 2, L'\\');
            if (count % 2 == 1) {
              word.push_back(L'"');
              ++s;
            }
          } else {
            word.append(count, L'\\');
          }
          continue;
        }
        if (*s == L'"') {
          if (inQuotes && s[1] == L'"') {
            word.push_back(L'"');
            s += 2;
            inQuotes = false;
          } else {
            inQuotes = !inQuotes;
            ++s;
          }
          continue;
        }
        word.push_back(*s++);
      }
      words.push_back(word);
    }
  }
  // One block: the pointer array followed by the texts, freed by LocalFree.
  size_t bytes = (words.size() + 1) * sizeof(LPWSTR);
  for (const auto& w : words) bytes += (w.size() + 1) * sizeof(wchar_t);
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (!block) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  auto* argv = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + (words.size() + 1) * sizeof(LPWSTR));
  for (size_t i = 0; i < words.size(); ++i) {
    argv[i] = text;
    std::wmemcpy(text, words[i].c_str(), words[i].size() + 1);
    text += words[i].size() + 1;
  }
  argv[words.size()] = nullptr;
  *numArgs = int(words.size());
  return argv;
}

HLOCAL LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}
