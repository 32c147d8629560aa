// Lookups in the program's resources.
#include "afx/resources.h"

namespace afx {

// If an id occurs twice, the first entry wins.
const DialogTemplate* FindDialogTemplate(UINT id) {
    for (const DialogTemplate* t : ModuleResources().dialogs)
        if (t->id == id) return t;
    return nullptr;
}

// Hands out the table's own pointer, not a copy, so the caller must not free it.
const char* FindString(UINT id) {
    for (const StringResource& s : ModuleResources().strings)
        if (s.id == id) return s.text;
    return nullptr;
}

// LoadIconA turns this null into a failed load.
const IconResource* FindIcon(UINT id) {
    for (const IconResource* icon : ModuleResources().icons)
        if (icon->id == id) return icon;
    return nullptr;
}

}  // namespace afx
