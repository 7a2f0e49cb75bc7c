/* A user-space file system for tests that stops answering on command, as a
 * network folder does when its server goes away.
 *
 *   qv-hanging-fs MOUNTPOINT [allow-other]
 *
 * Mounts (as root, in the caller's mount namespace) a tree of folders:
 * /project, /project/.git, /project/src. Nothing is cached by the kernel, so
 * every lookup reaches this program. With "allow-other", other accounts may
 * look into it too (for runs as an ordinary account). It reads commands on its standard input:
 *   "hang"    every request from now on waits (prints "hanging")
 *   "answer"  the waiting requests and all later ones are answered (prints
 *             "answering")
 * At end of input it answers whatever waits, unmounts and exits. It prints
 * "ready" once mounted. */

#define FUSE_USE_VERSION 35

#include <errno.h>
#include <fuse.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int hanging = 0;
static const char* mountPoint = NULL;

static void waitWhileHanging(void) {
    pthread_mutex_lock(&lock);
    while (hanging) pthread_cond_wait(&changed, &lock);
    pthread_mutex_unlock(&lock);
}

static const char* const folders[] = {"/", "/project", "/project/.git", "/project/src"};

static int isFolder(const char* path) {
    for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
        if (strcmp(path, folders[i]) == 0) return 1;
    }
    return 0;
}

static void* initialise(struct fuse_conn_info* connection, struct fuse_config* config) {
    (void)connection;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return NULL;
}

static int getAttributes(const char* path, struct stat* status, struct fuse_file_info* file) {
    (void)file;
    waitWhileHanging();
    if (!isFolder(path)) return -ENOENT;
    memset(status, 0, sizeof *status);
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
    return 0;
}

static int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* file,
                      enum fuse_readdir_flags flags) {
    (void)offset;
    (void)file;
    (void)flags;
    waitWhileHanging();
    if (!isFolder(path)) return -ENOENT;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    const size_t length = strlen(path);
    for (size_t i = 1; i < sizeof folders / sizeof folders[0]; ++i) {
        const char* entry = folders[i];
        const char* rest = strcmp(path, "/") == 0 ? entry + 1 : entry + length + 1;
        if ((strcmp(path, "/") == 0 || (strncmp(entry, path, length) == 0 && entry[length] == '/')) &&
            strchr(rest, '/') == NULL) {
            fill(buffer, rest, NULL, 0, 0);
        }
    }
    return 0;
}

static void* readCommands(void* unused) {
    (void)unused;
    char line[64];
    while (fgets(line, sizeof line, stdin) != NULL) {
        pthread_mutex_lock(&lock);
        if (strncmp(line, "hang", 4) == 0) hanging = 1;
        if (strncmp(line, "answer", 6) == 0) hanging = 0;
        pthread_cond_broadcast(&changed);
        const int now = hanging;
        pthread_mutex_unlock(&lock);
        printf("%s\n", now ? "hanging" : "answering");
        fflush(stdout);
    }
    pthread_mutex_lock(&lock);
    hanging = 0;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    umount2(mountPoint, MNT_DETACH);
    _exit(0);
    return NULL;
}

int main(int argc, char** argv) {
    const int allowOther = argc == 3 && strcmp(argv[2], "allow-other") == 0;
    if (argc != 2 && !allowOther) {
        fprintf(stderr, "usage: qv-hanging-fs MOUNTPOINT [allow-other]\n");
        return 2;
    }
    mountPoint = argv[1];
    static const struct fuse_operations operations = {
        .getattr = getAttributes,
        .readdir = readFolder,
        .init = initialise,
    };
    char* arguments[] = {argv[0], "-o", "allow_other", NULL};
    struct fuse_args fuseArguments = FUSE_ARGS_INIT(allowOther ? 3 : 1, arguments);
    struct fuse* fs = fuse_new(&fuseArguments, &operations, sizeof operations, NULL);
    if (fs == NULL || fuse_mount(fs, mountPoint) != 0) {
        fprintf(stderr, "qv-hanging-fs: cannot mount %s\n", mountPoint);
        return 1;
    }
    pthread_t commands;
    if (pthread_create(&commands, NULL, readCommands, NULL) != 0) return 1;
    printf("ready\n");
    fflush(stdout);
    const int status = fuse_loop(fs);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return status == 0 ? 0 : 1;
}
