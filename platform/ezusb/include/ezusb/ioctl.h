/* Request codes of the EZ-USB general purpose driver, in the Windows I/O
 * control layout: device type 0x22, any access, a function number and a
 * transfer method. Plain C so that the library can use it on every build. */
#ifndef EZUSB_IOCTL_H
#define EZUSB_IOCTL_H

#define EZUSB_DEVICE_TYPE 0x22u
#define EZUSB_METHOD_BUFFERED 0u
#define EZUSB_METHOD_IN_DIRECT 1u  /* caller's output buffer carries data to the device */
#define EZUSB_METHOD_OUT_DIRECT 2u /* caller's output buffer receives data */
#define EZUSB_ANY_ACCESS 0u

#define EZUSB_CTL_CODE(function, method) \
    ((EZUSB_DEVICE_TYPE << 16) | (EZUSB_ANY_ACCESS << 14) | ((function) << 2) | (method))

#define EZUSB_IOCTL_GET_STRING_DESCRIPTOR EZUSB_CTL_CODE(0x811u, EZUSB_METHOD_BUFFERED)
#define EZUSB_IOCTL_BULK_READ EZUSB_CTL_CODE(0x813u, EZUSB_METHOD_OUT_DIRECT)
#define EZUSB_IOCTL_BULK_WRITE EZUSB_CTL_CODE(0x814u, EZUSB_METHOD_IN_DIRECT)

#define EZUSB_TRANSFER_METHOD(code) ((code)&3u)

/* Input records. Bulk read and bulk write: the pipe number, 32-bit
 * little-endian. Get string descriptor: the descriptor index, a 0 byte, and
 * the language id, 16-bit little-endian. */
#define EZUSB_PIPE_RECORD_SIZE 4u
#define EZUSB_STRING_REQUEST_INDEX 0u
#define EZUSB_STRING_REQUEST_RESERVED 1u
#define EZUSB_STRING_REQUEST_LANGUAGE 2u
#define EZUSB_STRING_REQUEST_SIZE 4u

/* The driver's n-th device is EZUSB_DEVICE_STEM followed by n: its socket's
 * file name in the device directory, and after EZUSB_DEVICE_NAMESPACE its
 * Win32 device name. */
#define EZUSB_DEVICE_STEM "EzUsb-"
#define EZUSB_DEVICE_NAMESPACE "\\\\.\\"
#define EZUSB_DEVICE_NAME_FORMAT EZUSB_DEVICE_NAMESPACE EZUSB_DEVICE_STEM "%d"

#ifdef __cplusplus
static_assert(EZUSB_IOCTL_GET_STRING_DESCRIPTOR == 0x222044u, "get string descriptor code");
static_assert(EZUSB_IOCTL_BULK_READ == 0x22204Eu, "bulk read code");
static_assert(EZUSB_IOCTL_BULK_WRITE == 0x222051u, "bulk write code");
static_assert(EZUSB_STRING_REQUEST_LANGUAGE + 2 == EZUSB_STRING_REQUEST_SIZE,
              "string request size");
#endif

#endif /* EZUSB_IOCTL_H */
