// Windows API names used by the Launcher and the downloader, mapped onto Linux.
// Wide text is std::wstring / wchar_t (32-bit); narrow text is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef wchar_t WCHAR;
typedef char CHAR;
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* HANDLE;
typedef void* HLOCAL;
typedef void* HWND;
typedef void* LPVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef BOOL* LPBOOL;
typedef long HRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define WINAPI

// Error numbers: the Windows values where the programs test one, errno otherwise.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_CANCELLED 1223L
#define S_OK ((HRESULT)0L)
#define E_FAIL ((HRESULT)0x80004005L)

DWORD GetLastError();
void SetLastError(DWORD code);

// ---- Text ----
#define CP_ACP 0
#define CP_UTF8 65001

// Code pages 0 and 65001 are both UTF-8. Ill-formed input is replaced by
// U+FFFD, never reported as a failure. cbMultiByte / cchWideChar of -1 means
// "up to and including the NUL"; an output size of 0 asks for the needed size.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar);

// ---- Debug output ----
// One UTF-8 line on stderr; a newline is added when the text has none.
void OutputDebugStringW(LPCWSTR text);

// ---- Files and folders ----
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080

DWORD GetFileAttributesW(LPCWSTR path);

// ---- GUIDs (from the kernel's random source) ----
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef wchar_t* LPOLESTR;

HRESULT CoCreateGuid(GUID* guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": returns the characters written
// with the NUL, or 0 when the buffer is too small.
int StringFromGUID2(const GUID& guid, LPOLESTR buffer, int cchMax);
