/* Win32 kernel services used by the board library, over POSIX.
 *
 * Only what the library calls, with the Win32 names, types and values, so the
 * library's sources build unchanged against the real <windows.h>. Device
 * handles reach boards through the EZ-USB driver stand-in; handle values are
 * never reused within a process, so a stale handle fails instead of reaching
 * another device. */
#ifndef QM_PLATFORM_WIN32_WINDOWS_H
#define QM_PLATFORM_WIN32_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI
#define APIENTRY
#define CALLBACK

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef HANDLE HINSTANCE;
typedef HINSTANCE HMODULE;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef size_t SIZE_T;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_GEN_FAILURE 31u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_DEVICE_NOT_CONNECTED 1167u

/* Opens "\\.\EzUsb-<n>" (the only device names there are). No board at that
 * number: INVALID_HANDLE_VALUE with last error 2. */
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);

/* Synchronous request to a device; overlapped must be null. Writes only the
 * bytes the device returned into outBuffer and nothing on failure. */
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inSize,
                            LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped);

/* Closes a device or thread handle. FALSE, last error 6, for any other value. */
BOOL WINAPI CloseHandle(HANDLE object);

/* Pauses the calling thread at least `milliseconds`. */
void WINAPI Sleep(DWORD milliseconds);

/* Starts a thread at once; creationFlags must be 0. Null on failure. */
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                           LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId);

/* Waits for a thread handle to end: WAIT_OBJECT_0, WAIT_TIMEOUT or
 * WAIT_FAILED. */
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);

/* The value a thread's start routine returned, or STILL_ACTIVE while it
 * runs. FALSE, last error 6, for a handle that names no thread. */
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);

/* Formats like sprintf into a buffer of at most 1024 bytes; returns the
 * characters written, without the NUL. */
int wsprintfA(LPSTR buffer, LPCSTR format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* QM_PLATFORM_WIN32_WINDOWS_H */
