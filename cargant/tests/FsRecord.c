// A recording file layer for the download tests: preloaded into the program (LD_PRELOAD), it writes
// one line per file operation to the file CARGANT_FSRECORD names, in the order the operations took
// effect, so that a test can check what reached the disk before what took a name:
//   W <path> <offset> <length>   bytes written (pwrite at its offset, write at the file's position)
//   P <path> <offset> <length>   bytes read by pread
//   S <path>                     an fsync or fdatasync that returned success
//   R <from> <to>                a rename, recorded before it is made
//   D <path> <hex>               the bytes of a write to a file whose name ends in CARGANT_FSRECORD_DATA
// A write or sync is recorded before it returns to the program and a rename before it is made, so the
// lines keep the order that the program's own threads saw, however they are scheduled.
//
// It also holds one operation for the test when CARGANT_FSHOLD says which ("P <path>": the first pread
// of that file; "R <path>": the first rename onto that name) and CARGANT_FSHOLD_FIFO names two FIFOs the
// test made, <name>.held and <name>.go: on reaching it the layer writes a byte to the first, then waits
// for a byte on the second. A held rename then fails with EIO instead of being made; other operations go
// on as asked. Recording needs no CARGANT_FSRECORD for this.
//
// With CARGANT_FSFAIL_FOLDERSYNC set to an errno number, every fsync of a folder fails with it, as on a
// file system that syncs no folder or a disk that fails.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_log = -2; // -2: not opened yet, -1: no recording
static __thread int g_inside;

static int logFd(void)
{
    if (g_log == -2) {
        const char *path = getenv("CARGANT_FSRECORD");
        g_log = path ? (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    return g_log;
}

static void pathOf(int fd, char *out, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? (size_t)n : 0] = '\0';
}

static void emit(const char *line, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const long n = syscall(SYS_write, g_log, line + done, length - done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
}

static int dataWanted(const char *path)
{
    const char *suffix = getenv("CARGANT_FSRECORD_DATA");
    const size_t p = strlen(path), s = suffix ? strlen(suffix) : 0;
    return s > 0 && p >= s && strcmp(path + p - s, suffix) == 0;
}

static void record(char op, int fd, long long offset, long long length, const void *data)
{
    if (g_inside)
        return;
    g_inside = 1;
    pthread_mutex_lock(&g_lock);
    if (logFd() >= 0) {
        char path[4096];
        pathOf(fd, path, sizeof path);
        char line[4096 + 128];
        const int n = op == 'S' ? snprintf(line, sizeof line, "S %s\n", path)
                                : snprintf(line, sizeof line, "%c %s %lld %lld\n", op, path, offset, length);
        emit(line, (size_t)n);
        if (op == 'W' && data && dataWanted(path)) {
            char head[4096 + 8];
            emit(head, (size_t)snprintf(head, sizeof head, "D %s ", path));
            static const char digits[] = "0123456789abcdef";
            const unsigned char *bytes = data;
            for (long long i = 0; i < length; ++i) {
                const char pair[2] = {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
                emit(pair, 2);
            }
            emit("\n", 1);
        }
    }
    pthread_mutex_unlock(&g_lock);
    g_inside = 0;
}

static void recordRename(const char *from, const char *to)
{
    if (g_inside)
        return;
    g_inside = 1;
    pthread_mutex_lock(&g_lock);
    if (logFd() >= 0) {
        char cwd[4096] = "";
        if (from[0] != '/' || to[0] != '/')
            getcwd(cwd, sizeof cwd);
        char line[3 * 4096 + 16];
        const int n = snprintf(line, sizeof line, "R %s%s%s %s%s%s\n", from[0] == '/' ? "" : cwd, from[0] == '/' ? "" : "/",
                               from, to[0] == '/' ? "" : cwd, to[0] == '/' ? "" : "/", to);
        emit(line, (size_t)n);
    }
    pthread_mutex_unlock(&g_lock);
    g_inside = 0;
}

// Holds the program at the operation op on path if it is the one asked for and none was held yet; true
// when it was held.
static int holdIfAsked(char op, const char *path)
{
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static int held;
    const char *asked = getenv("CARGANT_FSHOLD");
    const char *fifo = getenv("CARGANT_FSHOLD_FIFO");
    if (!asked || !fifo || asked[0] != op || asked[1] != ' ' || strcmp(asked + 2, path) != 0)
        return 0;
    pthread_mutex_lock(&lock);
    const int first = !held;
    held = 1;
    pthread_mutex_unlock(&lock);
    if (!first)
        return 0;
    char name[4096];
    // Opened for writing too, so that waiting on it reads the test's byte, never an end of file.
    snprintf(name, sizeof name, "%s.go", fifo);
    const int go = open(name, O_RDWR | O_CLOEXEC);
    snprintf(name, sizeof name, "%s.held", fifo);
    const int signal = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (go >= 0 && signal >= 0 && syscall(SYS_write, signal, "h", 1) == 1) {
        char c;
        while (syscall(SYS_read, go, &c, 1) < 0 && errno == EINTR) {
        }
    }
    if (signal >= 0)
        close(signal);
    if (go >= 0)
        close(go);
    return 1;
}

typedef ssize_t (*WriteFn)(int, const void *, size_t);
typedef ssize_t (*PwriteFn)(int, const void *, size_t, off_t);
typedef ssize_t (*PreadFn)(int, void *, size_t, off_t);
typedef int (*SyncFn)(int);
typedef int (*RenameFn)(const char *, const char *);

static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

ssize_t write(int fd, const void *buf, size_t count)
{
    const WriteFn real = (WriteFn)next("write");
    const off_t at = g_inside ? -1 : lseek(fd, 0, SEEK_CUR);
    const ssize_t n = real(fd, buf, count);
    if (n > 0)
        record('W', fd, (long long)at, (long long)n, buf);
    return n;
}

static ssize_t pwriteRecorded(PwriteFn real, int fd, const void *buf, size_t count, off_t offset)
{
    const ssize_t n = real(fd, buf, count, offset);
    if (n > 0)
        record('W', fd, (long long)offset, (long long)n, buf);
    return n;
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    return pwriteRecorded((PwriteFn)next("pwrite"), fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset)
{
    return pwriteRecorded((PwriteFn)next("pwrite64"), fd, buf, count, offset);
}

static ssize_t preadRecorded(PreadFn real, int fd, void *buf, size_t count, off_t offset)
{
    const char *asked = getenv("CARGANT_FSHOLD");
    if (!g_inside && asked && asked[0] == 'P') {
        char path[4096];
        pathOf(fd, path, sizeof path);
        holdIfAsked('P', path);
    }
    const ssize_t n = real(fd, buf, count, offset);
    if (n > 0)
        record('P', fd, (long long)offset, (long long)n, 0);
    return n;
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
    return preadRecorded((PreadFn)next("pread"), fd, buf, count, offset);
}

ssize_t pread64(int fd, void *buf, size_t count, off_t offset)
{
    return preadRecorded((PreadFn)next("pread64"), fd, buf, count, offset);
}

static int syncRecorded(SyncFn real, int fd)
{
    const char *fail = getenv("CARGANT_FSFAIL_FOLDERSYNC");
    struct stat st;
    if (fail && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = atoi(fail);
        return -1;
    }
    const int rc = real(fd);
    if (rc == 0)
        record('S', fd, 0, 0, 0);
    return rc;
}

int fsync(int fd) { return syncRecorded((SyncFn)next("fsync"), fd); }

int fdatasync(int fd) { return syncRecorded((SyncFn)next("fdatasync"), fd); }

int rename(const char *from, const char *to)
{
    if (holdIfAsked('R', to)) {
        errno = EIO;
        return -1;
    }
    recordRename(from, to);
    return ((RenameFn)next("rename"))(from, to);
}
