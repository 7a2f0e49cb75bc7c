#pragma once
// A model released by a test ends its refresh loop on later turns of the
// event loop: a cancelled pause ends through a queued call, and a pass ends
// when its background read comes back. The test programs let those turns come
// before the application goes, so no loop is left suspended at exit (where
// the leak checker would report its frames).

#include <QCoreApplication>
#include <QEvent>

#include "QuorvelVardle/App/WorkPools.h"

namespace AppTestSupport {

inline void letReleasedModelsFinish() {
    for (int round = 0; round < 10; ++round) {
        QuorvelVardle::WorkPools::utility().waitForDone(30'000);
        QuorvelVardle::WorkPools::engines().waitForDone(30'000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace AppTestSupport
