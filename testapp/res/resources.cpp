// The program's resources, all in Korean (language 0x0412).
#include "afx/resources.h"

#include "dialogs.h"
#include "icon_data.h"
#include "resource.h"

namespace {

// Copies the embedded icon bytes into a vector that lives as long as the program.
const afx::IconResource kMainIcon = {
    IDR_MAINFRAME, std::vector<unsigned char>(res::kIconFile, res::kIconFile + res::kIconFileSize)};

}  // namespace

const afx::ResourceSet& afx::ModuleResources() {
    // Built on the first call, then shared; it points to the templates rather than copying them.
    static const ResourceSet resources = {
        0x0412,
        {&res::kAboutBox, &res::kMainDialog, &res::kConfigDialog},
        {{IDS_ABOUTBOX, "QMUsbTest 정보(&A)..."}},
        {&kMainIcon},
    };
    return resources;
}
