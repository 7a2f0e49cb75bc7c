// One kept listening-socket scanner driven from the standard input, for
// Benchmarks/listener-cases.py: each line "pass" runs one pass and prints what
// it found, a line each,
//   held PID FD PORT
//   unheld PORT OWNER-UID
// then "end walked=0|1 read=N cpu-us=N wall-us=N" (the pass's processor time,
// user and system of every thread, and its wall time, in microseconds). Other
// lines are ignored; the input's end ends it. "--size-withheld": the scanner
// counts each process's descriptors by a listing, as on kernels before 6.2.
// Two reads of a stop's path, timed alike:
//   "read PID": the listening sockets of one process (its threads' tables
//   too), as a stop's re-check reads the process it names; prints
//   "read ports=P,Q cpu-us=N wall-us=N";
//   "once": one scan of a scanner made for it (every process read), as a
//   caller that scans once makes; prints "once held=N cpu-us=N wall-us=N".

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include <sys/resource.h>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "QuorvelProcess/ListeningSockets.h"
#include "SizeWithheld.h"

namespace {

// The processor time of every thread of this process so far, in microseconds.
std::int64_t processorMicroseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000 + time.tv_usec;
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    const bool sizeWithheld = argc > 1 && std::string(argv[1]) == "--size-withheld";
    QuorvelProcess::ListeningSocketScanner scanner(1, Bench::sourceFor(sizeWithheld));
    std::string line;
    // Runs what and prints its line with its processor and wall time.
    const auto timed = [](const auto& what) {
        const std::int64_t processorBefore = processorMicroseconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::string said = what();
        const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                wallBefore);
        std::printf("%s cpu-us=%lld wall-us=%lld\n", said.c_str(),
                    static_cast<long long>(processorMicroseconds() - processorBefore),
                    static_cast<long long>(wall.count()));
        std::fflush(stdout);
    };
    while (std::getline(std::cin, line)) {
        if (line.starts_with("read ")) {
            const int pid = std::stoi(line.substr(5));
            timed([pid] {
                std::string ports;
                for (const auto& socket : QuorvelProcess::ListeningSockets::read(pid)) {
                    ports += (ports.empty() ? "" : ",") + std::to_string(socket.port);
                }
                return "read ports=" + ports;
            });
            continue;
        }
        if (line == "once") {
            timed([] {
                return "once held=" + std::to_string(QuorvelProcess::ListeningSocketScanner::scanOnce().held.size());
            });
            continue;
        }
        if (line != "pass") continue;
        const std::int64_t processorBefore = processorMicroseconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        const auto scan = scanner.scan();
        const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                wallBefore);
        const std::int64_t processor = processorMicroseconds() - processorBefore;
        for (const auto& socket : scan.held) std::printf("held %d %d %u\n", socket.pid, socket.fd, socket.port);
        for (const auto& socket : scan.unheld) std::printf("unheld %u %u\n", socket.port, socket.ownerUid);
        const auto pass = scanner.lastPass();
        std::printf("end walked=%d read=%zu cpu-us=%lld wall-us=%lld\n", pass.walkedAll ? 1 : 0, pass.read,
                    static_cast<long long>(processor), static_cast<long long>(wall.count()));
        std::fflush(stdout);
    }
    return 0;
}
