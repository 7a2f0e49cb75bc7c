#pragma once
// The quit signals (Platform/QuitSignalSet.h: SIGTERM, SIGINT, SIGHUP) from
// the program's first instruction: blocked at once in the main thread, so
// that every thread made afterwards keeps them blocked too, and, for the
// desktop program, read by a watcher thread of their own from then on. Until
// the program's event loop runs and takes them over, one that comes ends the
// process at once with status 0, whatever the start is waiting for (a display
// that does not answer, the toolkit's own connection, the running instance);
// afterwards the watcher runs the program's handler for each (the signals
// stay blocked in every other thread, so none is taken by a thread that is
// held), and the handler quits normally on the main thread. A quit the main thread does not finish in time (it waits
// on a display that stopped answering, or the loop is held) is ended by the
// watcher as the early quit ends the start: quitBound after the first signal,
// or, once the normal quit's last steps have begun (quitting()),
// lastStepsBound after that, whichever is later. Child programs are started
// with nothing blocked.

#include <chrono>
#include <functional>

namespace QuorvelVardle::QuitSignalBlock {

// How long the event loop has to take a quit signal and end the program. A
// loop that runs takes it within one turn (milliseconds, a few hundred on a
// loaded machine); a main thread that waits longer waits on something that
// may never answer.
inline constexpr std::chrono::milliseconds quitBound{2000};
// How long the normal quit's last steps have once they began: the records it
// writes (each replaced in one step) and the instance let go. With quitBound
// the longest a quit signal waits is 4 s.
inline constexpr std::chrono::milliseconds lastStepsBound{2000};

// Blocks the quit signals in the calling thread.
void block();
// Unblocks them in the calling thread; one that waits is delivered now.
void unblock();

// Starts the watcher thread; called once, after block().
void watch();
// The watcher's state, for a module loaded later that links its own copy of
// this code: the program hands it over and the module joins it before it
// calls anything here, so that both copies act on the one watcher.
void* shared();
void join(void* state);
// What runs on the watcher thread just before it ends the process for a quit
// signal (early, or because the quit did not end in time), replacing what was
// set before: quick, and safe beside whatever the main thread does
// meanwhile, such as removing a file of this process. nullptr once the
// program lets go of what it would remove.
void beforeEarlyQuit(std::function<void()> cleanUp);
// The event loop runs with the program's handler installed: the watcher runs
// that handler for each signal from now on.
void handOver();
// The normal quit has begun its last steps (the event loop has ended).
void quitting();

} // namespace QuorvelVardle::QuitSignalBlock
