// One kept listening-socket scanner driven from the standard input, for
// Benchmarks/listener-cases.py: each line "pass" runs one pass and prints what
// it found, a line each,
//   held PID FD PORT
//   unheld PORT OWNER-UID
// then "end walked=0|1 read=N". Other lines are ignored; the input's end ends
// it. "--size-withheld": the scanner counts each process's descriptors by a
// listing, as on kernels before 6.2.

#include <cstdio>
#include <iostream>
#include <string>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "SizeWithheld.h"

int main(int argc, char** argv) {
    const bool sizeWithheld = argc > 1 && std::string(argv[1]) == "--size-withheld";
    QuorvelProcess::ListeningSocketScanner scanner(1, Bench::sourceFor(sizeWithheld));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "pass") continue;
        const auto scan = scanner.scan();
        for (const auto& socket : scan.held) std::printf("held %d %d %u\n", socket.pid, socket.fd, socket.port);
        for (const auto& socket : scan.unheld) std::printf("unheld %u %u\n", socket.port, socket.ownerUid);
        const auto pass = scanner.lastPass();
        std::printf("end walked=%d read=%zu\n", pass.walkedAll ? 1 : 0, pass.read);
        std::fflush(stdout);
    }
    return 0;
}
