/*
 * Reads a zip archive's central directory into a list of entries, without touching the stored file
 * data. load opens the path, maps the file or else reads it whole, and requires the local header
 * signature at byte 0. It finds the directory through the end record, falling back to a forward
 * search, then parses central headers back to back. count and entry give read-only access by
 * index, and clear drops both entries and path.
 */
#include "CZipFile.h"

#include <QFile>
#include <QString>

#include <cstring>

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndOfDirectorySignature = 0x06054B50;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kMaxArchiveCommentSize = 0xFFFF;

class Reader
{
public:
    Reader(const uchar* data, size_t size) : data(data), size(size) {}

    // Little-endian and unchecked: callers must first confirm the bytes lie within size through
    // fits.
    uint16_t u16(size_t at) const { return uint16_t(data[at] | data[at + 1] << 8); }
    uint32_t u32(size_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
    // Tested as length <= size - at so the sum cannot overflow; for size 100, fits(98, 4) is false
    // because 4 > 2.
    bool fits(size_t at, size_t length) const { return at <= size && length <= size - at; }

    std::string text(size_t at, size_t length) const
    {
        const char* begin = reinterpret_cast<const char*>(data + at);
        // strnlen ends the text at its first NUL, so a name holding a NUL is cut there.
        return std::string(begin, strnlen(begin, length));
    }

    // Where the directory starts by the end record. The forward search for the first header
    // signature can stop inside stored data (a zip kept uncompressed in a zip), so the end
    // record is asked first.
    size_t directoryByEndRecord() const
    {
        if (size < kEndOfDirectorySize)
            return SIZE_MAX;
        // The archive comment is at most 0xFFFF bytes, so the record starts no lower than this;
        // for a 100-byte file lowest is 0.
        const size_t lowest = size - kEndOfDirectorySize > kMaxArchiveCommentSize
            ? size - kEndOfDirectorySize - kMaxArchiveCommentSize
            : 0;
        // Starts one above size - 22 so the first position tested is size - 22, and stops after
        // testing lowest itself.
        for (size_t at = size - kEndOfDirectorySize + 1; at-- > lowest;) {
            // The comment length at offset 20 must end the record exactly at end of file, so a
            // signature inside comment text is passed over; for size 122, a record at 100 with a
            // comment length of 0 matches.
            if (u32(at) != kEndOfDirectorySignature || at + kEndOfDirectorySize + u16(at + 20) != size)
                continue;
            const size_t offset = u32(at + 16);
            if (fits(offset, 4) && u32(offset) == kCentralHeaderSignature)
                return offset;
            // The highest matching record decides alone: a bad directory offset sends load to the
            // forward search.
            return SIZE_MAX;
        }
        return SIZE_MAX;
    }

    size_t directoryBySearch() const
    {
        for (size_t at = 0; fits(at, 4); ++at) {
            if (u32(at) == kCentralHeaderSignature)
                return at;
        }
        return SIZE_MAX;
    }

private:
    const uchar* data;
    size_t size;
};

} // namespace

CZipFile::CZipFile() = default;

CZipFile::CZipFile(const std::string& path) : archivePath(path) {}

CZipFile::~CZipFile()
{
    clear();
}

void CZipFile::setPath(const std::string& path)
{
    archivePath = path;
}

const std::string& CZipFile::path() const
{
    return archivePath;
}

int CZipFile::load()
{
    // Cleared first, so a failed load leaves no entries from an earlier one.
    entries.clear();
    if (archivePath.empty())
        return CannotOpen;
    QFile file(QFile::decodeName(QByteArray::fromStdString(archivePath)));
    if (!file.open(QIODevice::ReadOnly))
        return CannotOpen;

    // Mapped rather than read, so a large archive costs no memory; the map goes with file.
    QByteArray readBytes;
    const qint64 fileSize = file.size();
    // An empty file is not mapped, and readBytes keeps the fallback copy alive for as long as
    // reader uses it.
    const uchar* data = fileSize > 0 ? file.map(0, fileSize) : nullptr;
    size_t size = size_t(fileSize);
    if (data == nullptr) {
        readBytes = file.readAll();
        data = reinterpret_cast<const uchar*>(readBytes.constData());
        size = size_t(readBytes.size());
    }
    const Reader reader(data, size);
    // An empty or short file fails here as NotZip.
    if (!reader.fits(0, 4) || reader.u32(0) != kLocalHeaderSignature)
        return NotZip;

    size_t at = reader.directoryByEndRecord();
    if (at == SIZE_MAX)
        at = reader.directoryBySearch();
    // Stops at the first record that is cut off or lacks the signature; the entries before it are
    // kept and Loaded is still returned, even with none.
    while (at != SIZE_MAX && reader.fits(at, kCentralHeaderSize) && reader.u32(at) == kCentralHeaderSignature) {
        auto record = std::make_unique<Entry>();
        record->signature = reader.u32(at);
        record->versionMadeBy = reader.u16(at + 4);
        record->versionNeeded = reader.u16(at + 6);
        record->flags = reader.u16(at + 8);
        record->compressionMethod = reader.u16(at + 10);
        record->modificationTime = reader.u16(at + 12);
        record->modificationDate = reader.u16(at + 14);
        record->crc32 = reader.u32(at + 16);
        record->compressedSize = reader.u32(at + 20);
        record->uncompressedSize = reader.u32(at + 24);
        record->fileNameLength = reader.u16(at + 28);
        record->extraFieldLength = reader.u16(at + 30);
        record->commentLength = reader.u16(at + 32);
        record->diskNumberStart = reader.u16(at + 34);
        record->internalAttributes = reader.u16(at + 36);
        record->externalAttributes = reader.u32(at + 38);
        record->localHeaderOffset = reader.u32(at + 42);
        const size_t name = at + kCentralHeaderSize;
        const size_t extra = name + record->fileNameLength;
        const size_t comment = extra + record->extraFieldLength;
        // For at 1000 with a name of 8 and no extra field or comment, the next record starts at
        // 1054.
        const size_t next = comment + record->commentLength;
        if (!reader.fits(at, next - at))
            break;
        record->fileName = reader.text(name, record->fileNameLength);
        record->extraField = reader.text(extra, record->extraFieldLength);
        record->comment = reader.text(comment, record->commentLength);
        entries.push_back(std::move(record));
        at = next;
    }
    return Loaded;
}

int CZipFile::count() const
{
    return int(entries.size());
}

const CZipFile::Entry* CZipFile::entry(int index) const
{
    // Out-of-range indexes give nullptr rather than failing.
    if (index < 0 || index >= count())
        return nullptr;
    return entries[size_t(index)].get();
}

void CZipFile::clear()
{
    entries.clear();
    // The path goes too, so load returns CannotOpen until setPath is called again.
    archivePath.clear();
}
