#pragma once
// Everything the port scan, the role resolver and the stopper learn about the
// running system comes through this interface; tests pass fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ServicePrograms.h"
#include "QuorvelProcess/ListeningSocketScanner.h"
#include "QuorvelProcess/ListeningSockets.h"
#include "QuorvelProcess/ProcessReader.h"
#include "VardleCore/Ports/CommandRunner.h"
#include "VardleCore/Ports/LaunchdJobs.h"
#include "VardleCore/Ports/NetstatParser.h"
#include "VardleCore/Ports/ReportedListener.h"

namespace VardleCore {

// Every operation is synchronous, callable from any thread, and never throws:
// anything that cannot be read is absent or empty.
class PortEnvironment {
public:
    virtual ~PortEnvironment() = default;

    // What one look at the system tells of its listening TCP sockets.
    struct Listeners {
        // Every listening TCP socket of every process whose descriptors can
        // be read.
        std::vector<QuorvelProcess::ListeningSocket> held;
        // The listeners the system reports without those descriptors (in
        // practice, those of other users' processes): see the live
        // environment below for where they come from.
        std::vector<ReportedListener> reported;
    };
    virtual Listeners listeners() const = 0;
    // The held sockets alone, for a caller that needs no more; by default
    // those of listeners().
    virtual std::vector<QuorvelProcess::ListeningSocket> listeningSockets() const;
    // The listening TCP sockets of one process: one read of its descriptors.
    // By default, those of listeningSockets() that it holds.
    virtual std::vector<QuorvelProcess::ListeningSocket> listeningSocketsOf(std::int32_t pid) const;
    // The user's launchd labels by pid; empty when launchctl fails.
    virtual LaunchdJobs launchdJobs() const = 0;
    virtual std::vector<std::int32_t> allPIDs() const = 0;
    virtual std::optional<QuorvelProcess::ProcessReader::BSDInfo> process(std::int32_t pid) const = 0;
    virtual std::optional<std::string> executablePath(std::int32_t pid) const = 0;
    // The program first.
    virtual std::optional<std::vector<std::string>> arguments(std::int32_t pid) const = 0;
    virtual std::optional<std::string> currentDirectory(std::int32_t pid) const = 0;
    // Bytes; absent (not 0) when the usage cannot be read.
    virtual std::optional<std::uint64_t> footprint(std::int32_t pid) const = 0;

    // What a row reads of its process first, each as its own reader above
    // would answer. An environment that reads them in one look at the process
    // overrides this; by default each is asked for in turn, and nothing more
    // once the process is absent.
    struct RowProcess {
        std::optional<QuorvelProcess::ProcessReader::BSDInfo> info;
        std::optional<std::string> executablePath;
        std::optional<std::uint64_t> footprint;
    };
    virtual RowProcess rowProcess(std::int32_t pid) const;

    // Calls read(i) once for every i in [0, count) and returns when all are
    // done: reads of many processes at once. By default they run in turn on
    // the caller's thread; an environment whose readers may run side by side
    // spreads them over a few threads.
    virtual void readEach(std::size_t count, const std::function<void(std::size_t)>& read) const;
};

// The live environment: the process reader, the socket reader, and the two
// commands run through the runner ("/usr/sbin/netstat -anv -p tcp" and
// "/bin/launchctl list") where the system has them. The reported listeners
// are netstat's where the system has it (every listener it lists, with its
// pid; none when it fails); elsewhere they are the listening sockets of the
// kernel's table that no readable process holds, from the same read of the
// table as the held ones: each a listener of pid 0 (the kernel names no
// process) named by its owner's account name (or the user id when the
// account has no name).
class LiveProcessEnvironment final : public PortEnvironment {
public:
    // How one scan reads the processes: a report the user waits for spreads
    // its reads over a few threads; a refresh in the background keeps to one,
    // which costs the least processor time in all (only the links of a process
    // with thousands of descriptors are always shared out).
    enum class Reads { oneThread, fewThreads };

    // Without a socket scanner of the caller's, each scan reads every process.
    explicit LiveProcessEnvironment(std::shared_ptr<const CommandRunner> runner,
                                    bool runSystemCommands = Platform::hasNetstatAndLaunchctl(),
                                    Reads reads = Reads::oneThread,
                                    std::shared_ptr<QuorvelProcess::ListeningSocketScanner> sockets = nullptr);

    Listeners listeners() const override;
    // The held sockets, without running netstat.
    std::vector<QuorvelProcess::ListeningSocket> listeningSockets() const override;
    std::vector<QuorvelProcess::ListeningSocket> listeningSocketsOf(std::int32_t pid) const override;
    LaunchdJobs launchdJobs() const override;
    std::vector<std::int32_t> allPIDs() const override;
    std::optional<QuorvelProcess::ProcessReader::BSDInfo> process(std::int32_t pid) const override;
    std::optional<std::string> executablePath(std::int32_t pid) const override;
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const override;
    std::optional<std::string> currentDirectory(std::int32_t pid) const override;
    std::optional<std::uint64_t> footprint(std::int32_t pid) const override;
    RowProcess rowProcess(std::int32_t pid) const override;
    // With Reads::fewThreads, on up to four threads: the process readers keep
    // no shared state.
    void readEach(std::size_t count, const std::function<void(std::size_t)>& read) const override;

    // The unheld sockets as reported listeners.
    static std::vector<ReportedListener> reported(const std::vector<QuorvelProcess::UnheldListeningSocket>& unheld);

private:
    QuorvelProcess::ListeningSockets::Scan scan() const;

    std::shared_ptr<const CommandRunner> runner_;
    bool runSystemCommands_;
    std::size_t threads_;
    std::shared_ptr<QuorvelProcess::ListeningSocketScanner> sockets_;
};

} // namespace VardleCore
