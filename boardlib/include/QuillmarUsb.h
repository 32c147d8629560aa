/* QuillmarUsb: access library for the Quillmar-Usb digital I/O board.
 *
 * Eight board slots, indexes 0 to 7. Every port call performs one request to
 * the board and then pauses 5 ms. Results are plain integers; no error codes.
 */
#ifndef QUILLMARUSB_H
#define QUILLMARUSB_H

#if defined(_WIN32)
#define QMUSB_STDCALL __stdcall
#define QMUSB_CDECL __cdecl
#define QMUSB_API
#elif defined(QUILLMARUSB_BUILDING)
#define QMUSB_STDCALL
#define QMUSB_CDECL
#define QMUSB_API __attribute__((visibility("default")))
#else
#define QMUSB_STDCALL
#define QMUSB_CDECL
#define QMUSB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Table and slots. */
QMUSB_API void QMUSB_CDECL QuillmarUsb_Initiate(void);
QMUSB_API int QMUSB_CDECL QuillmarUsb_OpenDevice(int board);

/* Discovery, open and close. */
QMUSB_API int QMUSB_STDCALL QuillmarUsb_Find(void);
QMUSB_API int QMUSB_STDCALL QuillmarUsb_Open(int board);
QMUSB_API int QMUSB_STDCALL QuillmarUsb_Close(int board);
QMUSB_API int QMUSB_STDCALL QuillmarUsb_CloseAll(void);

/* Port access. */
QMUSB_API unsigned char QMUSB_STDCALL QuillmarUsb_ReadInfo(int board);
QMUSB_API unsigned short QMUSB_STDCALL QuillmarUsb_ReadInput(int board);
QMUSB_API unsigned short QMUSB_STDCALL QuillmarUsb_ReadOutput(int board);
QMUSB_API unsigned short QMUSB_STDCALL QuillmarUsb_ReadOutputEnable(int board);
QMUSB_API void QMUSB_STDCALL QuillmarUsb_WriteOutput(int board, unsigned short output);
QMUSB_API void QMUSB_STDCALL QuillmarUsb_WriteOutputEnable(int board, unsigned short enable);

/* Input interrupt emulation. A time-out of 0 waits without limit; 0xFFFF means
 * the wait saw nothing (time-out, or no poll thread could be started). */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_ClearIntrStatus(int board);
QMUSB_API void QMUSB_STDCALL QuillmarUsb_WriteIntrEnable(int board, int enable);
QMUSB_API void QMUSB_STDCALL QuillmarUsb_WriteIntrMask(int board, unsigned short mask);
QMUSB_API unsigned short QMUSB_STDCALL QuillmarUsb_WaitForIntr(int board, unsigned int timeoutMs);

/* USB string descriptors as 8-bit text. The buffer must hold at least 33
 * bytes; on any failure it is left exactly as it was. */
QMUSB_API void QMUSB_STDCALL QuillmarUsb_GetVendor(int board, char* text);
QMUSB_API void QMUSB_STDCALL QuillmarUsb_GetDevice(int board, char* text);
QMUSB_API void QMUSB_STDCALL QuillmarUsb_GetVersion(int board, char* text);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMARUSB_H */
