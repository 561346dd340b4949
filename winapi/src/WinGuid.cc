// GUIDs from the kernel's random source.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include "WinInternal.h"

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_FAIL;
  unsigned char raw[16];
  size_t got = 0;
  // getrandom can return fewer bytes than requested or be interrupted, so the loop continues until
  // all 16 bytes are filled.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += size_t(n);
  }
  raw[6] = (raw[6] & 0x0F) | 0x40;  // version 4
  raw[8] = (raw[8] & 0x3F) | 0x80;  // RFC 4122 variant
  // The first eight bytes are read big-endian into the integer fields, so the printed text shows
  // every byte in the order it was drawn.
  guid->Data1 = uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3];
  guid->Data2 = uint16_t(raw[4] << 8 | raw[5]);
  guid->Data3 = uint16_t(raw[6] << 8 | raw[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = raw[8 + i];
  return S_OK;
}

// Returns 39, the NUL included, or 0 without writing when the buffer holds fewer elements.
int StringFromGUID2(const GUID& g, LPOLESTR buffer, int cchMax) {
  constexpr int kLength = 39;  // braces, 32 digits, 4 hyphens, NUL
  if (!buffer || cchMax < kLength) return 0;
  std::swprintf(buffer, size_t(cchMax), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return kLength;
}
