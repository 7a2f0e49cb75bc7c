#pragma once
// What Qt writes to standard error on the program's behalf. The user sees
// only the program's own lines: Qt's notes that say nothing to a user (an
// off-screen platform that cannot raise a window or pass size hints on, its
// look for a runtime folder when XDG_RUNTIME_DIR is unset or unusable) are
// dropped, everything else goes on to Qt's own handler. A platform that
// cannot start while the application object is made ends the program with
// the no-display line and status 1, not with Qt's abort.

namespace QuorvelVardle::QtMessages {

// Installs the handler; once per process, before the application object.
void install();

// Around the making of the application object: messages written meanwhile
// are held back, dropped when the platform fails, written when it started.
void beginStart();
void endStart();

} // namespace QuorvelVardle::QtMessages
