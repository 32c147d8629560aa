// Device handles: CreateFileA and DeviceIoControl over the driver stand-in.
#include "devices.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "error_codes.h"
#include "ezusb/device_dir.h"
#include "handles.h"
#include "no_destroy.h"
#include "win32/testing.h"

namespace win32::detail {

namespace {

// What an OpenRecorder collects; off unless a test made one.
struct OpenLog {
    // Atomic, so CreateFileA can see that recording is off without taking the mutex, which guards
    // `last`.
    std::atomic<bool> on{false};
    std::mutex mutex;
    testing::OpenRecord last;
};

OpenLog& openLog() {
    static NoDestroy<OpenLog> instance;
    return instance.get();
}

}  // namespace

// Assigning an empty record may leave the old name's buffer allocated. The log is never destroyed,
// so shrink_to_fit asks for that memory back here.
void clearOpenRecord() {
    OpenLog& log = openLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.last = testing::OpenRecord{};
    log.last.name.shrink_to_fit();
}

}  // namespace win32::detail

namespace win32::testing {

// Empties the record before switching on, so last() shows empty fields until the first recorded
// call.
OpenRecorder::OpenRecorder() {
    detail::clearOpenRecord();
    detail::openLog().on.store(true);
}

OpenRecorder::~OpenRecorder() {
    detail::openLog().on.store(false);
    detail::clearOpenRecord();
}

OpenRecord OpenRecorder::last() const {
    detail::OpenLog& log = detail::openLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.last;
}

}  // namespace win32::testing

using namespace win32::detail;

extern "C" HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                     DWORD flagsAndAttributes, HANDLE templateFile) {
    // Recorded before the name is parsed, so opens that fail are seen too. A null name is stored
    // as "", since a std::string must not be built from a null pointer.
    if (OpenLog& log = openLog(); log.on.load()) {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.last = win32::testing::OpenRecord{fileName != nullptr ? fileName : "",
                                              desiredAccess,
                                              shareMode,
                                              creationDisposition,
                                              flagsAndAttributes,
                                              security == nullptr,
                                              templateFile == nullptr};
    }
    // The driver's devices are the only files there are.
    const std::optional<int> number = ezusb::parseDeviceName(fileName);
    // From here on only the number in the name counts: access, share mode, disposition and flags
    // are recorded above but do not affect the open.
    if (!number) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    ezusb::Result result;
    std::shared_ptr<ezusb::Connection> connection = ezusb::Connection::open(*number, &result);
    if (!connection) {
        SetLastError(openError(result));
        return INVALID_HANDLE_VALUE;
    }
    // The table entry takes over the connection. `thread` stays empty, which is how the thread
    // calls tell that this handle is not theirs.
    KernelObject object;
    object.device = std::move(connection);
    return addHandle(std::move(object));
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                       DWORD inSize, LPVOID outBuffer, DWORD outSize,
                                       LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    // Zeroed before any check, so every failure below reports 0 bytes; the real count is stored
    // only on success.
    if (bytesReturned != nullptr) *bytesReturned = 0;
    if (overlapped != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Our reference keeps the connection open for this request even when
    // another thread closes the handle meanwhile.
    KernelObject object = findHandle(device);
    // Covers a value that was never issued, a closed handle and a thread handle: none of them
    // yields a device, and all give error 6.
    if (!object.device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    uint32_t returned = 0;
    const ezusb::Result result =
        object.device->transact(ioControlCode, inBuffer, inSize, outBuffer, outSize, &returned);
    // The last error is set only on failure; a successful request leaves the thread's earlier
    // value in place. A request that timed out, for example, gives 121.
    if (!result.ok()) {
        SetLastError(requestError(result));
        return FALSE;
    }
    if (bytesReturned != nullptr) *bytesReturned = returned;
    return TRUE;
}
