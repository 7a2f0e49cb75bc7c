/* Runs a command with kcmp refused, as a container's seccomp profile refuses
 * it:  qv-kcmp-refused EPERM|ENOSYS COMMAND [ARGUMENT...]
 * Sets no_new_privs, installs a filter that answers every kcmp with that
 * error (the command and everything it starts inherit it), puts
 * QV_KCMP_REFUSED=EPERM|ENOSYS in the environment and runs the command. */
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "EPERM") != 0 && strcmp(argv[1], "ENOSYS") != 0)) {
        fprintf(stderr, "usage: qv-kcmp-refused EPERM|ENOSYS COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const unsigned error = strcmp(argv[1], "EPERM") == 0 ? EPERM : ENOSYS;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kcmp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("qv-kcmp-refused: seccomp");
        return 2;
    }
    if (setenv("QV_KCMP_REFUSED", argv[1], 1) != 0) return 2;
    execvp(argv[2], argv + 2);
    perror("qv-kcmp-refused: exec");
    return 127;
}
