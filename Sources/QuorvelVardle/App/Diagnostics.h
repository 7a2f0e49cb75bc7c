#pragma once
// The timing report written at the end of a run started with "--diagnostics
// PATH": when the first refresh finished, how long every refresh took, the
// worst stall of the main thread, the peak memory, the processor time and
// whether this app hosted the suite. Without the option nothing here runs and
// no thread is started.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/Json.h"

namespace QuorvelVardle {

class Diagnostics {
public:
    // Watches the main thread: every 50 ms a thread of its own queues a probe
    // on the main thread's event loop and waits for it (at most 5 s); the
    // probe measures how long it waited to run. The worst wait is kept.
    class Watchdog {
    public:
        Watchdog();
        // Stops queuing probes; the thread ends on its own within one round.
        ~Watchdog();
        Watchdog(const Watchdog&) = delete;
        Watchdog& operator=(const Watchdog&) = delete;

        // On the main thread: starts the thread, named "vardle.watchdog" and
        // detached, so that it never holds the process's exit. Once only.
        void start();
        // The worst wait seen so far, in milliseconds.
        double worst() const;

        // The thread's name.
        static constexpr const char* threadName = "vardle.watchdog";

        struct State;

    private:
        std::shared_ptr<State> state_;
    };

    // The recorder of this process, made on first use (safe against
    // concurrent first readers): one writing to reportPath (the
    // "--diagnostics" option) when given, else none. Only the first call's
    // path counts: every caller passes the process's own option, so the answer
    // does not depend on who asks first. The first use should be on the main
    // thread, since making the recorder starts its watchdog.
    static Diagnostics* shared(const std::optional<std::filesystem::path>& reportPath);

    // Tells whether this app hosts the suite (or hosted it when a scripted
    // quit shut the suite down); set by the suite link, main thread only.
    static std::function<bool()>& suiteHost();

    // A recorder writing to output (a relative path is taken relative to the
    // working folder now); starts its watchdog. Main thread only.
    explicit Diagnostics(std::filesystem::path output);
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    // Records the seconds since the process started under name, unless the
    // name already has a value (the first value stays).
    void mark(const std::string& name);

    // The duration of every refresh pass in milliseconds, in the order the
    // passes finished; the refresh pass appends to it.
    std::vector<double> refreshMilliseconds;

    // The end of one refresh pass: its duration, and the "firstRefresh" mark
    // when it is the first.
    void recordRefresh(double milliseconds);

    // The report as a JSON value (eleven members).
    Common::Json report() const;
    // Writes the report, pretty-printed with sorted keys, over the file at
    // output, replacing it in one step. Failures are ignored.
    void write() const;

    const std::filesystem::path& output() const { return output_; }
    std::chrono::system_clock::time_point processStart() const { return processStart_; }
    const std::map<std::string, double>& marks() const { return marks_; }
    const Watchdog& watchdog() const { return watchdog_; }

    // The process's start time as the kernel records it, if it can be read.
    static std::optional<std::chrono::system_clock::time_point> processStartTime();
    // The lifetime peak of the process's physical memory, 0 when unknown.
    static std::uint64_t peakFootprint();
    // Processor time used by the process so far (user and system), seconds.
    static double processorSeconds();

private:
    std::filesystem::path output_;
    std::chrono::system_clock::time_point processStart_;
    std::map<std::string, double> marks_;
    Watchdog watchdog_;
};

} // namespace QuorvelVardle
