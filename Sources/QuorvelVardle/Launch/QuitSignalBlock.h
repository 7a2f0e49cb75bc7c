#pragma once
// The quit signals (Platform/QuitSignalSet.h: SIGTERM, SIGINT, SIGHUP) from
// the program's first instruction: blocked at once in the main thread, so
// that every thread made afterwards keeps them blocked too, and, for the
// desktop program, read by a watcher thread of their own from then on. Until
// the program's event loop runs and takes them over, one that comes ends the
// process at once with status 0, whatever the start is waiting for (a display
// that does not answer, the toolkit's own connection, the running instance);
// afterwards each is handed to the main thread, where the program's handler
// quits normally. Child programs are started with nothing blocked.

#include <functional>

namespace QuorvelVardle::QuitSignalBlock {

// Blocks the quit signals in the calling thread.
void block();
// Unblocks them in the calling thread; one that waits is delivered now.
void unblock();

// Starts the watcher thread; called once by the main thread, after block().
void watch();
// What runs on the watcher thread just before a quit signal ends the start
// (replacing what was set before): quick, and safe beside whatever the main
// thread does meanwhile, such as removing a file of this process.
void beforeEarlyQuit(std::function<void()> cleanUp);
// The event loop runs with the program's handler installed: the signals go
// to the calling (main) thread from now on, and are unblocked there.
void handOver();

} // namespace QuorvelVardle::QuitSignalBlock
