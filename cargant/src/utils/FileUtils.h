#pragma once
// Small file functions used throughout the transfer program.
#include <cstdint>
#include <string>
#include <utility>

#include "utils/Error.h"

namespace fileutils {

// True unless the file system says the path does not exist; other failures count as existing.
bool FileOrDirExists(const std::string &path);
// Creates the folder and every missing parent (0777 before the umask).
Error MakePath(const std::string &path);
std::pair<int64_t, Error> GetFileSize(const std::string &fileName);
// Reads a whole file; the error names the failing step ("open" or "read") in its message.
Error ReadWholeFile(const std::string &fileName, std::string &data, bool *openFailed = nullptr);
// Opens a file for writing and reading back, created when missing (0666 before the umask) and made
// anew, empty, when truncate is set. Without truncate a regular file of one link at the name is kept as
// it is; anything else there (a symbolic or hard link, a pipe) is removed and the file made anew, never
// written through. A folder at the name is an error. Answers the descriptor.
std::pair<int, Error> OpenForWriting(const std::string &path, bool truncate);
// Writes all size bytes, at offset when it is not negative, else at the file's position; answers 0, or
// the reason (an errno value) of the write that failed, ENOSPC for one that took nothing.
int WriteAll(int fd, const char *data, size_t size, int64_t offset = -1);
// Reads exactly size bytes at offset; a short file is a failure.
Error ReadAt(int fd, int64_t offset, int64_t size, std::string &data);
// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string &path);
// Renames from to to, replacing what is there, and syncs the folder: only then does a power cut leave
// the new name rather than the old one.
Error MoveIntoPlace(const std::string &from, const std::string &to);
std::string SystemError(int err);

} // namespace fileutils
