// The bytes of QMUsbTest.ico, embedded at build time.
#pragma once

#include <cstddef>

namespace res {

extern const unsigned char kIconFile[];
extern const size_t kIconFileSize;

}  // namespace res
