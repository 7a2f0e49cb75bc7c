#include "QuorvelVardle/App/WorkPools.h"

namespace QuorvelVardle {
namespace {

QThreadPool* makePool(int threads) {
    auto* pool = new QThreadPool();
    pool->setMaxThreadCount(threads);
    pool->setExpiryTimeout(30'000);
    return pool;
}

} // namespace

// The pools live for the whole process (never destroyed, so no work is
// waited for at exit).
QThreadPool& WorkPools::utility() {
    static QThreadPool* pool = makePool(2);
    return *pool;
}

QThreadPool& WorkPools::engines() {
    static QThreadPool* pool = makePool(4);
    return *pool;
}

} // namespace QuorvelVardle
