#include "utils/FileUtils.h"

#include <cerrno>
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
        const ssize_t n = offset < 0 ? ::write(fd, data + done, size - done)
                                     : ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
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
    return errno != ENOENT;
}

Error MakePath(const std::string &path)
{
    if (path.empty())
        return Error("mkdir: empty path");
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return Error("mkdir " + partial + ": " + SystemError(errno));
    }
    struct stat st {};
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
    // Whoever may write in the folder could have left a link there, so that the download would
    // overwrite the file it points to (or create one where it points).
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (truncate ? O_TRUNC : 0);
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                return {-1, Error("open " + path + ": not a regular file")};
            }
            return {fd, {}};
        }
        const int err = errno;
        struct stat st {};
        if (err == ELOOP && attempt < 3 && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            ::unlink(path.c_str()) == 0)
            continue;
        return {-1, Error("open " + path + ": " + SystemError(err))};
    }
}

Error ReadAt(int fd, int64_t offset, int64_t size, std::string &data)
{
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

} // namespace fileutils
