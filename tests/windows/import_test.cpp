// Linked at load time through the import library, as the test program is:
// every import slot must hold the export of the same name.
#include <gtest/gtest.h>
#include <windows.h>

#include "QuillmarUsb.h"
#include "export_names.h"

// The import address table entries the import library defines, named by the
// symbol a caller's compiler references: on 32 bits the C symbol, which is
// the decorated name for stdcall and the underscored one for cdecl; on 64
// bits the plain name.
#define QM_IMPORT_SLOT(var, symbol) extern "C" const void* const var __asm__("__imp_" symbol)
#ifdef _WIN64
// QM_CDECL_SYMBOL gives the name the linker knows a cdecl function by. GetProcAddress takes
// QM_CDECL_EXPORT's name instead, which is plain on both targets.
#define QM_CDECL_SYMBOL(name) #name
#else
// The two names differ here: the slot of QuillmarUsb_Initiate is __imp__QuillmarUsb_Initiate,
// while its export is QuillmarUsb_Initiate.
#define QM_CDECL_SYMBOL(name) "_" #name
#endif
// Each variable is the import table entry itself, bound to it by its assembler name, so reading
// one yields the function address the loader stored there and calls nothing.
QM_IMPORT_SLOT(impInitiate, QM_CDECL_SYMBOL(QuillmarUsb_Initiate));
QM_IMPORT_SLOT(impOpenDevice, QM_CDECL_SYMBOL(QuillmarUsb_OpenDevice));
// For stdcall the decorated symbol and the exported name are the same text, so one macro serves
// both: on 32 bits this slot is __imp__QuillmarUsb_Find@0. The byte count is part of the name, at
// 4 for each argument, an unsigned short included.
QM_IMPORT_SLOT(impFind, QM_STDCALL_EXPORT(QuillmarUsb_Find, 0));
QM_IMPORT_SLOT(impOpen, QM_STDCALL_EXPORT(QuillmarUsb_Open, 4));
QM_IMPORT_SLOT(impClose, QM_STDCALL_EXPORT(QuillmarUsb_Close, 4));
QM_IMPORT_SLOT(impCloseAll, QM_STDCALL_EXPORT(QuillmarUsb_CloseAll, 0));
QM_IMPORT_SLOT(impReadInfo, QM_STDCALL_EXPORT(QuillmarUsb_ReadInfo, 4));
QM_IMPORT_SLOT(impReadInput, QM_STDCALL_EXPORT(QuillmarUsb_ReadInput, 4));
QM_IMPORT_SLOT(impReadOutput, QM_STDCALL_EXPORT(QuillmarUsb_ReadOutput, 4));
QM_IMPORT_SLOT(impReadOutputEnable, QM_STDCALL_EXPORT(QuillmarUsb_ReadOutputEnable, 4));
QM_IMPORT_SLOT(impWriteOutput, QM_STDCALL_EXPORT(QuillmarUsb_WriteOutput, 8));
QM_IMPORT_SLOT(impWriteOutputEnable, QM_STDCALL_EXPORT(QuillmarUsb_WriteOutputEnable, 8));
QM_IMPORT_SLOT(impClearIntrStatus, QM_STDCALL_EXPORT(QuillmarUsb_ClearIntrStatus, 4));
QM_IMPORT_SLOT(impWriteIntrEnable, QM_STDCALL_EXPORT(QuillmarUsb_WriteIntrEnable, 8));
QM_IMPORT_SLOT(impWriteIntrMask, QM_STDCALL_EXPORT(QuillmarUsb_WriteIntrMask, 8));
QM_IMPORT_SLOT(impWaitForIntr, QM_STDCALL_EXPORT(QuillmarUsb_WaitForIntr, 8));
QM_IMPORT_SLOT(impGetVendor, QM_STDCALL_EXPORT(QuillmarUsb_GetVendor, 8));
QM_IMPORT_SLOT(impGetDevice, QM_STDCALL_EXPORT(QuillmarUsb_GetDevice, 8));
QM_IMPORT_SLOT(impGetVersion, QM_STDCALL_EXPORT(QuillmarUsb_GetVersion, 8));

namespace {

// Pairs each slot with its export name, so that an import library binding a function to another
// export shows up as unequal addresses.
TEST(ImportLibrary, EveryImportSlotHoldsTheExportOfItsName) {
    const struct {
        const void* slot;
        const char* exportName;
    } imports[] = {
        {impInitiate, QM_CDECL_EXPORT(QuillmarUsb_Initiate)},
        {impOpenDevice, QM_CDECL_EXPORT(QuillmarUsb_OpenDevice)},
        {impFind, QM_STDCALL_EXPORT(QuillmarUsb_Find, 0)},
        {impOpen, QM_STDCALL_EXPORT(QuillmarUsb_Open, 4)},
        {impClose, QM_STDCALL_EXPORT(QuillmarUsb_Close, 4)},
        {impCloseAll, QM_STDCALL_EXPORT(QuillmarUsb_CloseAll, 0)},
        {impReadInfo, QM_STDCALL_EXPORT(QuillmarUsb_ReadInfo, 4)},
        {impReadInput, QM_STDCALL_EXPORT(QuillmarUsb_ReadInput, 4)},
        {impReadOutput, QM_STDCALL_EXPORT(QuillmarUsb_ReadOutput, 4)},
        {impReadOutputEnable, QM_STDCALL_EXPORT(QuillmarUsb_ReadOutputEnable, 4)},
        {impWriteOutput, QM_STDCALL_EXPORT(QuillmarUsb_WriteOutput, 8)},
        {impWriteOutputEnable, QM_STDCALL_EXPORT(QuillmarUsb_WriteOutputEnable, 8)},
        {impClearIntrStatus, QM_STDCALL_EXPORT(QuillmarUsb_ClearIntrStatus, 4)},
        {impWriteIntrEnable, QM_STDCALL_EXPORT(QuillmarUsb_WriteIntrEnable, 8)},
        {impWriteIntrMask, QM_STDCALL_EXPORT(QuillmarUsb_WriteIntrMask, 8)},
        {impWaitForIntr, QM_STDCALL_EXPORT(QuillmarUsb_WaitForIntr, 8)},
        {impGetVendor, QM_STDCALL_EXPORT(QuillmarUsb_GetVendor, 8)},
        {impGetDevice, QM_STDCALL_EXPORT(QuillmarUsb_GetDevice, 8)},
        {impGetVersion, QM_STDCALL_EXPORT(QuillmarUsb_GetVersion, 8)},
    };
    // GetModuleHandleA finds a module already in the process without loading it or adding a
    // reference, so a non-null result needs no FreeLibrary.
    HMODULE dll = GetModuleHandleA("QuillmarUsb.dll");
    ASSERT_NE(dll, nullptr) << "the DLL was not loaded with the program";
    for (const auto& i : imports) {
        const void* exported = reinterpret_cast<const void*>(GetProcAddress(dll, i.exportName));
        // A name that does not resolve ends the test, since comparing a slot with null would tell
        // nothing; an unequal address below is reported and the loop goes on.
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
    // The interrupt enable was written as 0 above, so the wait is expected to give status 0 and
    // not the 0xFFFF that an armed wait returns on time-out.
    EXPECT_EQ(QuillmarUsb_WaitForIntr(0, 3000), 0);
    EXPECT_EQ(QuillmarUsb_Close(0), 0);
    EXPECT_EQ(QuillmarUsb_CloseAll(), 0);
}

}  // namespace
