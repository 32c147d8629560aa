// What the unload hook does after the library's process-detach handling.
#pragma once

namespace win32::detail {

// Joins every thread CreateThread started, then empties the handle table and
// the other process-wide state, so nothing of ours runs or stays on the heap
// once the library is unmapped.
void finishUnload();

}  // namespace win32::detail
