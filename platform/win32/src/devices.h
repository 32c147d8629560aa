#pragma once

namespace win32::detail {

// Unload: drops the record of the last open.
void clearOpenRecord();

}  // namespace win32::detail
