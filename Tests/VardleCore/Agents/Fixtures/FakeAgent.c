/* A stand-in for an agent's processes in live tests. The tests compile it and
 * copy it to the places where agents are installed, so that the process has a
 * native executable at that path.
 *
 * Options, anywhere in the argument vector:
 *   --spawn EXE ARGS... --end   starts EXE with the argument vector EXE ARGS...
 *                               (--spawn/--end pairs inside belong to that child)
 *   --alloc-mb N                allocates and touches N MiB
 *   --ignore-term               ignores SIGTERM
 * Every other argument is ignored. After its set-up the process prints
 * "ready PID" on standard output. On SIGTERM it passes SIGTERM on to the
 * children it started, waits up to 2 s for them to end (so a child that obeys
 * is gone, not just dying, when this process is), and exits. It exits when its standard input (a pipe)
 * reaches end of file, and after 300 s in any case. */
#define _GNU_SOURCE
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t terminated = 0;
static void onTerminate(int signalNumber) { (void)signalNumber; terminated = 1; }

int main(int argc, char **argv) {
    pid_t children[64];
    int childCount = 0;
    int ignoreTerm = 0;
    long allocMB = 0;

    alarm(300);
    signal(SIGTERM, onTerminate);

    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--ignore-term") == 0) {
            ignoreTerm = 1;
        } else if (strcmp(argv[i], "--alloc-mb") == 0 && i + 1 < argc) {
            allocMB = atol(argv[++i]);
        } else if (strcmp(argv[i], "--spawn") == 0) {
            int depth = 1, end = i + 1;
            for (; end < argc; end++) {
                if (strcmp(argv[end], "--spawn") == 0) depth++;
                else if (strcmp(argv[end], "--end") == 0 && --depth == 0) break;
            }
            int count = end - (i + 1);
            if (count > 0 && childCount < 64) {
                char **childArgv = calloc((size_t)count + 1, sizeof(char *));
                for (int k = 0; k < count; k++) childArgv[k] = argv[i + 1 + k];
                fflush(stdout);
                pid_t pid = fork();
                if (pid == 0) {
                    signal(SIGTERM, SIG_DFL);
                    execv(childArgv[0], childArgv);
                    _exit(127);
                }
                if (pid > 0) children[childCount++] = pid;
                free(childArgv);
            }
            i = end;
        }
    }

    if (allocMB > 0) {
        size_t size = (size_t)allocMB * 1024 * 1024;
        char *block = malloc(size);
        if (block) memset(block, 0x5a, size);
    }
    if (ignoreTerm) signal(SIGTERM, SIG_IGN);

    printf("ready %d\n", (int)getpid());
    fflush(stdout);

    struct stat input;
    int watchInput = fstat(0, &input) == 0 && S_ISFIFO(input.st_mode);
    for (;;) {
        if (terminated) {
            int left = 0;
            for (int k = 0; k < childCount; k++) {
                if (children[k] > 0) {
                    kill(children[k], SIGTERM);
                    left++;
                }
            }
            for (int tick = 0; tick < 200 && left > 0; tick++) {
                for (int k = 0; k < childCount; k++) {
                    if (children[k] > 0 && waitpid(children[k], NULL, WNOHANG) != 0) {
                        children[k] = 0;
                        left--;
                    }
                }
                if (left > 0) usleep(10 * 1000);
            }
            return 0;
        }
        /* A reaped child is forgotten, so no signal can reach a process that
         * later reuses its pid. */
        pid_t reaped;
        while ((reaped = waitpid(-1, NULL, WNOHANG)) > 0) {
            for (int k = 0; k < childCount; k++) {
                if (children[k] == reaped) children[k] = 0;
            }
        }
        struct pollfd entry = {0, POLLIN, 0};
        if (watchInput) {
            if (poll(&entry, 1, 100) > 0) {
                char buffer[256];
                if (read(0, buffer, sizeof buffer) <= 0) return 0;
            }
        } else {
            usleep(100 * 1000);
        }
    }
}
