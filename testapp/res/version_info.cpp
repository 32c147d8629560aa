/*
 * Supplies the version block's numbers and strings as constant data.
 */
#include "version_info.h"

#include "dialogs.h"

namespace res {

// The digits 041204B0 are 0x0412 and 0x04B0, which is 1200: the same pair as the last two fields,
// so change them together.
const VersionInfo kVersionInfo = {
    {{1, 0, 0, 1}, {1, 0, 0, 1}, 0x3F, 0, 4, 1, 0, 0},
    "041204B0",
    {
        {"CompanyName", ""},
        {"FileDescription", "QMUsbTest MFC 응용 프로그램"},
        {"FileVersion", "1, 0, 0, 1"},
        {"InternalName", "QMUsbTest"},
        {"LegalCopyright", kCopyright},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "QMUsbTest.EXE"},
        {"ProductName", "QMUsbTest 응용 프로그램"},
        {"ProductVersion", "1, 0, 0, 1"},
    },
    0x0412,
    1200,
};

}  // namespace res
