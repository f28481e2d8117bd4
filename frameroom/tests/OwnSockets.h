#pragma once
// The sockets this process holds. A test reaches the server's end of a connection it made, in
// its own process, as the one socket that came with the connection besides its own end.

#include <QByteArray>

#include <set>

#include <dirent.h>
#include <unistd.h>

namespace ownsockets {

inline std::set<int> open()
{
    std::set<int> fds;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return fds;
    const int own = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        bool number = false;
        const int fd = QByteArray(entry->d_name).toInt(&number);
        char target[64] = {};
        if (number && fd != own &&
            ::readlink((QByteArray("/proc/self/fd/") + entry->d_name).constData(), target, sizeof target - 1) > 0 &&
            QByteArray(target).startsWith("socket:"))
            fds.insert(fd);
    }
    ::closedir(dir);
    return fds;
}

// The socket opened since `before` that is not `ours`; -1 unless there is exactly one.
inline int serverEnd(const std::set<int> &before, int ours)
{
    int found = -1;
    for (int fd : open()) {
        if (before.count(fd) > 0 || fd == ours)
            continue;
        if (found >= 0)
            return -1;
        found = fd;
    }
    return found;
}

} // namespace ownsockets
