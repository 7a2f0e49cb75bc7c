#pragma once
// The bounded thread pools of the application. Work returns values through
// futures that the main thread awaits; nothing here touches the model.

#include <functional>
#include <utility>

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "Platform/ThreadPriority.h"

namespace QuorvelVardle {

struct WorkPools {
    // Process reading, history appends and pruning: at most two threads, at a
    // lower priority than the user's own work.
    static QThreadPool& utility();
    // Engine calls, each blocking its thread for up to its socket time-out:
    // at most four at once (each container service runs one call at a time).
    static QThreadPool& engines();
    // Stop planning, stops (each waits up to 10 s) and container actions
    // (each may run the docker tool for up to 120 s): threads of their own,
    // so that none of them waits behind the refresh pass's work.
    static constexpr int actionThreadCount = 8;
    static QThreadPool& actions();

    template <class Function>
    static auto runUtility(Function work) {
        return QtConcurrent::run(&utility(), [work = std::move(work)]() mutable {
            Platform::lowerCurrentThreadPriority();
            return work();
        });
    }

    template <class Function>
    static auto runEngine(Function work) {
        return QtConcurrent::run(&engines(), std::move(work));
    }

    template <class Function>
    static auto runAction(Function work) {
        return QtConcurrent::run(&actions(), std::move(work));
    }
};

} // namespace QuorvelVardle
