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

/* Our own request, beside the driver's three: a connection claims its board
 * to drive it, with a lease. QuillmarUsb never sends it. */
#define EZUSB_IOCTL_CLAIM EZUSB_CTL_CODE(0x8F0u, EZUSB_METHOD_BUFFERED)

#define EZUSB_TRANSFER_METHOD(code) ((code)&3u)

/* Input records. Bulk read and bulk write: the pipe number, 32-bit
 * little-endian. Get string descriptor: the descriptor index, a 0 byte, and
 * the language id, 16-bit little-endian. */
#define EZUSB_PIPE_RECORD_SIZE 4u
#define EZUSB_STRING_REQUEST_INDEX 0u
#define EZUSB_STRING_REQUEST_RESERVED 1u
#define EZUSB_STRING_REQUEST_LANGUAGE 2u
#define EZUSB_STRING_REQUEST_SIZE 4u

/* Claim request input record. Integers little-endian; times in ms. */
#define EZUSB_CLAIM_FLAGS 0u        /* 32-bit: EZUSB_CLAIM_ASK, EZUSB_CLAIM_RELEASE */
#define EZUSB_CLAIM_LEASE_MS 4u     /* the holder lets go after this long without a request */
#define EZUSB_CLAIM_KEEP_MS 8u      /* the word stays this long after the holder closes */
#define EZUSB_CLAIM_SAFE_OUTPUT 12u /* 16-bit: the output word written when the claim ends */
#define EZUSB_CLAIM_SAFE_ENABLE 14u /* 16-bit: the output-enable word written with it */
#define EZUSB_CLAIM_WAIT_MS 16u     /* how long the server may hold the answer for a held board */
#define EZUSB_CLAIM_REQUEST_SIZE 20u

#define EZUSB_CLAIM_ASK 1u     /* only tell who holds the board; claims nothing */
#define EZUSB_CLAIM_RELEASE 2u /* the holder lets go, writing nothing */
#define EZUSB_CLAIM_LEASE_MIN_MS 2u
#define EZUSB_CLAIM_TIME_MAX_MS 86400000u /* a day: the most for a lease or a keep time */
#define EZUSB_CLAIM_WAIT_MAX_MS 1000u     /* well inside the client's answer limit */

/* Claim answer record: the output of a successful claim request, whatever
 * became of the claim. A request that breaks the rules above fails (87). */
#define EZUSB_CLAIM_ANSWER_STATE 0u     /* 32-bit: one of EZUSB_CLAIM_STATE_* */
#define EZUSB_CLAIM_ANSWER_PID 4u       /* the holder's process, 0 when none or unknown */
#define EZUSB_CLAIM_ANSWER_UID 8u       /* the holder's user */
#define EZUSB_CLAIM_ANSWER_LEASE_MS 12u /* the holder's lease time */
#define EZUSB_CLAIM_ANSWER_LEFT_MS 16u  /* until its lease (or keep time) runs out */
#define EZUSB_CLAIM_ANSWER_WAITING 20u  /* claimers waiting for the board */
#define EZUSB_CLAIM_ANSWER_HOLDER 24u   /* who holds it, UTF-8, NUL-padded */
#define EZUSB_CLAIM_HOLDER_SIZE 128u
#define EZUSB_CLAIM_ANSWER_SIZE 152u

#define EZUSB_CLAIM_STATE_GRANTED 0u /* this connection holds the board */
#define EZUSB_CLAIM_STATE_HELD 1u    /* another driver holds it, or claimers wait before */
#define EZUSB_CLAIM_STATE_FREE 2u    /* nobody holds it (an ask, a release) */
#define EZUSB_CLAIM_STATE_LAPSED 3u  /* this connection's claim was dropped; the text says why */

/* The error of a write from a connection whose claim was dropped. */
#define EZUSB_ERROR_CLAIM_LAPSED 170u /* ERROR_BUSY */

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
static_assert(EZUSB_IOCTL_CLAIM == 0x2223C0u, "claim code");
static_assert(EZUSB_CLAIM_SAFE_ENABLE + 2 == EZUSB_CLAIM_WAIT_MS, "safe words are 16-bit");
static_assert(EZUSB_CLAIM_WAIT_MS + 4 == EZUSB_CLAIM_REQUEST_SIZE, "claim request size");
static_assert(EZUSB_CLAIM_ANSWER_HOLDER + EZUSB_CLAIM_HOLDER_SIZE == EZUSB_CLAIM_ANSWER_SIZE,
              "claim answer size");
#endif

#endif /* EZUSB_IOCTL_H */
