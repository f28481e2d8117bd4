/*
 * Builds a ustar archive in memory. add appends a 512-byte header for each entry and, for plain
 * files only, the data padded to whole 512-byte blocks. save writes everything followed by two
 * zero blocks, which mark the end of a tar archive.
 */
#pragma once
// Writes small tar archives byte by byte, so tests can hand 7-Zip entries that no packer of ours
// would make: "../" steps, absolute names, links.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

class TestTar final
{
public:
    enum Type : char { File = '0', HardLink = '1', SymLink = '2', Folder = '5' };

    TestTar& add(const QByteArray& name, const QByteArray& data, Type type = File, const QByteArray& link = {})
    {
        char header[512];
        std::memset(header, 0, sizeof header);
        // Names and link targets are cut to 99 bytes, so the zeroed field always keeps a
        // terminating zero.
        std::memcpy(header, name.constData(), size_t(qMin(name.size(), 99)));
        octal(header + 100, 8, type == Folder ? 0755 : 0644);
        octal(header + 108, 8, 0);
        octal(header + 116, 8, 0);
        // Links and folders record size 0 and add no data blocks.
        octal(header + 124, 12, type == File ? data.size() : 0);
        octal(header + 136, 12, 1700000000);
        header[156] = type;
        std::memcpy(header + 157, link.constData(), size_t(qMin(link.size(), 99)));
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        // The checksum is summed with its own field read as eight spaces; six octal digits, a zero
        // byte and a space then replace them.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        std::snprintf(header + 148, 8, "%06o", sum);
        header[155] = ' ';
        m_bytes.append(header, sizeof header);
        if (type == File) {
            m_bytes.append(data);
            // For 700 bytes of data, 700 % 512 = 188, so 324 zero bytes follow; for exactly 512
            // bytes, (512 - 0) % 512 adds none.
            m_bytes.append(QByteArray((512 - data.size() % 512) % 512, '\0'));
        }
        return *this;
    }

    bool save(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(m_bytes + QByteArray(1024, '\0')) == m_bytes.size() + 1024;
    }

private:
    static void octal(char* field, int width, qint64 value)
    {
        std::snprintf(field, size_t(width), "%0*llo", width - 1, static_cast<unsigned long long>(value));
    }

    QByteArray m_bytes;
};
