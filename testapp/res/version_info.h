// The version block (resource 1), as data.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace res {

struct FixedFileInfo {
    uint16_t fileVersion[4];
    uint16_t productVersion[4];
    uint32_t flagsMask;
    uint32_t flags;
    uint32_t fileOs;    // 4: 32-bit Windows
    uint32_t fileType;  // 1: application
    uint32_t fileSubtype;
    uint64_t fileDate;  // 0: none
};

struct VersionInfo {
    FixedFileInfo fixed;
    const char* stringTable;  // language and code page, as hexadecimal digits
    std::vector<std::pair<const char*, const char*>> strings;  // key, value, in order
    uint16_t translationLanguage;
    uint16_t translationCodePage;
};

extern const VersionInfo kVersionInfo;

}  // namespace res
