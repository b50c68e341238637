// A test-only stand-in for a stalled disk, loaded with LD_PRELOAD; never
// linked into the program.
//
// It holds file calls on the paths chosen below before letting them through
// to the C library, as a hung NFS server or a dying disk would:
//
//   VARNAC3_TEST_SLOW_PATH     Path prefix of the files to hold (required; the
//                              shim does nothing without it). Matched against
//                              the path as given to open() or rename(), and
//                              against /proc/self/fd/<fd> for calls on a
//                              descriptor.
//   VARNAC3_TEST_SLOW_SECONDS  How long each held call waits (default 20).
//   VARNAC3_TEST_SLOW_RELEASE  Optional path of a file: while it exists calls
//                              are held (up to the seconds above); remove it
//                              to let the disk "come back" at a moment of the
//                              test's choosing. Calls made after its removal
//                              pass at once.
//   VARNAC3_TEST_SLOW_LOG      Optional file to which every held call appends
//                              one line "<call> <path>" before it waits, so a
//                              test can tell that the hold really happened.
//                              Choose it outside the held prefix.
//
// Held calls: open, open64, openat, openat64, creat, creat64 (and their
// fortified forms), write, writev, pwrite, pwrite64, fsync, fdatasync,
// rename, renameat, renameat2.

// Our own definitions must not be the fortified inline wrappers.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

template<typename F>
F next(F &slot, const char *name)
{
    if (!slot)
        slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    return slot;
}

const char *prefix()
{
    const char *p = getenv("VARNAC3_TEST_SLOW_PATH");
    return p && *p ? p : nullptr;
}

bool matches(const char *path)
{
    const char *p = prefix();
    return p && path && strncmp(path, p, strlen(p)) == 0;
}

bool fdMatches(int fd, char *out, size_t outSize)
{
    if (!prefix() || fd < 0)
        return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, outSize - 1);
    if (n <= 0)
        return false;
    out[n] = '\0';
    return matches(out);
}

// Written with the raw system call so that the log cannot be held itself.
void note(const char *call, const char *path)
{
    const char *log = getenv("VARNAC3_TEST_SLOW_LOG");
    if (!log || !*log)
        return;
    static int (*realOpen)(const char *, int, ...) = nullptr;
    static ssize_t (*realWrite)(int, const void *, size_t) = nullptr;
    const int fd = next(realOpen, "open")(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[4200];
    const int n = snprintf(line, sizeof line, "%s %s\n", call, path);
    if (n > 0)
        next(realWrite, "write")(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    close(fd);
}

void hold(const char *call, const char *path)
{
    const int saved = errno;
    note(call, path);
    const char *s = getenv("VARNAC3_TEST_SLOW_SECONDS");
    const double seconds = s && *s ? atof(s) : 20.0;
    const char *release = getenv("VARNAC3_TEST_SLOW_RELEASE");
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct stat st;
        if (release && *release && stat(release, &st) != 0)
            break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double spent = double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
        if (spent >= seconds)
            break;
        const double left = seconds - spent;
        struct timespec step = {0, 20 * 1000 * 1000};
        if (left < 0.02)
            step.tv_nsec = long(left * 1e9);
        nanosleep(&step, nullptr);
    }
    errno = saved;
}

void holdPath(const char *call, const char *path)
{
    if (matches(path))
        hold(call, path);
}

void holdFd(const char *call, int fd)
{
    char path[4096];
    if (fdMatches(fd, path, sizeof path))
        hold(call, path);
}

bool wantsMode(int flags)
{
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return true;
#endif
    return flags & O_CREAT;
}

} // namespace

#define VARNAC3_OPEN_LIKE(name)                                                          \
    extern "C" int name(const char *path, int flags, ...)                                \
    {                                                                                    \
        static int (*real)(const char *, int, ...) = nullptr;                            \
        mode_t mode = 0;                                                                 \
        if (wantsMode(flags)) {                                                          \
            va_list ap;                                                                  \
            va_start(ap, flags);                                                         \
            mode = mode_t(va_arg(ap, int));                                              \
            va_end(ap);                                                                  \
        }                                                                                \
        holdPath(#name, path);                                                           \
        return next(real, #name)(path, flags, mode);                                     \
    }

#define VARNAC3_OPENAT_LIKE(name)                                                        \
    extern "C" int name(int dirfd, const char *path, int flags, ...)                     \
    {                                                                                    \
        static int (*real)(int, const char *, int, ...) = nullptr;                       \
        mode_t mode = 0;                                                                 \
        if (wantsMode(flags)) {                                                          \
            va_list ap;                                                                  \
            va_start(ap, flags);                                                         \
            mode = mode_t(va_arg(ap, int));                                              \
            va_end(ap);                                                                  \
        }                                                                                \
        holdPath(#name, path);                                                           \
        return next(real, #name)(dirfd, path, flags, mode);                              \
    }

VARNAC3_OPEN_LIKE(open)
VARNAC3_OPEN_LIKE(open64)
VARNAC3_OPENAT_LIKE(openat)
VARNAC3_OPENAT_LIKE(openat64)

extern "C" int __open_2(const char *path, int flags)
{
    static int (*real)(const char *, int) = nullptr;
    holdPath("__open_2", path);
    return next(real, "__open_2")(path, flags);
}

extern "C" int __open64_2(const char *path, int flags)
{
    static int (*real)(const char *, int) = nullptr;
    holdPath("__open64_2", path);
    return next(real, "__open64_2")(path, flags);
}

extern "C" int creat(const char *path, mode_t mode)
{
    static int (*real)(const char *, mode_t) = nullptr;
    holdPath("creat", path);
    return next(real, "creat")(path, mode);
}

extern "C" int creat64(const char *path, mode_t mode)
{
    static int (*real)(const char *, mode_t) = nullptr;
    holdPath("creat64", path);
    return next(real, "creat64")(path, mode);
}

extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    static ssize_t (*real)(int, const void *, size_t) = nullptr;
    holdFd("write", fd);
    return next(real, "write")(fd, buf, count);
}

extern "C" ssize_t writev(int fd, const struct iovec *iov, int iovcnt)
{
    static ssize_t (*real)(int, const struct iovec *, int) = nullptr;
    holdFd("writev", fd);
    return next(real, "writev")(fd, iov, iovcnt);
}

extern "C" ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off_t) = nullptr;
    holdFd("pwrite", fd);
    return next(real, "pwrite")(fd, buf, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset)
{
    static ssize_t (*real)(int, const void *, size_t, off64_t) = nullptr;
    holdFd("pwrite64", fd);
    return next(real, "pwrite64")(fd, buf, count, offset);
}

extern "C" int fsync(int fd)
{
    static int (*real)(int) = nullptr;
    holdFd("fsync", fd);
    return next(real, "fsync")(fd);
}

extern "C" int fdatasync(int fd)
{
    static int (*real)(int) = nullptr;
    holdFd("fdatasync", fd);
    return next(real, "fdatasync")(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    static int (*real)(const char *, const char *) = nullptr;
    holdPath("rename", matches(from) ? from : to);
    return next(real, "rename")(from, to);
}

extern "C" int renameat(int fromdir, const char *from, int todir, const char *to)
{
    static int (*real)(int, const char *, int, const char *) = nullptr;
    holdPath("renameat", matches(from) ? from : to);
    return next(real, "renameat")(fromdir, from, todir, to);
}

extern "C" int renameat2(int fromdir, const char *from, int todir, const char *to, unsigned flags)
{
    static int (*real)(int, const char *, int, const char *, unsigned) = nullptr;
    holdPath("renameat2", matches(from) ? from : to);
    return next(real, "renameat2")(fromdir, from, todir, to, flags);
}
