/* Preloaded into a program (LD_PRELOAD) to show it the /proc of kernels
 * before 6.2: every folder of /proc gives 0 as its size, the descriptor
 * folders (/proc/PID/fd, /proc/self/fd, /proc/PID/task/TID/fd) included, so
 * a program that takes the count of open descriptors from that size finds
 * none, as there. Everything else is passed through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

static dev_t procDevice(void) {
    static int known = 0;
    static dev_t device = 0;
    if (!known) {
        int (*real)(const char*, struct stat*) = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "stat");
        struct stat status;
        if (real != 0 && real("/proc", &status) == 0) device = status.st_dev;
        known = 1;
    }
    return device;
}

static void withhold(int result, struct stat* status) {
    if (result == 0 && status != 0 && S_ISDIR(status->st_mode) && status->st_dev == procDevice()) status->st_size = 0;
}

#define PASS(name, params, args, statusArg)                                            \
    int name params {                                                                  \
        static int (*real) params = 0;                                                 \
        if (real == 0) real = (int (*) params)dlsym(RTLD_NEXT, #name);                 \
        const int result = real args;                                                  \
        withhold(result, (struct stat*)(statusArg));                                   \
        return result;                                                                 \
    }

PASS(stat, (const char* path, struct stat* status), (path, status), status)
PASS(lstat, (const char* path, struct stat* status), (path, status), status)
PASS(fstat, (int fd, struct stat* status), (fd, status), status)
PASS(fstatat, (int at, const char* path, struct stat* status, int flags), (at, path, status, flags), status)
PASS(stat64, (const char* path, struct stat64* status), (path, status), status)
PASS(lstat64, (const char* path, struct stat64* status), (path, status), status)
PASS(fstat64, (int fd, struct stat64* status), (fd, status), status)
PASS(fstatat64, (int at, const char* path, struct stat64* status, int flags), (at, path, status, flags), status)

int statx(int at, const char* path, int flags, unsigned int mask, struct statx* status) {
    static int (*real)(int, const char*, int, unsigned int, struct statx*) = 0;
    if (real == 0) real = (int (*)(int, const char*, int, unsigned int, struct statx*))dlsym(RTLD_NEXT, "statx");
    const int result = real(at, path, flags, mask, status);
    if (result == 0 && S_ISDIR(status->stx_mode) &&
        makedev(status->stx_dev_major, status->stx_dev_minor) == procDevice()) {
        status->stx_size = 0;
    }
    return result;
}
