// fork() without exec: the child gets a copy of the handle table and thread
// registry, but none of the threads, and the connections it names are the
// parent's. The load hook installs these around every fork (pthread_atfork).
#pragma once

namespace win32::detail {

// In the parent, before the fork: holds the process-wide tables, so the
// child gets them whole and not halfway through a change.
void prepareFork();
// In the parent, after the fork: lets go of them.
void parentAfterFork();
// In the child, its only thread, after the fork: lets go of them and
// forgets every handle and thread of the parent, so no call of the child
// reaches the parent's connections and its unload joins no thread of the
// parent.
void childAfterFork();

}  // namespace win32::detail
