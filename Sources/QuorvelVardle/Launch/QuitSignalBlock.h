#pragma once
// The quit signals (Platform/QuitSignalSet.h: SIGTERM, SIGINT, SIGHUP) from
// the program's first instruction: blocked at once, so that one sent while
// the program starts waits instead of taking the default action, and honoured (status 0) once
// the program's handler is installed and unblocks them. Threads made while
// they are blocked keep them blocked, so the signals always reach the main
// thread; child programs are started with nothing blocked.

namespace QuorvelVardle::QuitSignalBlock {

// Blocks the quit signals in the calling thread.
void block();
// Unblocks them in the calling thread; one that waits is delivered now.
void unblock();
// Whether a quit signal waits while blocked.
bool pending();

} // namespace QuorvelVardle::QuitSignalBlock
