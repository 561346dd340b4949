// Windows API names used by the Launcher and the downloader, mapped onto Linux.
// Wide text is std::wstring / wchar_t (32-bit); narrow text is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
typedef int32_t HRESULT;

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

// Error numbers: the Windows values of the codes the programs test (2, 122,
// 183); every other failure reports its errno value, named here where the
// layer sets one itself.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_INVALID_HANDLE 9L      // EBADF
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_PARAMETER 22L  // EINVAL
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005u)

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

// ---- Handles ----
// Handles are objects of this layer; CloseHandle frees any of them once.
BOOL CloseHandle(HANDLE handle);

// ---- Command line ----
// Hands the process's argv to the layer; call first thing in main. Without
// it the layer reads /proc/self/cmdline.
void WinApiSetArgs(int argc, char** argv);
// argv rejoined so that CommandLineToArgvW gives it back word for word.
LPWSTR GetCommandLineW();
// `word` in double quotes, escaped so that CommandLineToArgvW (past the
// program-name word) gives it back as exactly that one word: each quote gets
// a backslash, and a run of backslashes before a quote or before the closing
// quote is doubled. A word without quotes or backslashes is just enclosed.
std::wstring WinApiQuoteArg(const std::wstring& word);
// Splits a command line by the Windows rules; free the result with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR cmdLine, int* numArgs);
HLOCAL LocalFree(HLOCAL mem);

// ---- Named mutexes ----
// Existence is the signal: a name is held until its holder closes it or ends.
// Per-user names are lock files in the user's runtime folder; "Global\" names
// are machine-wide (a listening abstract socket), and one that a process of
// another user holds is not opened: null, GetLastError() ==
// ERROR_ACCESS_DENIED. With ORVANE_RUNTIME_DIR set, "Global\" names are lock
// files in that folder too.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// When another process holds the name: a handle all the same, with
// GetLastError() == ERROR_ALREADY_EXISTS.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);

// ---- Processes ----
struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// Starts `applicationName` with argv[0] = the name and argv[1..] = the words
// of `commandLine` after its first one, in `currentDirectory` (or the caller's),
// with the caller's environment and only descriptors 0-2. The child is reaped
// in the background; nobody waits for it.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                    DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);
DWORD GetCurrentProcessId();

typedef void* HMODULE;
// The running program's path (/proc/self/exe); only a null module is known.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// ---- Files ----
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004

// rename, or copy + remove across file systems with MOVEFILE_COPY_ALLOWED.
// MOVEFILE_DELAY_UNTIL_REBOOT is not available: the file stays, FALSE.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
BOOL DeleteFileW(LPCWSTR fileName);
BOOL RemoveDirectoryW(LPCWSTR pathName);
// $TMPDIR, else /tmp, with a trailing "/". Returns the length without the NUL,
// or the size needed with the NUL when the buffer is too small.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

// INI lookup: sections and keys without regard to case, the value trimmed and
// stripped of surrounding quotes, cut to size - 1. Returns the length copied.
DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue,
                               LPWSTR returnedString, DWORD size, LPCWSTR fileName);

// ---- Message box ----
#define MB_OK 0x00000000L
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1

// A dialog through zenity or xmessage in a graphical session, else the text
// on the debug output. Returns when the dialog is closed.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// ---- Registry stand-in ----
// Per-user values kept in the text file <application data>/OrvaneGame/registry.ini,
// in UTF-8, one section per key path and one line per string value:
//   [Software\Kestra\DuvuzOzav5]
//   szLastOemId=1101
// Key paths and value names are matched without regard to ASCII case; every
// value reads as REG_SZ. Only HKEY_CURRENT_USER exists; the file is only read.
struct WinRegKey;
typedef WinRegKey* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define KEY_READ 0x20019
#define REG_SZ 1
#define ERROR_MORE_DATA 234L

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD cbData);
LONG RegCloseKey(HKEY key);

// ---- Group membership ----
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
typedef SID_IDENTIFIER_AUTHORITY* PSID_IDENTIFIER_AUTHORITY;
typedef void* PSID;
typedef BOOL* PBOOL;
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                              DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4,
                              DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
// Only the calling process (null token) is known. The administrators' group
// S-1-5-32-544 means effective uid 0 or membership of "sudo", "wheel" or
// "admin"; any other SID is no member.
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember);
PSID FreeSid(PSID sid);

// ---- Top-level windows (X11, when a display can be opened) ----
typedef intptr_t LPARAM;
typedef BOOL (*WNDENUMPROC)(HWND window, LPARAM param);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
// The window's title, cut to maxCount - 1; returns its length.
int GetWindowTextW(HWND window, LPWSTR text, int maxCount);
