// The program's resources as data: dialog templates, strings and icons, as
// the class library finds them in the program file.
#pragma once

#include <vector>

#include "afx/win_types.h"

namespace afx {

// One control of a dialog template. Position and size are in dialog units.
struct DialogItem {
    const char* windowClass;  // "Button", "Edit" or "Static"
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    int id;            // -1: none
    const char* text;  // caption, UTF-8
    WORD imageId;      // SS_ICON: the icon resource shown; 0 otherwise
};

struct DialogTemplate {
    WORD id;
    bool extended;  // extended template (it carries weight, italic, charset)
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    const char* caption;
    const char* fontFace;
    WORD pointSize;
    WORD weight;
    BYTE italic;
    BYTE charset;
    std::vector<DialogItem> items;  // template order, which is the tab order
};

struct StringResource {
    UINT id;
    const char* text;
};

struct IconResource {
    WORD id;
    std::vector<unsigned char> file;  // the .ico file: an icon group with its images
};

struct ResourceSet {
    WORD language;
    std::vector<const DialogTemplate*> dialogs;
    std::vector<StringResource> strings;
    std::vector<const IconResource*> icons;
};

// Defined by the program: its resources.
const ResourceSet& ModuleResources();

const DialogTemplate* FindDialogTemplate(UINT id);
const char* FindString(UINT id);
const IconResource* FindIcon(UINT id);

}  // namespace afx
