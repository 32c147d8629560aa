// The one thread that polls every watched board of the process: it wakes
// once for all boards whose polls fall due together, sends them, and takes
// their answers as they come, each board at its own pace and under its own
// answer limit.
#pragma once

namespace qmusb {

class Watch;

// Puts the watch on the poll thread, starting the thread for the first one.
// Its first poll comes a pace after the board's last request, lined up with
// the other boards' polls. 0, or QMUSB_ERR_SYSTEM with the message set.
int startPolling(Watch* watch);

// Takes the watch off the poll thread: a poll in flight is answered or
// expired first, and once this returns the thread no longer touches the
// watch. The thread ends with the last watch. Called with the board's
// watchMutex held, never its mutex.
void stopPolling(Watch* watch);

}  // namespace qmusb
