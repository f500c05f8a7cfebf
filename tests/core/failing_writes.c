/* Preloaded into a child of test_core_files: makes the file writes fail as a dropped share or a
 * network file system would, at the moment the test names (read from the environment at each call,
 * so that the child arms it after its set-up):
 *   BRANNICK_FAIL_OVERWRITE=N   the first write of N bytes at the file's start stops halfway, and
 *                               the write of the rest fails with EIO;
 *   BRANNICK_NO_FALLOCATE=1     fallocate is not supported (EOPNOTSUPP);
 *   BRANNICK_FAIL_DATASYNC=1    fdatasync reports a full disk (ENOSPC). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static int armed(const char* name)
{
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? atoi(value) : 0;
}

static ssize_t halfway = -1;

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset)
{
    static ssize_t (*real)(int, const void*, size_t, off_t) = NULL;
    if (real == NULL)
        *(void**)&real = dlsym(RTLD_NEXT, "pwrite");
    const int size = armed("BRANNICK_FAIL_OVERWRITE");
    if (size > 0 && offset == 0 && count == (size_t)size && halfway < 0) {
        halfway = real(fd, data, count / 2, 0);
        return halfway;
    }
    if (size > 0 && halfway > 0 && offset == halfway) {
        halfway = 0;
        errno = EIO;
        return -1;
    }
    return real(fd, data, count, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) __attribute__((alias("pwrite")));

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static int (*real)(int, int, off_t, off_t) = NULL;
    if (real == NULL)
        *(void**)&real = dlsym(RTLD_NEXT, "fallocate");
    if (armed("BRANNICK_NO_FALLOCATE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(fd, mode, offset, length);
}
int fallocate64(int fd, int mode, off_t offset, off_t length) __attribute__((alias("fallocate")));

int fdatasync(int fd)
{
    static int (*real)(int) = NULL;
    if (real == NULL)
        *(void**)&real = dlsym(RTLD_NEXT, "fdatasync");
    if (armed("BRANNICK_FAIL_DATASYNC")) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd);
}
