// The subset of the Win32 API (kernel32, user32, gdi32) that the filter, the
// support library and hosts call, for POSIX systems. Declarations follow the
// documented Win32 signatures; every handle is a 32-bit value.
#ifndef W32_WINDOWS_H
#define W32_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define WINAPI __stdcall
#else
#define WINAPI
#endif
#define CALLBACK WINAPI
#define APIENTRY WINAPI

#if defined(W32_BUILDING_PLATFORM)
#define W32API __attribute__((visibility("default")))
#else
#define W32API
#endif

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef int INT;
typedef size_t SIZE_T;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;

// Handles are 32-bit values in every build; 0 is the null handle.
typedef uint32_t HANDLE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HWND;
typedef HANDLE HDC;
typedef HANDLE HENHMETAFILE;
typedef HANDLE HMETAFILE;
typedef HANDLE HGDIOBJ;
typedef int HFILE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif
#define HFILE_ERROR ((HFILE)-1)

// ---- kernel32: global and local memory blocks
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Every block, fixed or moveable, is a handle that GlobalLock turns into a
// pointer; a 0-byte block locks to a valid pointer and has size 0. Requests
// above 1 GiB fail. GlobalReAlloc keeps the handle but may move the memory,
// even while locked: earlier pointers are valid only until it is called.
// Invalid, freed or foreign handles fail the call (lock gives null, free
// answers the handle back).
W32API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
W32API HGLOBAL WINAPI GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
W32API LPVOID WINAPI GlobalLock(HGLOBAL block);
W32API BOOL WINAPI GlobalUnlock(HGLOBAL block);
W32API SIZE_T WINAPI GlobalSize(HGLOBAL block);
W32API HGLOBAL WINAPI GlobalFree(HGLOBAL block);
W32API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
W32API LPVOID WINAPI LocalLock(HLOCAL block);
W32API BOOL WINAPI LocalUnlock(HLOCAL block);
W32API SIZE_T WINAPI LocalSize(HLOCAL block);
W32API HLOCAL WINAPI LocalFree(HLOCAL block);

// ---- kernel32: private profiles (INI files)
W32API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                             LPSTR out, DWORD outSize, LPCSTR fileName);
W32API UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
W32API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

// ---- kernel32: files and modules
#define OFS_MAXPATHNAME 128
#define OF_READ 0x0000
#define OF_EXIST 0x4000
typedef struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT;
// OF_EXIST: tests for the file; on success szPathName holds the full path
// (truncated to the field) and the result is not HFILE_ERROR. A bare name is
// searched in the current directory, the module's directory and the Windows
// directory.
W32API HFILE WINAPI OpenFile(LPCSTR fileName, OFSTRUCT* info, UINT style);
W32API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR out, DWORD outSize);
W32API UINT WINAPI GetWindowsDirectoryA(LPSTR out, UINT outSize);

// ---- kernel32: threads
// A thread runs start(parameter); its handle is waited on (INFINITE only: the
// wait ends when the thread has returned) and closed with CloseHandle, which
// lets a thread still running go on alone. CreateThread answers 0 when no
// thread can be started. GetSystemInfo's processor count is the processors
// this process may run on.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_FAILED 0xFFFFFFFFu
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
W32API HANDLE WINAPI CreateThread(LPVOID attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                  LPVOID parameter, DWORD flags, DWORD* threadId);
W32API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
W32API BOOL WINAPI CloseHandle(HANDLE handle);
typedef struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    uintptr_t dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO;
W32API void WINAPI GetSystemInfo(SYSTEM_INFO* info);
// A span of time in 100-nanosecond units, split in two 32-bit halves.
typedef struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;
// The calling thread's own handle (a pseudo-handle, not to be closed).
W32API HANDLE WINAPI GetCurrentThread(void);
// The processor time a thread has used, in kernel and in user mode. Only the
// calling thread's pseudo-handle is supported: its creation and exit times
// are 0, kernel holds 0 and user the thread's whole processor time; FALSE for
// any other handle.
W32API BOOL WINAPI GetThreadTimes(HANDLE thread, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                                  FILETIME* user);

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// ---- user32
W32API int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR out, int outSize);
W32API HWND WINAPI GetActiveWindow(void);
// Supports %s %d %i %u %x %X %c %% with '-', '0', '#', width, precision and the
// 'l' (32-bit LONG) and 'h' prefixes; output is cut at 1023 characters plus the
// NUL, the 1024-byte buffer limit of Windows. Answers the length written.
W32API int wsprintfA(LPSTR out, LPCSTR format, ...);

// ---- gdi32
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define HORZRES 8
#define VERTRES 10
#define HORZSIZE 4
#define VERTSIZE 6
#define OBJ_METAFILE 9
#define OBJ_ENHMETAFILE 13
W32API HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const void* mode);
W32API int WINAPI GetDeviceCaps(HDC dc, int index);
W32API BOOL WINAPI DeleteDC(HDC dc);
W32API DWORD WINAPI GetObjectType(HGDIOBJ object);
W32API HENHMETAFILE WINAPI SetEnhMetaFileBits(UINT bytes, const BYTE* data);
W32API UINT WINAPI GetEnhMetaFileBits(HENHMETAFILE metafile, UINT bytes, LPBYTE out);
W32API BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE metafile);
W32API HMETAFILE WINAPI SetMetaFileBitsEx(UINT bytes, const BYTE* data);
W32API UINT WINAPI GetMetaFileBitsEx(HMETAFILE metafile, UINT bytes, LPVOID out);
W32API BOOL WINAPI DeleteMetaFile(HMETAFILE metafile);

#ifdef __cplusplus
}
#endif

#include "w32_module.h"

#endif
