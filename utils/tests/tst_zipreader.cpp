/*
 * Tests CZipFile's listing of a ZIP archive's central directory. The archives are built with the
 * 7zz tool in a temporary folder and then edited at the byte level with little-endian helpers.
 * initTestCase packs one sample archive that most cases read. Other cases give its directory entry
 * comments, cut it at chosen lengths or at every length, or store one archive inside another. Each
 * case checks the load() result, count(), the fields of entry(i), and that an out-of-range index
 * gives null.
 */
#include "CZipFile.h"

#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

namespace {

uint16_t u16(const QByteArray& data, int at)
{
    // Little-endian, low byte first: the bytes 0x50 0x4B read as 0x4B50.
    return uint16_t(uchar(data[at]) | uchar(data[at + 1]) << 8);
}

uint32_t u32(const QByteArray& data, int at)
{
    return uint32_t(u16(data, at)) | uint32_t(u16(data, at + 2)) << 16;
}

void put16(QByteArray& data, int at, uint16_t value)
{
    data[at] = char(value & 0xFF);
    data[at + 1] = char(value >> 8);
}

void put32(QByteArray& data, int at, uint32_t value)
{
    put16(data, at, uint16_t(value & 0xFFFF));
    put16(data, at + 2, uint16_t(value >> 16));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // Gives an empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

std::string local(const QString& path)
{
    // encodeName gives the local 8-bit file name encoding for the std::string path that CZipFile
    // takes.
    return QFile::encodeName(path).toStdString();
}

// The directory's place as the end record (the last 22 bytes, no archive comment) gives it.
struct Directory
{
    int offset;
    int size;
};

Directory directoryOf(const QByteArray& zip)
{
    // The end record holds the directory's size at +12 and its offset at +16; this holds only with
    // no archive comment, since the end record is then the last 22 bytes.
    const int end = zip.size() - 22;
    return {int(u32(zip, end + 16)), int(u32(zip, end + 12))};
}

// Gives the entries of an archive made without comments the comments given, in order.
QByteArray withEntryComments(const QByteArray& zip, const QList<QByteArray>& comments)
{
    const Directory directory = directoryOf(zip);
    // Everything before the directory is kept as is, so the directory offset in the end record
    // stays right.
    QByteArray rebuilt = zip.left(directory.offset);
    int at = directory.offset;
    for (const QByteArray& comment : comments) {
        // A central record is 46 fixed bytes plus its name and extra field lengths (at +28 and
        // +30). The comment length at +32 is set in the copy and the comment is appended after it.
        const int length = 46 + u16(zip, at + 28) + u16(zip, at + 30);
        QByteArray record = zip.mid(at, length);
        put16(record, 32, uint16_t(comment.size()));
        rebuilt += record + comment;
        // Steps past the original record, including any comment it had; comments must hold one
        // item per entry.
        at += length + u16(zip, at + 32);
    }
    QByteArray end = zip.mid(zip.size() - 22);
    // Only the directory size changes: comments "a", "bb", "ccc" make it 6 bytes larger.
    put32(end, 12, uint32_t(rebuilt.size() - directory.offset));
    return rebuilt + end;
}

} // namespace

class TestZipReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsAnArchiveMadeBy7zz();
    void listsEntryComments();
    void failures_data();
    void failures();
    void truncatedArchives_data();
    void truncatedArchives();
    void everyCutIsSafe();
    void storedZipInsideAZip();
    void clearAndReload();

private:
    // Packs files (name -> content) into archive with 7zz; extra switches before the names.
    QString pack(const QString& archive, const std::map<QString, QByteArray>& files, const QStringList& switches = {});

    // Holds the sources and every archive; it is removed along with the test object.
    QTemporaryDir dir;
    QString sample; // a.txt, 渲染/场景.max, big.log
};

QString TestZipReader::pack(const QString& archive, const std::map<QString, QByteArray>& files,
                            const QStringList& switches)
{
    // Sources go into a folder named after the archive's base name, and 7zz runs there so entry
    // names are stored relative to it.
    const QString source = dir.filePath(QFileInfo(archive).completeBaseName() + QStringLiteral(".src"));
    QStringList names;
    for (const auto& [name, content] : files) {
        const QString path = source + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        if (!writeAll(path, content))
            return QString();
        names << name;
    }
    QProcess sevenZip;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A UTF-8 locale and -mcu=on make 7zz store non-ASCII names as UTF-8, which sets the flag bit
    // checked in listsAnArchiveMadeBy7zz.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    sevenZip.setProcessEnvironment(environment);
    sevenZip.setWorkingDirectory(source);
    sevenZip.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = dir.filePath(archive);
    sevenZip.start(QStringLiteral("7zz"), QStringList{QStringLiteral("a"), QStringLiteral("-tzip"),
                                                     QStringLiteral("-mcu=on"), path}
                                              + switches + names);
    // Any failure, including running past testwaits::kHangCapMs, logs 7zz's merged output and
    // returns an empty path.
    if (!sevenZip.waitForFinished(testwaits::kHangCapMs) || sevenZip.exitCode() != 0) {
        qWarning() << sevenZip.readAll();
        return QString();
    }
    return path;
}

void TestZipReader::initTestCase()
{
    QVERIFY(dir.isValid());
    sample = pack(QStringLiteral("sample.zip"), {
                                                    {QStringLiteral("a.txt"), "abc"},
                                                    {QStringLiteral("渲染/场景.max"), "hello\n"},
                                                    {QStringLiteral("big.log"), QByteArray(10000, 'x')},
                                                });
    QVERIFY(!sample.isEmpty());
}

void TestZipReader::listsAnArchiveMadeBy7zz()
{
    CZipFile zip(local(sample));
    QCOMPARE(zip.load(), int(CZipFile::Loaded));
    QCOMPARE(zip.count(), 3);

    const QByteArray bytes = readAll(sample);
    std::map<std::string, const CZipFile::Entry*> byName;
    for (int i = 0; i < zip.count(); ++i) {
        const CZipFile::Entry* entry = zip.entry(i);
        QVERIFY(entry);
        // The central directory record signature.
        QCOMPARE(entry->signature, 0x02014B50u);
        QCOMPARE(size_t(entry->fileNameLength), entry->fileName.size());
        QCOMPARE(entry->comment, std::string());
        // Each entry points at its own local header.
        const int at = int(entry->localHeaderOffset);
        // Each entry's offset must land on a local header signature, with the same name stored
        // after its 30 fixed bytes and the length at +26.
        QCOMPARE(u32(bytes, at), 0x04034B50u);
        QCOMPARE(bytes.mid(at + 30, u16(bytes, at + 26)).toStdString(), entry->fileName);
        byName[entry->fileName] = entry;
    }
    QCOMPARE(byName.size(), size_t(3));

    const CZipFile::Entry* chinese = byName.at("渲染/场景.max");
    // Bit 11 of the flags marks the name as UTF-8.
    QVERIFY(chinese->flags & 0x0800); // names in UTF-8
    QCOMPARE(chinese->uncompressedSize, 6u);

    const CZipFile::Entry* text = byName.at("a.txt");
    QCOMPARE(text->uncompressedSize, 3u);
    QCOMPARE(text->crc32, 0x352441C2u);

    const CZipFile::Entry* log = byName.at("big.log");
    // Method 8 is deflate, and 10000 repeated 'x' bytes compress to under 1000.
    QCOMPARE(log->compressionMethod, uint16_t(8));
    QCOMPARE(log->uncompressedSize, 10000u);
    QVERIFY(log->compressedSize < 1000);
}

void TestZipReader::listsEntryComments()
{
    // The second comment holds a NUL: the comment string stops at it ("cut"), while commentLength
    // keeps the stored 8.
    const QByteArray commented = withEntryComments(readAll(sample), {"第一个", QByteArray("cut\0here", 8), ""});
    const QString path = dir.filePath(QStringLiteral("commented.zip"));
    QVERIFY(writeAll(path, commented));

    CZipFile zip(local(path));
    QCOMPARE(zip.load(), int(CZipFile::Loaded));
    QCOMPARE(zip.count(), 3);
    QCOMPARE(zip.entry(0)->comment, std::string("第一个"));
    QCOMPARE(zip.entry(1)->comment, std::string("cut"));
    QCOMPARE(zip.entry(1)->commentLength, uint16_t(8));
    QCOMPARE(zip.entry(2)->comment, std::string());
    QCOMPARE(zip.entry(2)->commentLength, uint16_t(0));
}

void TestZipReader::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content"); // written to path unless null
    QTest::addColumn<int>("result");
    QTest::newRow("empty path") << QString() << QByteArray() << int(CZipFile::CannotOpen);
    QTest::newRow("missing") << "missing.zip" << QByteArray() << int(CZipFile::CannotOpen);
    QTest::newRow("folder") << "." << QByteArray() << int(CZipFile::CannotOpen);
    QTest::newRow("text") << "notes.zip" << QByteArray("just some notes\n") << int(CZipFile::NotZip);
    // QByteArray("") is empty but not null, so a file of zero bytes is written; QByteArray() is
    // null, so nothing is written.
    QTest::newRow("empty file") << "empty.zip" << QByteArray("") << int(CZipFile::NotZip);
    QTest::newRow("three bytes") << "short.zip" << QByteArray("PK\x03") << int(CZipFile::NotZip);
    // Starts with a central directory signature instead of a local header, which load reports as
    // NotZip.
    QTest::newRow("directory first") << "odd.zip" << QByteArray("PK\x01\x02rest") << int(CZipFile::NotZip);
}

void TestZipReader::failures()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    // An empty path stays empty, so CZipFile receives an empty string.
    const QString full = path.isEmpty() ? QString() : dir.filePath(path);
    if (!content.isNull())
        QVERIFY(writeAll(full, content));
    CZipFile zip(local(full));
    QCOMPARE(zip.load(), result);
    QCOMPARE(zip.count(), 0);
    QCOMPARE(zip.entry(0), nullptr);
}

void TestZipReader::truncatedArchives_data()
{
    const QByteArray bytes = readAll(sample);
    const Directory directory = directoryOf(bytes);
    // Length of the first central record, the point at which exactly one entry is complete.
    const int firstRecord = 46 + u16(bytes, directory.offset + 28) + u16(bytes, directory.offset + 30);
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("entries");
    QTest::newRow("local header only") << 40 << 0;
    QTest::newRow("before the directory") << directory.offset << 0;
    QTest::newRow("inside the first header") << directory.offset + 20 << 0;
    QTest::newRow("inside the first name") << directory.offset + 47 << 0;
    QTest::newRow("after the first record") << directory.offset + firstRecord << 1;
    // Cutting the end record still lists all 3 entries, so the listing must not rely on the end
    // record.
    QTest::newRow("end record cut") << bytes.size() - 5 << 3;
}

void TestZipReader::truncatedArchives()
{
    QFETCH(int, keep);
    QFETCH(int, entries);
    const QString path = dir.filePath(QStringLiteral("truncated.zip"));
    QVERIFY(writeAll(path, readAll(sample).left(keep)));
    CZipFile zip(local(path));
    QCOMPARE(zip.load(), int(CZipFile::Loaded));
    QCOMPARE(zip.count(), entries);
}

// Each cut from 0 bytes to the full length must load: under 4 bytes it is NotZip, otherwise Loaded
// with at most 3 entries. No name may be longer than its stated length, and the full file gives
// all 3.
void TestZipReader::everyCutIsSafe()
{
    const QByteArray bytes = withEntryComments(readAll(sample), {"a", "bb", "ccc"});
    const QString path = dir.filePath(QStringLiteral("cut.zip"));
    CZipFile zip;
    for (int keep = 0; keep <= bytes.size(); ++keep) {
        QVERIFY(writeAll(path, bytes.left(keep)));
        zip.setPath(local(path));
        const int result = zip.load();
        QVERIFY(result == (keep < 4 ? int(CZipFile::NotZip) : int(CZipFile::Loaded)));
        QVERIFY(zip.count() <= 3);
        for (int i = 0; i < zip.count(); ++i)
            QVERIFY(size_t(zip.entry(i)->fileNameLength) >= zip.entry(i)->fileName.size());
    }
    QCOMPARE(zip.count(), 3);
}

// -mx0 stores the inner archive uncompressed, so its directory signatures appear in the outer
// archive's data; the listing must still give the outer archive's 2 entries in order.
void TestZipReader::storedZipInsideAZip()
{
    const QString inner = pack(QStringLiteral("inner.zip"), {{QStringLiteral("x.bin"), "x"}, {QStringLiteral("y.bin"), "y"}});
    QVERIFY(!inner.isEmpty());
    // Stored as it is, the inner archive's directory lies in the outer one's data.
    const QString outer = pack(QStringLiteral("outer.zip"), {{QStringLiteral("inner.zip"), readAll(inner)},
                                                             {QStringLiteral("note.txt"), "note"}},
                               {QStringLiteral("-mx0")});
    QVERIFY(!outer.isEmpty());
    CZipFile zip(local(outer));
    QCOMPARE(zip.load(), int(CZipFile::Loaded));
    QCOMPARE(zip.count(), 2);
    QCOMPARE(zip.entry(0)->fileName, std::string("inner.zip"));
    QCOMPARE(zip.entry(1)->fileName, std::string("note.txt"));
}

void TestZipReader::clearAndReload()
{
    CZipFile zip;
    QCOMPARE(zip.path(), std::string());
    // A default object has an empty path, and loading it gives CannotOpen.
    QCOMPARE(zip.load(), int(CZipFile::CannotOpen));
    zip.setPath(local(sample));
    QCOMPARE(zip.path(), local(sample));
    QCOMPARE(zip.load(), int(CZipFile::Loaded));
    QCOMPARE(zip.load(), int(CZipFile::Loaded)); // replaces, never appends
    QCOMPARE(zip.count(), 3);
    // Indexes past the end and below zero both give null.
    QCOMPARE(zip.entry(3), nullptr);
    QCOMPARE(zip.entry(-1), nullptr);
    // clear empties both the entries and the path.
    zip.clear();
    QCOMPARE(zip.count(), 0);
    QCOMPARE(zip.path(), std::string());
    QCOMPARE(zip.entry(0), nullptr);
}

QTEST_GUILESS_MAIN(TestZipReader)
#include "tst_zipreader.moc"
