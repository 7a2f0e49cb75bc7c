#include "QuorvelVardle/App/WorkPools.h"

namespace QuorvelVardle {
namespace {

QThreadPool* makePool(int threads, int expiryMilliseconds) {
    auto* pool = new QThreadPool();
    pool->setMaxThreadCount(threads);
    pool->setExpiryTimeout(expiryMilliseconds);
    return pool;
}

} // namespace

// The pools live for the whole process (never destroyed, so no work is
// waited for at exit).
QThreadPool& WorkPools::utility() {
    // Its threads stay once made. Every refresh pass runs here, and while
    // hidden the passes are a minute apart: threads that expired in between
    // were made afresh for each pass, and a fresh thread takes whichever
    // malloc arena another thread gave up last, so the passes' memory
    // wandered from arena to arena, each keeping a share of it resident.
    static QThreadPool* pool = makePool(2, -1);
    return *pool;
}

QThreadPool& WorkPools::engines() {
    static QThreadPool* pool = makePool(4, 30'000);
    return *pool;
}

QThreadPool& WorkPools::actions() {
    static QThreadPool* pool = makePool(actionThreadCount, 30'000);
    return *pool;
}

} // namespace QuorvelVardle
