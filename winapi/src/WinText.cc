// Code pages 0 and 65001 (both UTF-8 here), last-error value and debug output.
#include "WinInternal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Kept per thread, so GetLastError reports only what the calling thread set.
thread_local DWORD t_lastError = 0;

constexpr char32_t kReplacement = 0xFFFD;

// CP_ACP is decoded as UTF-8 too; every other code page is refused.
bool IsKnownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

// Decodes UTF-8, handing each code point to `emit`. Each maximal ill-formed
// subpart becomes one U+FFFD, as the usual converters do.
template <typename Emit>
void DecodeUtf8(const unsigned char* s, size_t n, Emit&& emit) {
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      emit(char32_t(b));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0, C1 and F5..FF can never start a well-formed sequence, so they take the else branch. The
    // narrowed lo/hi for E0, ED, F0 and F4 apply to the first continuation byte only, and shut out
    // overlong forms, surrogates and values above U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      emit(kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    bool ok = true;
    for (; k <= size_t(need); ++k) {
      // A sequence cut off by the end of the input is ill-formed.
      if (i + k >= n) {
        ok = false;
        break;
      }
      unsigned char c = s[i + k];
      unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      emit(cp);
      i += size_t(need) + 1;
    } else {
      emit(kReplacement);
      // Example E2 82 41: k=1 accepts 82 and k=2 rejects 41. One U+FFFD then covers E2 82, and 41
      // is decoded next as 'A'.
      i += k;  // lead byte plus the continuation bytes that were valid
    }
  }
}

// Walks wide text as code points: surrogate pairs are joined, lone surrogates
// and values beyond U+10FFFF become U+FFFD.
template <typename Emit>
void DecodeWide(const wchar_t* s, size_t n, Emit&& emit) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = uint32_t(s[i]);
    // A high surrogate as the last unit has no partner and falls through to U+FFFD. Example D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      uint32_t d = uint32_t(s[i + 1]);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        emit(char32_t(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00)));
        ++i;
        continue;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    emit(char32_t(c));
  }
}

// Both decoders hand over no surrogates and nothing above U+10FFFF, so four bytes is the most any
// code point needs.
int Utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

char* PutUtf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = char(cp);
  } else if (cp < 0x800) {
    *out++ = char(0xC0 | (cp >> 6));
    *out++ = char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = char(0xE0 | (cp >> 12));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  } else {
    *out++ = char(0xF0 | (cp >> 18));
    *out++ = char(0x80 | ((cp >> 12) & 0x3F));
    *out++ = char(0x80 | ((cp >> 6) & 0x3F));
    *out++ = char(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar) {
  (void)flags;
  if (!IsKnownCodePage(codePage) || !multiByte || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && !wideChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminating NUL is counted and converted too, so the result includes it.
  size_t n = cbMultiByte == -1 ? std::strlen(multiByte) + 1 : size_t(cbMultiByte);
  auto src = reinterpret_cast<const unsigned char*>(multiByte);
  size_t needed = 0;
  if (cchWideChar == 0) {
    // Counting pass only. Each code point becomes one wchar_t, with no surrogate pairs.
    DecodeUtf8(src, n, [&](char32_t) { ++needed; });
    if (needed > size_t(INT32_MAX)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return int(needed);
  }
  // One pass into the buffer; running out of room is the short-buffer error.
  size_t room = size_t(cchWideChar);
  // Counting goes on past the end of the buffer so that an overflow is seen. The units that fit
  // are already written when the short-buffer error is returned.
  DecodeUtf8(src, n, [&](char32_t cp) {
    if (needed < room) wideChar[needed] = wchar_t(cp);
    ++needed;
  });
  if (needed > room) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return int(needed);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar) {
  (void)flags;
  // UTF-8 has no default character: asking for one is refused, as on Windows.
  bool badDefault = codePage == CP_UTF8 && (defaultChar || usedDefaultChar);
  // CP_ACP accepts a default character but never uses it, since every code point has a UTF-8 form.
  if (!IsKnownCodePage(codePage) || badDefault || !wideChar || cchWideChar == 0 ||
      cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !multiByte)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  size_t n = cchWideChar == -1 ? std::wcslen(wideChar) + 1 : size_t(cchWideChar);
  size_t needed = 0;
  if (cbMultiByte == 0) {
    DecodeWide(wideChar, n, [&](char32_t cp) { needed += size_t(Utf8Length(cp)); });
    if (needed > size_t(INT32_MAX)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return int(needed);
  }
  // One pass into the buffer; running out of room is the short-buffer error.
  size_t room = size_t(cbMultiByte);
  DecodeWide(wideChar, n, [&](char32_t cp) {
    size_t len = size_t(Utf8Length(cp));
    // Only whole sequences are written. A code point that would straddle the end of the buffer is
    // skipped but still counted.
    if (needed + len <= room) PutUtf8(multiByte + needed, cp);
    needed += len;
  });
  if (needed > room) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return int(needed);
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  std::string line = winapi_internal::ToUtf8(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One write per line so that lines from several threads do not interleave.
  const char* p = line.data();
  size_t left = line.size();
  // errno is saved and restored so that the caller's errno survives a failed or interrupted write.
  int saved = errno;
  // Loops over partial writes. A write error other than EINTR drops the rest of the line.
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += w;
    left -= size_t(w);
  }
  errno = saved;
}

namespace winapi_internal {

std::string ToUtf8(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  size_t n = std::wcslen(text);
  // n is only a lower bound for the byte count.
  out.reserve(n);
  DecodeWide(text, n, [&](char32_t cp) {
    char buf[4];
    out.append(buf, size_t(PutUtf8(buf, cp) - buf));
  });
  return out;
}

std::string ToUtf8(const std::wstring& text) { return ToUtf8(text.c_str()); }

std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  // strlen stops at the first embedded NUL, so only the text before it is converted.
  size_t n = std::strlen(text.c_str());
  out.reserve(n);
  DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), n,
             [&](char32_t cp) { out.push_back(wchar_t(cp)); });
  return out;
}

bool CopyOut(const std::wstring& text, wchar_t* buffer, size_t size) {
  // size counts the terminator, so a 259-character text fits a MAX_PATH (260) buffer. Nothing is
  // written when the text does not fit.
  if (!buffer || text.size() + 1 > size) return false;
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// ENOENT and EEXIST map to their Windows codes; any other errno is stored as its raw number.
void SetLastErrorFromErrno(int err) {
  switch (err) {
    case 0: SetLastError(ERROR_SUCCESS); break;
    case ENOENT: SetLastError(ERROR_FILE_NOT_FOUND); break;
    case EEXIST: SetLastError(ERROR_ALREADY_EXISTS); break;
    default: SetLastError(DWORD(err)); break;
  }
}

}  // namespace winapi_internal
