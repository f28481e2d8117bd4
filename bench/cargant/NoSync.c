// Preloaded into a program (LD_PRELOAD) by the download benchmark: every fsync and fdatasync returns
// at once without waiting for the disk, which gives the figure that syncing is measured against.
#include <unistd.h>

int fsync(int fd)
{
    (void)fd;
    return 0;
}

int fdatasync(int fd)
{
    (void)fd;
    return 0;
}
