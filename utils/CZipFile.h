#pragma once
// Lists the entries of a zip archive from its central directory, without unpacking anything.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CZipFile
{
public:
    // One central-directory file header; numbers as stored, texts cut at their first zero
    // byte and empty when absent.
    struct Entry
    {
        uint32_t signature = 0;
        uint16_t versionMadeBy = 0;
        uint16_t versionNeeded = 0;
        uint16_t flags = 0;
        uint16_t compressionMethod = 0;
        uint16_t modificationTime = 0;
        uint16_t modificationDate = 0;
        uint32_t crc32 = 0;
        uint32_t compressedSize = 0;
        uint32_t uncompressedSize = 0;
        uint16_t fileNameLength = 0;
        uint16_t extraFieldLength = 0;
        uint16_t commentLength = 0;
        uint16_t diskNumberStart = 0;
        uint16_t internalAttributes = 0;
        uint32_t externalAttributes = 0;
        uint32_t localHeaderOffset = 0;
        std::string fileName;
        std::string extraField;
        std::string comment;
    };

    enum LoadResult { Loaded = 0, CannotOpen = 1, NotZip = 2 };

    CZipFile();
    explicit CZipFile(const std::string& path);
    CZipFile(const CZipFile&) = delete;
    CZipFile& operator=(const CZipFile&) = delete;
    virtual ~CZipFile();

    void setPath(const std::string& path);
    const std::string& path() const;

    // Replaces the entries by those of the archive at path(). An archive cut short lists
    // the entries that lie wholly inside it.
    int load();

    int count() const;
    // Null unless 0 <= index < count().
    const Entry* entry(int index) const;

    // Drops the entries and empties the path.
    void clear();

private:
    std::string archivePath;
    std::vector<std::unique_ptr<Entry>> entries;
};
