#pragma once
// How a stand-in device program takes the signals that end it (SIGTERM,
// SIGINT): one thread waits for them, every other thread keeps them blocked,
// so none ends the program under a thread that is mid-work.
#include <signal.h>

namespace tolvane::standin {

// Blocks the ending signals on the calling thread, and so on every thread it
// starts from here on, and ignores SIGPIPE, so a peer that goes mid-write
// ends only that write. Call it before the first thread starts; the set is
// what sigwait (or sigtimedwait) waits on.
sigset_t holdEndingSignals();

}  // namespace tolvane::standin
