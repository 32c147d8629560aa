// The text form of a port word: four hexadecimal digits, read back with the
// C runtime's sscanf and "%04X".
#pragma once

#include <cstdio>

#include "afxwin.h"

// Up to four characters after leading blanks, with an optional sign and 0x
// prefix; a minus gives the value modulo 65536. Without a conversion `word`
// keeps its value.
inline void ParsePortWord(const CString& text, WORD& word) {
    unsigned int value = 0;  // the 32-bit temporary "%X" converts into
    if (sscanf(text, "%04X", &value) == 1) word = static_cast<WORD>(value & 0xFFFF);
}
