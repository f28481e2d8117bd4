/*
 * POSIX file helpers that report failure as an Error value or, from WriteAll, as an errno number.
 * Reads and writes loop until every byte has moved, retrying calls interrupted by a signal.
 * OpenForWriting hands out a descriptor that ReadAt and WriteAll then use by offset. MoveIntoPlace
 * relies on FolderOf to find the folder it syncs after the rename.
 */
#include "utils/FileUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileutils {

std::string SystemError(int err) { return std::strerror(err); }

int WriteAll(int fd, const char *data, size_t size, int64_t offset)
{
    size_t done = 0;
    while (done < size) {
        // With an offset, pwrite goes to offset plus the bytes already done and leaves the file
        // position alone. For example, when 4 of 10 bytes land, the next call writes the other 6
        // at offset+4.
        const ssize_t n = offset < 0 ? ::write(fd, data + done, size - done)
                                     : ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes zero bytes would loop for ever, so it ends the call as ENOSPC.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

bool FileOrDirExists(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return true;
    // stat follows links, so a dangling link reads as missing, while EACCES or ENOTDIR count as
    // existing.
    return errno != ENOENT;
}

Error MakePath(const std::string &path)
{
    if (path.empty())
        return Error("mkdir: empty path");
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts at pos+1, so a leading '/' makes no prefix of its own. For "/a/b" the
        // prefixes are "/a" and then "/a/b", and the loop stops once pos is npos.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return Error("mkdir " + partial + ": " + SystemError(errno));
    }
    struct stat st {};
    // mkdir sets EEXIST for a plain file too, so only this check catches a non-folder in the way.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error("mkdir " + path + ": not a directory");
    return {};
}

std::pair<int64_t, Error> GetFileSize(const std::string &fileName)
{
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        return {0, Error("stat " + fileName + ": " + SystemError(errno))};
    return {static_cast<int64_t>(st.st_size), {}};
}

Error ReadWholeFile(const std::string &fileName, std::string &data, bool *openFailed)
{
    if (openFailed)
        *openFailed = false;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (openFailed)
            *openFailed = true;
        return Error("open " + fileName + ": " + SystemError(errno));
    }
    data.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // errno is saved before close, which may overwrite it.
            const int err = errno;
            ::close(fd);
            return Error("read " + fileName + ": " + SystemError(err));
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return {};
}

std::pair<int, Error> OpenForWriting(const std::string &path, bool truncate)
{
    // Whoever may write in the folder could have left a link there, so that the download would write
    // into the file it points to or shares its bytes with (an earlier download's, say), or create one
    // where it points. Only a regular file of one link is ever written in place; anything else at the
    // name is removed and the file made anew.
    auto failed = [&](int err) { return std::pair<int, Error> {-1, Error("open " + path + ": " + SystemError(err))}; };
    // Each pass removes what stands at the name and retries the exclusive create. A name that
    // keeps being replaced ends after four passes.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return {fd, {}};
        if (errno != EEXIST)
            return failed(errno);
        struct stat named {};
        // The lstat check before the open and the fstat check after it must show the same device
        // and inode, so a file swapped in between is never written. O_NONBLOCK keeps the open from
        // hanging on a pipe.
        if (!truncate && ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_nlink == 1) {
            fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat opened {};
            if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
                return {fd, {}};
            if (fd >= 0)
                ::close(fd);
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return failed(errno);
    }
    return {-1, Error("open " + path + ": replaced while it was opened")};
}

Error ReadAt(int fd, int64_t offset, int64_t size, std::string &data)
{
    // Resizing first lets pread fill the string in place.
    data.resize(static_cast<size_t>(size));
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, &data[static_cast<size_t>(done)], static_cast<size_t>(size - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error("read: " + SystemError(errno));
        }
        if (n == 0)
            return Error("read: unexpected end of file at offset " + std::to_string(offset + done));
        done += n;
    }
    return {};
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For example, "/x" gives "/" and "a/b/c" gives "a/b".
    return slash == 0 ? "/" : path.substr(0, slash);
}

Error MoveIntoPlace(const std::string &from, const std::string &to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return Error("rename " + from + " " + to + ": " + SystemError(errno));
    const std::string folder = FolderOf(to);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // err is the errno of the failed open, else of the failed fsync, else 0.
    const int err = fd < 0 ? errno : ::fsync(fd) != 0 ? errno : 0;
    if (fd >= 0)
        ::close(fd);
    // A folder that cannot be read, or a file system that syncs no folder, keeps the name as it keeps
    // any: the file is in place, and refusing it would help no one.
    if (err && err != EACCES && err != EINVAL)
        return Error("sync " + folder + ": " + SystemError(err));
    return {};
}

} // namespace fileutils
