#include "Platform/Linux/StatChild.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Linux/MountTable.h"

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

namespace Platform::Linux {

namespace {

#if defined(__x86_64__) || defined(__aarch64__)
// The child runs in this process's memory: system calls are made directly, so
// no library code runs there (it would write errno and other per-thread
// state of the thread that started it).
constexpr int sharedMemory = CLONE_VM;

#if defined(__x86_64__)
[[gnu::always_inline, gnu::no_sanitize("address", "undefined")]] inline long directCall(long number, long a, long b = 0,
                                                                                        long c = 0, long d = 0) {
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
}
#else
[[gnu::always_inline, gnu::no_sanitize("address", "undefined")]] inline long directCall(long number, long a, long b = 0,
                                                                                        long c = 0, long d = 0) {
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}
#endif
#else
// Elsewhere the child gets a copy of the memory (the answer's page is shared)
// and may use the library's call.
constexpr int sharedMemory = 0;
inline long directCall(long number, long a, long b = 0, long c = 0, long d = 0) {
    return ::syscall(number, a, b, c, d);
}
#endif

constexpr std::size_t stackBytes = 64 * 1024;

} // namespace

struct StatChild::Block {
    int answer = 0; // 0 none yet, 1 present, 2 absent; read and written atomically
    unsigned int descriptorLimit = 0;
    char path[PATH_MAX + 1] = {};
};

namespace {

enum : int { noAnswer = 0, present = 1, absent = 2 };

// The child: no sanitizer checks, no stack guard (both read per-thread state
// of the thread that started it), no library calls.
[[gnu::no_sanitize("address", "undefined"), gnu::no_stack_protector, gnu::noinline]] int statInChild(void* argument) {
    auto* block = static_cast<StatChild::Block*>(argument);
    // No descriptor of this process stays open in the child: a child that
    // waits for good must not hold a pipe (standard output) open.
    if (directCall(SYS_close_range, 0, static_cast<long>(~0U), 0) != 0) {
        for (unsigned int fd = 0; fd < block->descriptorLimit; ++fd) directCall(SYS_close, fd);
    }
    struct stat status;
    const long result =
        directCall(SYS_newfstatat, AT_FDCWD, reinterpret_cast<long>(block->path), reinterpret_cast<long>(&status), 0);
    __atomic_store_n(&block->answer, result == 0 ? present : absent, __ATOMIC_RELEASE);
    return 0;
}

unsigned int descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
    return static_cast<unsigned int>(std::min<rlim_t>(limit.rlim_cur, 1U << 20U));
}

} // namespace

std::unique_ptr<StatChild> StatChild::start(const std::string& path) {
    if (path.size() > PATH_MAX || path.find('\0') != std::string::npos) return nullptr;
    const long page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    const std::size_t header = (sizeof(Block) + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) *
                               static_cast<std::size_t>(page);
    const std::size_t size = header + stackBytes;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    auto* block = new (memory) Block;
    std::memcpy(block->path, path.data(), path.size());
    block->descriptorLimit = descriptorLimit();
    char* stackTop = static_cast<char*>(memory) + size;

    // The child starts with every signal blocked: no handler of this process
    // ever runs there. It sends no signal when it ends (reaped by its pidfd,
    // and never by a wait for any child elsewhere).
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    int pidfd = -1;
    const int pid = ::clone(statInChild, stackTop, sharedMemory | CLONE_PIDFD, block, &pidfd);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid <= 0 || pidfd < 0) {
        ::munmap(memory, size);
        return nullptr;
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<StatChild>(new StatChild(block, size, pidfd, pid));
}

StatChild::~StatChild() {
    if (pidfd_ < 0) return; // reaped: everything is released
    // Still running: it keeps its memory; it is reaped by the system once
    // this process has ended.
    ::close(pidfd_);
}

std::optional<bool> StatChild::reapIfEnded(int waitMs) {
    if (answer_) return answer_;
    pollfd ended{pidfd_, POLLIN, 0};
    int ready = 0;
    do ready = ::poll(&ended, 1, waitMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return std::nullopt;
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | __WALL) < 0 &&
           errno == EINTR) {
    }
    answer_ = __atomic_load_n(&block_->answer, __ATOMIC_ACQUIRE) == present;
    ::close(pidfd_);
    pidfd_ = -1;
    block_->~Block();
    ::munmap(block_, size_);
    block_ = nullptr;
    return answer_;
}

std::optional<bool> StatChild::answer() { return reapIfEnded(0); }

std::optional<bool> StatChild::waitFor(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto found = reapIfEnded(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (found || left.count() <= 0) return found;
    }
}

} // namespace Platform::Linux

namespace Platform {

PathProbe& PathProbe::live() {
    static auto* const mounts = new Linux::LiveMountTable();
    static auto* const probe = new PathProbe(Parts{
        .slowMountOf = [](const std::string& path) { return mounts->slowMountOf(path); },
        .ask = [](const std::string& path) -> std::unique_ptr<Question> { return Linux::StatChild::start(path); },
        .localExists =
            [](const std::string& path) {
                struct stat status {};
                return ::stat(path.c_str(), &status) == 0;
            },
    });
    return *probe;
}

} // namespace Platform
