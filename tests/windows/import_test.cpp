// Linked at load time through the import library, as the test program is:
// every import slot must hold the export of the same name.
#include <gtest/gtest.h>
#include <windows.h>

#include "QuillmarUsb.h"

// The import address table entries the import library defines.
#define QM_IMPORT_SLOT(var, symbol) extern "C" const void* const var __asm__("__imp_" symbol)
QM_IMPORT_SLOT(impInitiate, "_QuillmarUsb_Initiate");
QM_IMPORT_SLOT(impOpenDevice, "_QuillmarUsb_OpenDevice");
QM_IMPORT_SLOT(impFind, "_QuillmarUsb_Find@0");
QM_IMPORT_SLOT(impOpen, "_QuillmarUsb_Open@4");
QM_IMPORT_SLOT(impClose, "_QuillmarUsb_Close@4");
QM_IMPORT_SLOT(impCloseAll, "_QuillmarUsb_CloseAll@0");
QM_IMPORT_SLOT(impReadInfo, "_QuillmarUsb_ReadInfo@4");
QM_IMPORT_SLOT(impReadInput, "_QuillmarUsb_ReadInput@4");
QM_IMPORT_SLOT(impReadOutput, "_QuillmarUsb_ReadOutput@4");
QM_IMPORT_SLOT(impReadOutputEnable, "_QuillmarUsb_ReadOutputEnable@4");
QM_IMPORT_SLOT(impWriteOutput, "_QuillmarUsb_WriteOutput@8");
QM_IMPORT_SLOT(impWriteOutputEnable, "_QuillmarUsb_WriteOutputEnable@8");
QM_IMPORT_SLOT(impClearIntrStatus, "_QuillmarUsb_ClearIntrStatus@4");
QM_IMPORT_SLOT(impWriteIntrEnable, "_QuillmarUsb_WriteIntrEnable@8");
QM_IMPORT_SLOT(impWriteIntrMask, "_QuillmarUsb_WriteIntrMask@8");
QM_IMPORT_SLOT(impWaitForIntr, "_QuillmarUsb_WaitForIntr@8");
QM_IMPORT_SLOT(impGetVendor, "_QuillmarUsb_GetVendor@8");
QM_IMPORT_SLOT(impGetDevice, "_QuillmarUsb_GetDevice@8");
QM_IMPORT_SLOT(impGetVersion, "_QuillmarUsb_GetVersion@8");

namespace {

TEST(ImportLibrary, EveryImportSlotHoldsTheExportOfItsName) {
    const struct {
        const void* slot;
        const char* exportName;
    } imports[] = {
        {impInitiate, "QuillmarUsb_Initiate"},
        {impOpenDevice, "QuillmarUsb_OpenDevice"},
        {impFind, "_QuillmarUsb_Find@0"},
        {impOpen, "_QuillmarUsb_Open@4"},
        {impClose, "_QuillmarUsb_Close@4"},
        {impCloseAll, "_QuillmarUsb_CloseAll@0"},
        {impReadInfo, "_QuillmarUsb_ReadInfo@4"},
        {impReadInput, "_QuillmarUsb_ReadInput@4"},
        {impReadOutput, "_QuillmarUsb_ReadOutput@4"},
        {impReadOutputEnable, "_QuillmarUsb_ReadOutputEnable@4"},
        {impWriteOutput, "_QuillmarUsb_WriteOutput@8"},
        {impWriteOutputEnable, "_QuillmarUsb_WriteOutputEnable@8"},
        {impClearIntrStatus, "_QuillmarUsb_ClearIntrStatus@4"},
        {impWriteIntrEnable, "_QuillmarUsb_WriteIntrEnable@8"},
        {impWriteIntrMask, "_QuillmarUsb_WriteIntrMask@8"},
        {impWaitForIntr, "_QuillmarUsb_WaitForIntr@8"},
        {impGetVendor, "_QuillmarUsb_GetVendor@8"},
        {impGetDevice, "_QuillmarUsb_GetDevice@8"},
        {impGetVersion, "_QuillmarUsb_GetVersion@8"},
    };
    HMODULE dll = GetModuleHandleA("QuillmarUsb.dll");
    ASSERT_NE(dll, nullptr) << "the DLL was not loaded with the program";
    for (const auto& i : imports) {
        const void* exported = reinterpret_cast<const void*>(GetProcAddress(dll, i.exportName));
        ASSERT_NE(exported, nullptr) << i.exportName;
        EXPECT_EQ(i.slot, exported) << i.exportName;
    }
}

// The test program's eleven calls, in the order it makes them, with no board.
TEST(ImportLibrary, TheTestProgramsCallsWorkWithNoBoard) {
    EXPECT_EQ(QuillmarUsb_Find(), 0);
    EXPECT_EQ(QuillmarUsb_Open(0), 0);
    QuillmarUsb_WriteOutput(0, 0);
    QuillmarUsb_WriteIntrEnable(0, 0);
    QuillmarUsb_WriteIntrMask(0, 0);
    EXPECT_EQ(QuillmarUsb_ReadInput(0), 0);
    EXPECT_EQ(QuillmarUsb_ReadInfo(0), 0);
    QuillmarUsb_ClearIntrStatus(0);
    EXPECT_EQ(QuillmarUsb_WaitForIntr(0, 3000), 0);
    EXPECT_EQ(QuillmarUsb_Close(0), 0);
    EXPECT_EQ(QuillmarUsb_CloseAll(), 0);
}

}  // namespace
