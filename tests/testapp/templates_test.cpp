// The three dialog templates, the string table, the version block and the
// icon against the tables the program is specified by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx/resources.h"
#include "afxwin.h"
#include "dialogs.h"
#include "icon_data.h"
#include "resource.h"
#include "version_info.h"

namespace {

// Checks dialog templates, strings, version data and icon bytes against expected values written
// out by hand. Each dialog test builds a vector of these rows in template order, adds a Header and
// passes both to ExpectTemplate, which pairs rows and controls by position, so a control that
// moves in the order fails even if nothing else changed. The resource tests read their tables
// directly and share no state with the dialog tests. An id of -1 marks a control without an id of
// its own, such as a label or a group box.
struct Row {
    int id;
    const char* cls;
    DWORD style;  // without WS_CHILD | WS_VISIBLE, which every control has
    int x, y, cx, cy;
    std::string text;
};

// Style sets shared by several rows. BS_PUSHBUTTON and SS_LEFT are 0 in Win32, so they document
// the kind of control and add no bits to the comparison.
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT | SS_CENTERIMAGE | WS_GROUP;

// The dialog's own fields. A plain template (extended false) has no weight, italic or charset of
// its own, so those rows expect 0 there; the extended main dialog expects DEFAULT_CHARSET.
struct Header {
    bool extended;
    DWORD style;
    DWORD exStyle;
    int x, y, cx, cy;
    std::string caption, face;
    int points, weight, italic, charset;
};

void ExpectTemplate(const afx::DialogTemplate& t, const Header& h, const std::vector<Row>& rows) {
    EXPECT_EQ(t.extended, h.extended);
    EXPECT_EQ(t.style, h.style);
    EXPECT_EQ(t.exStyle, h.exStyle);
    // Compared as one vector, so a mismatch prints all four numbers together.
    EXPECT_EQ(std::vector<int>({t.x, t.y, t.cx, t.cy}), std::vector<int>({h.x, h.y, h.cx, h.cy}));
    EXPECT_EQ(t.caption, h.caption);
    EXPECT_EQ(t.fontFace, h.face);
    EXPECT_EQ(t.pointSize, h.points);
    EXPECT_EQ(t.weight, h.weight);
    EXPECT_EQ(t.italic, h.italic);
    EXPECT_EQ(t.charset, h.charset);
    // The loop below indexes both lists by i, so their sizes must agree first. A failure here
    // returns from this helper only; the calling test goes on with its remaining checks.
    ASSERT_EQ(t.items.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Counts from 1, so "control 1" in a failure message is rows[0].
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const afx::DialogItem& item = t.items[i];
        const Row& row = rows[i];
        EXPECT_EQ(item.id, row.id);
        EXPECT_STREQ(item.windowClass, row.cls);
        // The whole style word must match: an extra bit in the template fails just as a missing
        // one does.
        EXPECT_EQ(item.style, WS_CHILD | WS_VISIBLE | row.style);
        EXPECT_EQ(item.exStyle, 0u);
        EXPECT_EQ(std::vector<int>({item.x, item.y, item.cx, item.cy}),
                  std::vector<int>({row.x, row.y, row.cx, row.cy}));
        EXPECT_EQ(item.text, row.text);
    }
}

TEST(Templates, AboutBox) {
    const std::vector<Row> rows = {
        {-1, "Static", SS_ICON, 11, 17, 20, 20, ""},
        {-1, "Static", SS_LEFT | SS_NOPREFIX | WS_GROUP, 40, 10, 119, 8, "QMUsbTest 버전 1.0"},
        {-1, "Static", SS_LEFT | WS_GROUP, 40, 25, 119, 8, res::kCopyright},
        {IDOK, "Button", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 178, 7, 50, 14, "확인"},
    };
    ExpectTemplate(res::kAboutBox,
                   {false, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 0, 0,
                    235, 55, "QMUsbTest 정보", "굴림", 9, 0, 0, 0},
                   rows);
    // Row has no field for an icon control's image, so it is checked apart from the table.
    EXPECT_EQ(res::kAboutBox.items[0].imageId, IDR_MAINFRAME);
    EXPECT_EQ(res::kAboutBox.id, IDD_ABOUTBOX);
    EXPECT_FALSE(std::string(res::kCopyright).empty());
}

TEST(Templates, MainDialog) {
    std::vector<Row> rows = {
        {1051, "Button", kPush, 269, 15, 68, 13, "Start AutoRun ?"},
        {1004, "Edit", kEdit, 269, 32, 34, 13, ""},
        {1002, "Button", kPush, 307, 31, 30, 14, "Write"},
        {1005, "Edit", kEdit | ES_READONLY, 269, 49, 34, 13, ""},
        {1048, "Button", kPush, 307, 49, 30, 14, "Read"},
        {1008, "Edit", kEdit, 56, 106, 37, 14, ""},
        {1003, "Button", kPush, 98, 106, 47, 14, "Write"},
        {1001, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 180, 106, 49, 14, "IntrEnable"},
        {1007, "Button", kPush, 231, 106, 47, 14, "Wait Intr"},
    };
    // Output boxes toggle themselves when clicked (BS_AUTOCHECKBOX), while the input boxes below
    // use BS_CHECKBOX, whose mark changes only when the program sets it. Both rows step 13 units:
    // bit 15 has id 1115 or 1215 and x = 56 + 13 * 15 = 251.
    for (int n = 0; n < 16; ++n)
        rows.push_back(
            {1100 + n, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 56 + 13 * n, 32, 8, 12, ""});
    for (int n = 0; n < 16; ++n)
        rows.push_back({1200 + n, "Button", BS_CHECKBOX | WS_TABSTOP, 56 + 13 * n, 49, 8, 12, ""});
    rows.push_back({IDOK, "Button", BS_DEFPUSHBUTTON | WS_TABSTOP, 297, 114, 47, 14, "Exit"});
    rows.push_back({-1, "Button", BS_GROUPBOX, 7, 7, 337, 72, "Port Control"});
    rows.push_back({-1, "Static", kLabel, 15, 32, 32, 10, "OUTPUT"});
    rows.push_back({-1, "Static", kLabel, 15, 49, 32, 10, "INPUT"});
    rows.push_back({-1, "Button", BS_GROUPBOX, 7, 90, 282, 38, "Interrupt Control"});
    rows.push_back({-1, "Static", kLabel, 15, 106, 36, 14, "Intr Mask"});
    // Bit numbers above the check boxes, on the same 13-unit step: each label is 10 wide and
    // starts 2 units left of its 8-wide box.
    for (int n = 0; n < 16; ++n)
        rows.push_back({-1, "Static", SS_CENTER | SS_CENTERIMAGE | WS_GROUP, 54 + 13 * n, 19, 10, 9,
                        std::to_string(n)});
    rows.push_back({1049, "Button", kPush, 297, 94, 47, 14, "Board Info"});
    // Guards the expected table itself, before it is compared: 9 + 16 + 16 + 6 + 16 + 1 = 64.
    ASSERT_EQ(rows.size(), 64u);
    ExpectTemplate(
        res::kMainDialog,
        {true, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
         WS_EX_APPWINDOW, 0, 0, 351, 136, "Quillmar-Usb Test", "굴림", 9, 0, 0, DEFAULT_CHARSET},
        rows);
    EXPECT_EQ(res::kMainDialog.id, IDD_MAIN_DIALOG);
    // Already implied by the exact style match; stated separately to keep the rule visible that
    // the window has a fixed size and no minimize or maximize button.
    EXPECT_EQ(res::kMainDialog.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
}

TEST(Templates, ConfigDialog) {
    std::vector<Row> rows;
    // Only the first radio button carries WS_GROUP, so all eight form one group and checking one
    // clears the others. Each starts disabled in the template. The last sits at y = 7 + 15 * 7 =
    // 112 and ends at 126, above the buttons at 130.
    for (int k = 0; k < 8; ++k)
        rows.push_back({1074 + k, "Button",
                        BS_AUTORADIOBUTTON | WS_DISABLED | (k == 0 ? WS_GROUP : 0u), 7, 7 + 15 * k,
                        63, 14, "Quillmar-Usb " + std::to_string(k)});
    rows.push_back({IDOK, "Button", BS_DEFPUSHBUTTON | WS_TABSTOP, 7, 130, 42, 14, "확인"});
    rows.push_back({IDCANCEL, "Button", BS_PUSHBUTTON | WS_TABSTOP, 59, 130, 42, 14, "취소"});
    // The read-only fields come after both buttons in the template, though each shares the y of
    // its radio button.
    for (int k = 0; k < 8; ++k)
        rows.push_back({1066 + k, "Edit", ES_LEFT | ES_READONLY | WS_BORDER | WS_TABSTOP, 77,
                        7 + 15 * k, 24, 14, ""});
    ExpectTemplate(res::kConfigDialog,
                   {false, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 0, 0,
                    108, 151, "Config Dialog", "System", 10, 0, 0, 0},
                   rows);
    EXPECT_EQ(res::kConfigDialog.id, IDD_CONFIG_DIALOG);
}

TEST(Resources, StringTableHoldsOnlyTheAboutItem) {
    const afx::ResourceSet& set = afx::ModuleResources();
    EXPECT_EQ(set.language, 0x0412);
    ASSERT_EQ(set.strings.size(), 1u);
    EXPECT_EQ(set.strings[0].id, 101u);
    EXPECT_STREQ(set.strings[0].text, "QMUsbTest 정보(&A)...");
    EXPECT_EQ(set.dialogs.size(), 3u);
    EXPECT_NE(afx::FindIcon(IDR_MAINFRAME), nullptr);
}

TEST(Resources, VersionBlock) {
    const res::VersionInfo& v = res::kVersionInfo;
    // Builds a vector from the four array elements, so the parts are compared by value.
    EXPECT_EQ(std::vector<int>(v.fixed.fileVersion, v.fixed.fileVersion + 4),
              std::vector<int>({1, 0, 0, 1}));
    EXPECT_EQ(std::vector<int>(v.fixed.productVersion, v.fixed.productVersion + 4),
              std::vector<int>({1, 0, 0, 1}));
    EXPECT_EQ(v.fixed.flagsMask, 0x3Fu);
    EXPECT_EQ(v.fixed.flags, 0u);
    EXPECT_EQ(v.fixed.fileOs, 4u);
    EXPECT_EQ(v.fixed.fileType, 1u);
    EXPECT_EQ(v.fixed.fileSubtype, 0u);
    EXPECT_EQ(v.fixed.fileDate, 0u);
    // The key is language then code page in hex: 0412 is the language and 04B0 is 1200, the same
    // pair as the two translation fields checked at the end.
    EXPECT_STREQ(v.stringTable, "041204B0");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CompanyName", ""},
        {"FileDescription", "QMUsbTest MFC 응용 프로그램"},
        {"FileVersion", "1, 0, 0, 1"},
        {"InternalName", "QMUsbTest"},
        {"LegalCopyright", res::kCopyright},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "QMUsbTest.EXE"},
        {"ProductName", "QMUsbTest 응용 프로그램"},
        {"ProductVersion", "1, 0, 0, 1"},
    };
    // Copied into std::string pairs so that text is compared, not pointers; order and number of
    // entries count too.
    std::vector<std::pair<std::string, std::string>> actual;
    for (const auto& [key, value] : v.strings) actual.emplace_back(key, value);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(v.translationLanguage, 0x0412);
    EXPECT_EQ(v.translationCodePage, 1200);
}

// The icon group: 32 x 32 then 16 x 16, each 16 colours in one plane of 4 bits.
TEST(Resources, IconHasTheTwoSixteenColourImages) {
    const unsigned char* f = res::kIconFile;
    // Reads a 16-bit little-endian value, the byte order of icon files, whatever the host's own
    // order.
    auto word = [&](size_t at) { return f[at] | (f[at + 1] << 8); };
    // A 6-byte header and two 16-byte directory entries must be present before their bytes are
    // read.
    ASSERT_GE(res::kIconFileSize, 6u + 32u);
    EXPECT_EQ(word(0), 0);
    EXPECT_EQ(word(2), 1);  // icon
    ASSERT_EQ(word(4), 2);
    const int sizes[] = {32, 16};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        // The second entry starts at 6 + 16 = 22.
        const size_t entry = 6 + 16 * static_cast<size_t>(i);
        EXPECT_EQ(f[entry], sizes[i]);
        EXPECT_EQ(f[entry + 1], sizes[i]);
        EXPECT_EQ(f[entry + 2], 16);    // colours
        EXPECT_EQ(word(entry + 4), 1);  // planes
        EXPECT_EQ(word(entry + 6), 4);  // bits per pixel
        // The image's 32-bit file offset, joined from two 16-bit halves; the casts come first so
        // the shift is done in size_t, not int.
        const size_t offset =
            static_cast<size_t>(word(entry + 12)) | (static_cast<size_t>(word(entry + 14)) << 16);
        // Keeps the 40-byte bitmap header within the file before its fields are read.
        ASSERT_LT(offset + 40, res::kIconFileSize);
        EXPECT_EQ(word(offset + 4), sizes[i]);      // bitmap width
        // An icon's bitmap header counts the colour rows and the mask rows together, so the 32 x
        // 32 image records 64.
        EXPECT_EQ(word(offset + 8), sizes[i] * 2);  // height with the mask
        EXPECT_EQ(word(offset + 14), 4);            // bits per pixel
    }
}

}  // namespace
