/*
 * Marks descriptors from 3 upward close-on-exec with one close_range call, or, when that fails,
 * one at a time from the list in /proc/self/fd.
 */
#include "InheritedDescriptors.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned kFirst = 3;

bool markOne(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0)
        return errno == EBADF; // closed since it was listed
    return (flags & FD_CLOEXEC) || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

} // namespace

bool InheritedDescriptors::closeOnExec()
{
    return ::close_range(kFirst, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0 || closeOnExecEach();
}

bool InheritedDescriptors::closeOnExecEach()
{
    bool all = true;
    const QDir open(QStringLiteral("/proc/self/fd"));
    for (const QString& name : open.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int fd = name.toInt(&number);
        if (number && fd >= int(kFirst))
            all = markOne(fd) && all;
    }
    return all;
}
