// Files, folders, paths, version records and the shell and shutdown hand-offs of Utils.
#include "utils.h"

#include "DesktopShell.h"
#include "StderrCapture.h"
#include "SystemShutdown.h"
#include "TestWaits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

QString fromW(const std::wstring& s)
{
    return QString::fromStdWString(s);
}

std::wstring toW(const QString& s)
{
    return s.toStdWString();
}

// True only when the file opens and every byte is written; the default empty array makes an empty
// file.
bool writeFile(const QString& path, const QByteArray& bytes = {})
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// lstat reports a link's own entry rather than its target's, which is why the link rows expect
// 0777. Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so a shared
// folder reads 01777; -1 means nothing could be examined at the path.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Sets an environment variable (TMPDIR, XDG_RUNTIME_DIR) for the life of the object.
class EnvScope final
{
public:
    // The old value is read before it is overwritten, and the destructor writes it back. An empty
    // path sets the variable to empty, which is how the rows called "unset" are made.
    EnvScope(const char* name, const QString& path) : m_name(name), m_before(qgetenv(name))
    {
        qputenv(name, QFile::encodeName(path));
    }
    ~EnvScope() { qputenv(m_name, m_before); }
    Q_DISABLE_COPY(EnvScope)

private:
    const char* m_name;
    QByteArray m_before;
};

// Points the fallback for a missing or unusable $TMPDIR at a folder of the test's own.
class SystemTempScope final
{
public:
    explicit SystemTempScope(const QString& path) { Utils::setSystemTempDir(path); }
    // Resets to /tmp rather than to a saved value, so every later test sees /tmp as the system
    // folder again.
    ~SystemTempScope() { Utils::setSystemTempDir(QStringLiteral("/tmp")); }
    Q_DISABLE_COPY(SystemTempScope)
};

// The per-user folder name the tests expect inside a shared folder: base, then the fixed prefix
// joined to the real uid, e.g. uid 1000 gives a name ending in "-1000".
QString ownName(const QString& base)
{
    return base + QStringLiteral("/corvane-") + QString::number(::getuid());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so callers cannot tell it apart from an empty
    // file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One call of a foreachDir callback, in the order it came.
struct Visit
{
    bool folder;
    QString path;
};

} // namespace

// Each slot is a QtTest case, and each _data slot fills the rows that QFETCH reads in the slot of
// the same name. m_dir lives for the whole run, so fixtures made under it stay between rows and
// between cases.
class TestFiles : public QObject
{
    Q_OBJECT

private slots:
    void selfModule();
    void moduleFilePath();
    void versionRecord_data();
    void versionRecord();
    void noVersionRecord_data();
    void noVersionRecord();
    void selfVersions();

    void walkOrderAndStop();
    void walkStopsAtFolder();
    void walkUnlistable_data();
    void walkUnlistable();
    void walkDoesNotFollowLinks();
    void walkPatternsAndSeparators_data();
    void walkPatternsAndSeparators();
    void listDirRecursive();

    void splitFilePath_data();
    void splitFilePath();
    void fileSize_data();
    void fileSize();
    void ensureDir_data();
    void ensureDir();

    void configPaths();
    void userTempDir_data();
    void userTempDir();
    void userTempDirFollowsTmpdir();
    void tmpdirAsGiven_data();
    void tmpdirAsGiven();
    void privateRuntimeDir_data();
    void privateRuntimeDir();
    void tmpdirLineOncePerCauseInTheLog();
    void ensurePrivateDir_data();
    void ensurePrivateDir();
    void ensurePrivateDirNeverFollowsASwappedLink();
    void tempZipPaths();
    void tempZipsInSharedTemp();
    void tempZipsUnderFallback();

    void shellThroughStandIn();
    void linuxShellArguments_data();
    void linuxShellArguments();
    void shutdownThroughStandIn();
    void linuxShutdownCommand_data();
    void linuxShutdownCommand();

private:
    QTemporaryDir m_dir;
};

void TestFiles::selfModule()
{
    std::wstring path;
    QVERIFY(Utils::getSelfModulePath(path));
    QCOMPARE(fromW(path), QCoreApplication::applicationFilePath());

    // The starting text shows the call replaces the output; the answer must not end with a
    // separator.
    std::wstring dir = L"unchanged";
    QVERIFY(Utils::getSelfModuleDir(dir));
    QCOMPARE(fromW(dir), QCoreApplication::applicationDirPath());
    QVERIFY(!fromW(dir).endsWith(QLatin1Char('/')));
}

void TestFiles::moduleFilePath()
{
    const qint64 self = QCoreApplication::applicationPid();
    std::wstring path;
    QVERIFY(Utils::getModuleFilePath(self, nullptr, path));
    QCOMPARE(fromW(path), QCoreApplication::applicationFilePath());

    // An address inside the library (its record of machine facts) names the library's file.
    QVERIFY(Utils::getModuleFilePath(self, &Utils::mac(), path));
    QCOMPARE(QFileInfo(fromW(path)).canonicalFilePath(),
             QFileInfo(QStringLiteral(CORVANE_PROGRAM_DIR "/libUtils.so")).canonicalFilePath());

    path = L"unchanged";
    // An address at 16 lies in no loaded file, and pids 0 and -1 name no process. Each refusal
    // must leave the output as it was.
    QVERIFY(!Utils::getModuleFilePath(self, reinterpret_cast<const void*>(quintptr(16)), path));
    QVERIFY(!Utils::getModuleFilePath(0, nullptr, path));
    QVERIFY(!Utils::getModuleFilePath(-1, nullptr, path));
    QCOMPARE(fromW(path), QStringLiteral("unchanged"));
}

void TestFiles::versionRecord_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the project's library") << QStringLiteral(CORVANE_PROGRAM_DIR "/libUtils.so")
                                           << QStringLiteral(CORVANE_PROJECT_VERSION);
    QTest::newRow("a program with its own version") << QStringLiteral(PROCESS_PEER) << QStringLiteral("2.5.0.17");

    // The record travels with the file.
    const QString copy = m_dir.filePath(QStringLiteral("renamed.exe"));
    // The copy keeps the peer program's bytes under a new name, so only the file's content can
    // supply the version.
    QFile::copy(QStringLiteral(PROCESS_PEER), copy);
    QTest::newRow("a renamed copy") << copy << QStringLiteral("2.5.0.17");

    // Without section headers the record is still found through the program headers.
    QByteArray elf = readFile(QStringLiteral(PROCESS_PEER));
    memset(elf.data() + 40, 0, 8);   // e_shoff of a 64-bit file
    const QString noSections = m_dir.filePath(QStringLiteral("nosections"));
    writeFile(noSections, elf);
    QTest::newRow("no section headers") << noSections << QStringLiteral("2.5.0.17");
}

void TestFiles::versionRecord()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QString version;
    QVERIFY(Utils::getEXEVersion(path, version));
    QCOMPARE(version, expected);
}

void TestFiles::noVersionRecord_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("missing.exe"));
    QTest::newRow("folder") << m_dir.path();

    const QString empty = m_dir.filePath(QStringLiteral("empty.exe"));
    writeFile(empty);
    QTest::newRow("empty") << empty;

    const QString text = m_dir.filePath(QStringLiteral("text.exe"));
    writeFile(text, "Corvane 1.2.3.4\n");
    QTest::newRow("text") << text;

    // A system program that exists but carries no record of this kind.
    QTest::newRow("a program without a record") << QStandardPaths::findExecutable(QStringLiteral("true"));

    const QByteArray peer = readFile(QStringLiteral(PROCESS_PEER));
    const QString truncated = m_dir.filePath(QStringLiteral("truncated.exe"));
    // The first 200 bytes keep the start of the file but nothing the record could be found
    // through.
    writeFile(truncated, peer.left(200));
    QTest::newRow("truncated") << truncated;

    // A record whose number does not fit in 16 bits is not a record the build writes.
    QByteArray bad = peer;
    // The note's name is searched together with its terminating zero byte, so only the record
    // itself matches.
    const int note = bad.indexOf(QByteArray("Corvane\0", 8));
    QVERIFY(note > 0);
    bad[note + 8 + 2] = char(1);   // first number becomes 2 + 0x10000
    const QString oversized = m_dir.filePath(QStringLiteral("oversized.exe"));
    writeFile(oversized, bad);
    QTest::newRow("number out of range") << oversized;

    // Section and program tables pointing past the end of the file.
    QByteArray wild = peer;
    memset(wild.data() + 32, 0x7f, 16);   // e_phoff and e_shoff
    const QString wildOffsets = m_dir.filePath(QStringLiteral("wild.exe"));
    writeFile(wildOffsets, wild);
    QTest::newRow("tables beyond the end") << wildOffsets;
}

// Every failure must leave the output exactly as it was given.
void TestFiles::noVersionRecord()
{
    QFETCH(QString, path);
    QString version = QStringLiteral("untouched");
    QVERIFY(!Utils::getEXEVersion(path, version));
    QCOMPARE(version, QStringLiteral("untouched"));
}

void TestFiles::selfVersions()
{
    QString version;
    // The test program's own record and the module's must both read the same version. Clearing the
    // string between the calls shows the second call writes its own answer.
    QVERIFY(Utils::getSelfExeVersion(version));
    QCOMPARE(version, QStringLiteral("3.1.4.1"));
    version.clear();
    QVERIFY(Utils::getModuleVersion(version));
    QCOMPARE(version, QStringLiteral("3.1.4.1"));
}

void TestFiles::walkOrderAndStop()
{
    const QString root = m_dir.filePath(QStringLiteral("walk"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/s")));
    // Top level: x, y and a hidden file; s holds z and w.
    for (const char* name : {"x", "y", ".hidden", "s/z", "s/w"})
        QVERIFY(writeFile(root + QLatin1Char('/') + QLatin1String(name)));

    std::vector<Visit> visits;
    const int result = Utils::foreachDir(
        toW(root),
        [&](const std::wstring& p) {
            visits.push_back({true, fromW(p)});
            return true;
        },
        [&](const std::wstring& p) {
            // The walk is expected to report each entry as a full path below root.
            visits.push_back({false, fromW(p)});
            // Any file of s ends the listing of s only.
            return !fromW(p).startsWith(root + QStringLiteral("/s/"));
        });
    QCOMPARE(result, 0);

    QStringList topFiles;
    int folderAt = -1;
    int insideAt = -1;
    int inside = 0;
    // Which of z and w comes first depends on the folder's order, so the loop counts the files
    // inside s instead of naming them.
    for (int i = 0; i < int(visits.size()); ++i) {
        const Visit& v = visits[size_t(i)];
        if (v.folder) {
            QCOMPARE(v.path, root + QStringLiteral("/s"));
            QCOMPARE(folderAt, -1);
            folderAt = i;
        } else if (v.path.startsWith(root + QStringLiteral("/s/"))) {
            ++inside;
            insideAt = i;
        } else {
            topFiles << v.path;
        }
    }
    QVERIFY(folderAt >= 0);
    // Exactly one file of s is seen, because refusing it stops s. The top-level files and the
    // hidden one are still all seen, so a refusal inside s does not end the whole walk.
    QCOMPARE(inside, 1);
    // A folder is reported before anything inside it.
    QVERIFY(folderAt < insideAt);
    topFiles.sort();
    QCOMPARE(topFiles, (QStringList{root + QStringLiteral("/.hidden"), root + QStringLiteral("/x"),
                                    root + QStringLiteral("/y")}));
}

void TestFiles::walkStopsAtFolder()
{
    const QString root = m_dir.filePath(QStringLiteral("stopdir"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/s")));
    QVERIFY(writeFile(root + QStringLiteral("/s/z")));

    int folders = 0;
    int files = 0;
    QCOMPARE(Utils::foreachDir(
                 toW(root),
                 [&](const std::wstring&) {
                     ++folders;
                     // Refusing a folder keeps the walk out of it: s is seen once, z never, and
                     // the result is still 0.
                     return false;
                 },
                 [&](const std::wstring&) {
                     ++files;
                     return true;
                 }),
             0);
    QCOMPARE(folders, 1);
    QCOMPARE(files, 0);
}

void TestFiles::walkUnlistable_data()
{
    QTest::addColumn<QString>("dir");
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("no-such-folder"));
    const QString file = m_dir.filePath(QStringLiteral("plain-file"));
    writeFile(file);
    QTest::newRow("a file") << file;
    QTest::newRow("empty") << QString();
}

void TestFiles::walkUnlistable()
{
    QFETCH(QString, dir);
    int calls = 0;
    const auto count = [&](const std::wstring&) {
        ++calls;
        return true;
    };
    // A missing path, a plain file and an empty path all give -1 before any callback runs.
    QCOMPARE(Utils::foreachDir(toW(dir), count, count), -1);
    QCOMPARE(calls, 0);
}

void TestFiles::walkDoesNotFollowLinks()
{
    // A link back to the top would make a walk that follows links endless.
    const QString root = m_dir.filePath(QStringLiteral("links"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/real")));
    QVERIFY(writeFile(root + QStringLiteral("/real/f")));
    // up points back at root, and again points at real; a walk that followed them would loop or
    // list real twice.
    QVERIFY(QFile::link(root, root + QStringLiteral("/real/up")));
    QVERIFY(QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/again")));

    QStringList folders;
    QStringList files;
    QCOMPARE(Utils::foreachDir(
                 toW(root),
                 [&](const std::wstring& p) {
                     folders << fromW(p);
                     return true;
                 },
                 [&](const std::wstring& p) {
                     files << fromW(p);
                     return true;
                 }),
             0);
    files.sort();
    // Both links are reported to the file callback as entries of their own and never entered, so
    // real is the only folder.
    QCOMPARE(folders, QStringList{root + QStringLiteral("/real")});
    QCOMPARE(files, (QStringList{root + QStringLiteral("/again"), root + QStringLiteral("/real/f"),
                                 root + QStringLiteral("/real/up")}));
}

void TestFiles::walkPatternsAndSeparators_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("expected");   // names below the fixture folder

    QTest::newRow("plain") << QString() << QStringList{"sub", "sub/in", "xa", "xb", "y"};
    QTest::newRow("trailing slash") << QStringLiteral("/") << QStringList{"sub", "sub/in", "xa", "xb", "y"};
    QTest::newRow("all entries") << QStringLiteral("/*") << QStringList{"sub", "sub/in", "xa", "xb", "y"};
    QTest::newRow("matching entries") << QStringLiteral("/x*") << QStringList{"xa", "xb"};
}

void TestFiles::walkPatternsAndSeparators()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, expected);

    const QString root = m_dir.filePath(QStringLiteral("patterns"));
    // m_dir outlives the rows, so the fixture is made on the first row and reused by the others.
    if (!QFileInfo::exists(root)) {
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
        for (const char* name : {"xa", "xb", "y", "sub/in"})
            QVERIFY(writeFile(root + QLatin1Char('/') + QLatin1String(name)));
    }
    QStringList seen;
    const auto record = [&](const std::wstring& p) {
        seen << fromW(p);
        return true;
    };
    // Reported paths are root + '/' + name whatever the suffix, with no doubled slash and no
    // pattern in them.
    QCOMPARE(Utils::foreachDir(toW(root + suffix), record, record), 0);
    seen.sort();
    QStringList paths;
    for (const QString& name : expected)
        paths << root + QLatin1Char('/') + name;
    QCOMPARE(seen, paths);
}

void TestFiles::listDirRecursive()
{
    const QString root = m_dir.filePath(QStringLiteral("list"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/a/b")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/empty")));
    for (const char* name : {"top", "a/one", "a/b/two", "a/b/Straße 3.txt"})
        QVERIFY(writeFile(root + QLatin1Char('/') + QString::fromUtf8(name)));

    // The list is appended to, not replaced: "kept" must survive.
    std::vector<std::wstring> files{L"kept"};
    QCOMPARE(Utils::listDir(files, toW(root)), 0);
    QStringList got;
    for (const std::wstring& f : files)
        got << fromW(f);
    got.sort();
    // Only files are listed, from every depth. Folders, the empty one included, are left out, and
    // a name with a space and non-ASCII letters comes back unchanged.
    QCOMPARE(got, (QStringList{root + QStringLiteral("/a/b/Straße 3.txt"), root + QStringLiteral("/a/b/two"),
                               root + QStringLiteral("/a/one"), root + QStringLiteral("/top"), QStringLiteral("kept")}));

    // A missing folder gives -1.
    QCOMPARE(Utils::listDir(files, toW(root + QStringLiteral("/missing"))), -1);
}

void TestFiles::splitFilePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");

    // Paths split at the last '/', and the folder part drops that slash. Without a '/' both
    // outputs stay as they were. "/b" gives an empty folder part, "/a/" an empty name, and a
    // backslash is only a name character.
    QTest::newRow("file in folder") << "/a/b.txt" << "/a" << "b.txt";
    QTest::newRow("no separator") << "b.txt" << "old-dir" << "old-name";
    QTest::newRow("at the root") << "/b" << "" << "b";
    QTest::newRow("trailing separator") << "/a/" << "/a" << "";
    QTest::newRow("backslash is a name character") << "a\\b" << "old-dir" << "old-name";
}

void TestFiles::splitFilePath()
{
    QFETCH(QString, path);
    QFETCH(QString, dir);
    QFETCH(QString, name);
    std::wstring d = L"old-dir";
    std::wstring n = L"old-name";
    Utils::splitFilePath(d, n, toW(path));
    QCOMPARE(fromW(d), dir);
    QCOMPARE(fromW(n), name);
}

void TestFiles::fileSize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");

    // -1 stands for anything that is not a regular file: missing, a folder or a pipe.
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("nothing")) << qint64(-1);
    const QString empty = m_dir.filePath(QStringLiteral("size0"));
    writeFile(empty);
    QTest::newRow("empty") << empty << qint64(0);
    const QString some = m_dir.filePath(QStringLiteral("size5"));
    writeFile(some, "12345");
    QTest::newRow("five bytes") << some << qint64(5);
    QTest::newRow("folder") << m_dir.path() << qint64(-1);
    // Opening a pipe must not wait for a writer.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QTest::newRow("named pipe") << fifo << qint64(-1);
}

void TestFiles::fileSize()
{
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QCOMPARE(Utils::getFileSize(QFile::encodeName(path).toStdString()), size);
}

void TestFiles::ensureDir_data()
{
    QTest::addColumn<QString>("kind");   // what stands at the path beforehand
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("isDir");

    // A file at the path is replaced by a folder (true, and a folder afterwards); a pipe and an
    // empty path are refused. An existing folder must keep its contents.
    QTest::newRow("nothing, with missing parents") << "nothing" << true << true;
    QTest::newRow("a folder") << "folder" << true << true;
    QTest::newRow("a file") << "file" << true << true;
    QTest::newRow("a named pipe") << "fifo" << false << false;
    QTest::newRow("empty path") << "empty" << false << false;
}

void TestFiles::ensureDir()
{
    QFETCH(QString, kind);
    QFETCH(bool, result);
    QFETCH(bool, isDir);

    // Each kind gets its own base, so rows do not meet; the "nothing" row puts two missing
    // parents, p and q, above the target.
    const QString base = m_dir.filePath(QStringLiteral("ensure-") + kind);
    QString path = base + QStringLiteral("/target");
    QVERIFY(QDir().mkpath(base));
    if (kind == QLatin1String("nothing"))
        path = base + QStringLiteral("/p/q/target");
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path + QStringLiteral("/kept")));
    else if (kind == QLatin1String("file"))
        QVERIFY(writeFile(path, "old"));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        path.clear();

    QCOMPARE(Utils::ensureDir(path), result);
    QCOMPARE(QFileInfo(path).isDir(), isDir);
    if (kind == QLatin1String("folder"))
        QVERIFY(QFileInfo(path + QStringLiteral("/kept")).isDir());
}

void TestFiles::configPaths()
{
    QString home;
    Utils::configHome(home);
    // Both paths are fixed names under the home folder.
    QCOMPARE(home, QDir::homePath() + QStringLiteral("/Corvane"));
    QString config;
    Utils::configPath(config);
    QCOMPARE(config, QDir::homePath() + QStringLiteral("/Corvane/app.config"));
}

void TestFiles::userTempDir_data()
{
    // The system's temporary folder as found: its mode, and what stands at corvane-<uid> in it.
    QTest::addColumn<int>("baseMode");
    QTest::addColumn<QString>("inPlace");   // "", "folder 0755", "file", "link", "other user's folder"
    QTest::addColumn<QString>("expected");  // "base", "own" (corvane-<uid>) or "none"

    QTest::newRow("a folder of this user alone is used itself") << 0755 << "" << "base";
    QTest::newRow("private folder") << 0700 << "" << "base";
    QTest::newRow("shared like /tmp") << 01777 << "" << "own";
    QTest::newRow("writable by the group") << 0775 << "" << "own";
    QTest::newRow("own folder left open is closed") << 01777 << "folder 0755" << "own";
    QTest::newRow("a link in its place") << 01777 << "link" << "none";
    QTest::newRow("a file in its place") << 01777 << "file" << "none";
    QTest::newRow("another user's folder in its place") << 01777 << "other user's folder" << "none";
}

void TestFiles::userTempDir()
{
    QFETCH(int, baseMode);
    QFETCH(QString, inPlace);
    QFETCH(QString, expected);

    // A fresh root for each row, so one row's per-user folder cannot decide another's.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString base = root.filePath("tmp");
    const QString own = base + "/corvane-" + QString::number(::getuid());
    const QString elsewhere = root.filePath("elsewhere");
    QVERIFY(QDir().mkpath(base) && QDir().mkpath(elsewhere));
    QVERIFY(::chmod(QFile::encodeName(base).constData(), mode_t(baseMode)) == 0);
    if (inPlace == "folder 0755") {
        QVERIFY(QDir().mkpath(own));
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0755) == 0);
    } else if (inPlace == "file") {
        QVERIFY(writeFile(own, "x"));
    } else if (inPlace == "link") {
        QVERIFY(QFile::link(elsewhere, own));
    } else if (inPlace == "other user's folder") {
        if (::getuid() != 0)
            QSKIP("only root can make another user's folder");
        QVERIFY(QDir().mkpath(own));
        // Any owner other than the test's own user will do; only root may hand a folder to another
        // owner.
        QVERIFY(::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0);
    }

    QString path = QStringLiteral("untouched");
    QCOMPARE(Utils::userTempDir(base, path), expected != "none");
    if (expected == "base") {
        QCOMPARE(path, base);
        // Using the base as it is must not create the per-user folder beside it.
        QVERIFY(!QFileInfo::exists(own));
    } else if (expected == "own") {
        QCOMPARE(path, own);
        QCOMPARE(modeOf(own), 0700);
    } else {
        QCOMPARE(path, QStringLiteral("untouched"));
        // Whatever was in the way stays as it was, and nothing is made through a link.
        QVERIFY(QFileInfo::exists(own) || QFileInfo(own).isSymLink());
        QVERIFY(QDir(elsewhere).isEmpty());
    }
    // The call never changes the base folder's mode.
    QCOMPARE(modeOf(base), baseMode);
}

void TestFiles::userTempDirFollowsTmpdir()
{
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    // QTemporaryDir makes its folder for its owner alone, so this TMPDIR is used as it is.
    QTemporaryDir own;
    QVERIFY(own.isValid());

    QString inShared;
    QString inOwn;
    {
        const EnvScope scope("TMPDIR", shared.path());
        QVERIFY(Utils::userTempDir(inShared));
    }
    {
        const EnvScope scope("TMPDIR", own.path());
        QVERIFY(Utils::userTempDir(inOwn));
    }
    QCOMPARE(inShared, shared.path() + "/corvane-" + QString::number(::getuid()));
    QCOMPARE(inOwn, own.path());
}

void TestFiles::tmpdirAsGiven_data()
{
    QTest::addColumn<QString>("tmpdir");    // what $TMPDIR names
    QTest::addColumn<QString>("expected");  // "given", "given's own", "fallback" or "none"
    // %given and %uid in the reason are filled in from the fixture before the log is checked.
    QTest::addColumn<QString>("why");       // the reason in the log line; empty: no line

    QTest::newRow("unset: the system's folder") << "unset" << "fallback" << "";
    QTest::newRow("a private folder of ours") << "private" << "given" << "";
    QTest::newRow("a shared folder") << "shared" << "given's own" << "";
    QTest::newRow("missing") << "missing" << "fallback" << "does not exist";
    QTest::newRow("a link to a private folder of ours") << "link" << "fallback" << "is a link";
    QTest::newRow("a link written with a slash") << "link/" << "fallback" << "is a link";
    QTest::newRow("a file") << "file" << "fallback" << "is not a folder";
    QTest::newRow("relative") << "relative" << "fallback" << "is not an absolute path";
    QTest::newRow("another user's shared folder") << "other user's" << "fallback" << "belongs to another user";
    QTest::newRow("a shared folder whose name of ours is a link")
        << "shared, own is a link" << "fallback" << "holds no folder of ours: %given/corvane-%uid is a link";
    QTest::newRow("missing, and the fallback taken by a link") << "missing, fallback is a link" << "none"
                                                               << "does not exist";
}

// $TMPDIR is taken as written: a link there is refused and not resolved, and a folder that is
// not there or not usable sends our files to corvane-<uid> in the system's folder, with a line
// in the log that says why.
void TestFiles::tmpdirAsGiven()
{
    QFETCH(QString, tmpdir);
    QFETCH(QString, expected);
    QFETCH(QString, why);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString system = root.filePath("system");
    const QString target = root.filePath("target");
    QVERIFY(QDir().mkpath(system) && QDir().mkpath(target));
    QVERIFY(::chmod(QFile::encodeName(system).constData(), 01777) == 0);
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
    // Every fallback row expects the per-user folder inside the sticky system folder, made 0700.
    const QString fallback = ownName(system);

    QString given = root.filePath("given");
    if (tmpdir == "private") {
        QVERIFY(QDir().mkpath(given));
        QVERIFY(::chmod(QFile::encodeName(given).constData(), 0700) == 0);
    } else if (tmpdir.startsWith("shared") || tmpdir == "other user's") {
        QVERIFY(QDir().mkpath(given));
        QVERIFY(::chmod(QFile::encodeName(given).constData(), 01777) == 0);
        // Our per-user name inside the shared TMPDIR is a link to target, so using it would create
        // files in target.
        if (tmpdir == "shared, own is a link")
            QVERIFY(QFile::link(target, ownName(given)));
        if (tmpdir == "other user's") {
            if (::getuid() != 0)
                QSKIP("only root can make another user's folder");
            QVERIFY(::chown(QFile::encodeName(given).constData(), 65534, 65534) == 0);
        }
    } else if (tmpdir.startsWith("link")) {
        QVERIFY(QFile::link(target, given));
    } else if (tmpdir == "file") {
        QVERIFY(writeFile(given, "x"));
    } else if (tmpdir == "relative") {
        // A relative name that is not looked up from the current folder.
        given = QStringLiteral("tmp");
    } else if (tmpdir == "missing, fallback is a link") {
        QVERIFY(QFile::link(target, fallback));
    } else if (tmpdir == "unset") {
        given.clear();
    }
    why.replace("%given", given).replace("%uid", QString::number(::getuid()));

    StderrCapture capture; // its file is made before TMPDIR changes
    const SystemTempScope system_(system);
    const EnvScope scope("TMPDIR", tmpdir == "link/" ? given + "/" : given);
    QString path = QStringLiteral("untouched");
    const bool found = Utils::userTempDir(path);
    // text() ends the capture before any check, so failure messages reach the real standard error.
    const QString log = capture.text();

    QCOMPARE(found, expected != "none");
    if (expected == "given")
        QCOMPARE(path, given);
    else if (expected == "given's own")
        QCOMPARE(path, ownName(given));
    else if (expected == "fallback")
        QCOMPARE(path, fallback);
    else
        QCOMPARE(path, QStringLiteral("untouched"));
    if (why.isEmpty()) {
        QVERIFY2(!log.contains("TMPDIR"), qPrintable(log));
    } else {
        // The line must say exactly what TMPDIR held, the reason, and the folder taken instead.
        const QString line = QStringLiteral("The temporary folder TMPDIR=%1 %2; using %3 instead").arg(given, why, fallback);
        QVERIFY2(log.contains(line), qPrintable(log));
    }
    if (expected == "fallback")
        QCOMPARE(modeOf(fallback), 0700);
    if (expected == "none")
        QVERIFY2(log.contains("No temporary folder of our own: " + fallback + " is a link"), qPrintable(log));
    // Nothing is made through a link, nor in another user's folder.
    QVERIFY(QDir(target).isEmpty());
    // Another user's shared folder must not gain a per-user folder of ours.
    if (tmpdir == "other user's")
        QVERIFY(!QFileInfo::exists(ownName(given)));
}

void TestFiles::privateRuntimeDir_data()
{
    QTest::addColumn<QString>("runtime");   // what $XDG_RUNTIME_DIR names
    QTest::addColumn<QString>("tmpdir");    // what $TMPDIR names
    QTest::addColumn<QString>("expected");  // "runtime", "system's own" or "none"

    // Only a runtime folder that is absolute, no link, this user's own, 0700 and writable is used.
    // Every other row ends in the per-user folder of the system's temporary folder, whatever
    // TMPDIR holds; the one failure is that name being taken by a link.
    QTest::newRow("a runtime folder of this user alone") << "0700" << "shared" << "runtime";
    QTest::newRow("a runtime folder others may enter") << "0755" << "shared" << "system's own";
    QTest::newRow("a runtime folder others may pass through") << "0711" << "shared" << "system's own";
    QTest::newRow("a runtime folder its user cannot write") << "0500" << "shared" << "system's own";
    QTest::newRow("a link to a runtime folder") << "link" << "shared" << "system's own";
    QTest::newRow("a relative runtime folder") << "relative" << "shared" << "system's own";
    QTest::newRow("another user's runtime folder") << "other user's" << "shared" << "system's own";
    // Whatever TMPDIR a terminal has, the user's copies meet in one folder.
    QTest::newRow("no runtime folder, a shared TMPDIR") << "unset" << "shared" << "system's own";
    QTest::newRow("no runtime folder, TMPDIR of this user alone") << "unset" << "private" << "system's own";
    QTest::newRow("no runtime folder, TMPDIR holds a folder in our name") << "unset" << "holds ours" << "system's own";
    QTest::newRow("no runtime folder, no TMPDIR") << "unset" << "unset" << "system's own";
    QTest::newRow("the system's name taken by a link") << "unset" << "shared, system's own is a link" << "none";
}

// One folder for the user's sockets and locks, whoever looks: the program (the single-instance
// lock, the local socket) and the run script find the same one, without the user's name.
void TestFiles::privateRuntimeDir()
{
    QFETCH(QString, runtime);
    QFETCH(QString, tmpdir);
    QFETCH(QString, expected);
    // Skipped before any fixture is made, since only root may hand a folder to another owner.
    if (runtime == "other user's" && ::getuid() != 0)
        QSKIP("only root can make another user's folder");

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString system = root.filePath("system");
    const QString target = root.filePath("target");
    QVERIFY(QDir().mkpath(system) && QDir().mkpath(target));
    QVERIFY(::chmod(QFile::encodeName(system).constData(), 01777) == 0);
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
    // mkpath, then chmod, since mkpath's mode is cut by the umask, then chown. A user may chown to
    // their own uid, so the call works without root except for the other-owner row.
    const auto makeFolder = [](const QString& path, mode_t mode, uid_t owner) {
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0
               && ::chown(QFile::encodeName(path).constData(), owner, owner) == 0;
    };

    QString run = root.filePath("run");
    if (runtime == "link")
        QVERIFY(QFile::link(target, run));
    else if (runtime == "relative")
        run = QStringLiteral("run");
    else if (runtime == "other user's")
        QVERIFY(makeFolder(run, 0700, 65534));
    else if (runtime == "unset")
        run.clear();
    else
        QVERIFY(makeFolder(run, mode_t(runtime.toInt(nullptr, 8)), ::getuid()));

    QString given = root.filePath("given");
    if (tmpdir == "private" || tmpdir == "holds ours")
        QVERIFY(makeFolder(given, 0700, ::getuid()));
    else if (tmpdir.startsWith("shared"))
        QVERIFY(makeFolder(given, 01777, ::getuid()));
    else if (tmpdir == "unset")
        given.clear();
    // A per-user folder already made in TMPDIR still must not be chosen.
    if (tmpdir == "holds ours")
        QVERIFY(makeFolder(ownName(given), 0700, ::getuid()));
    if (tmpdir.contains("system's own is a link"))
        QVERIFY(QFile::link(target, ownName(system)));

    const EnvScope runtimeScope("XDG_RUNTIME_DIR", run);
    const EnvScope tmpdirScope("TMPDIR", given);
    const SystemTempScope systemScope(system);
    QString found = QStringLiteral("untouched");
    QCOMPARE(Utils::privateRuntimeDir(found), expected != "none");
    if (expected == "runtime")
        QCOMPARE(found, run);
    else if (expected == "system's own")
        QCOMPARE(found, ownName(system));
    else
        QCOMPARE(found, QStringLiteral("untouched"));
    if (expected.endsWith("own"))
        QCOMPARE(modeOf(found), 0700);
    // Nothing is made through a link, nor below TMPDIR.
    QVERIFY(QDir(target).isEmpty());
    // The call must not create a per-user folder under TMPDIR; the one row that made it itself is
    // excluded.
    if (!given.isEmpty() && tmpdir != "holds ours")
        QVERIFY(!QFileInfo::exists(ownName(given)));

    // The run script finds the same folder by the same rule.
    QProcess script;
    // systemEnvironment is read at this point, so the script inherits the XDG_RUNTIME_DIR and
    // TMPDIR the scopes above just set. The system folder is passed as an argument because
    // SystemTempScope reaches only this process.
    script.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    script.start(QStringLiteral("bash"), {QStringLiteral(CORVANE_SOURCE_DIR "/scripts/private-runtime-dir"), system});
    QVERIFY(script.waitForFinished(testwaits::kHangCapMs));
    // With no folder, the script must exit 1 and print nothing; either way its standard error
    // stays empty.
    QCOMPARE(script.exitCode(), expected == "none" ? 1 : 0);
    QCOMPARE(QString::fromLocal8Bit(script.readAllStandardOutput()).trimmed(), expected == "none" ? QString() : found);
    QCOMPARE(script.readAllStandardError(), QByteArray());
}

// The desktop program finds its preview folder before logging is set up: that line goes to
// standard error, and the first line after the set-up is the one the log file keeps, once.
void TestFiles::tmpdirLineOncePerCauseInTheLog()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString system = root.filePath("system");
    const QString logs = root.filePath("log");
    QVERIFY(QDir().mkpath(system) && QDir().mkpath(logs));
    const QString missing = root.filePath("missing");

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", missing);
    probe.setProcessEnvironment(env);
    // The probe runs as a separate process, so it sets up logging from scratch and its output can
    // be read whole.
    probe.start(QCoreApplication::applicationDirPath() + "/utils_tempdir_probe", {system, logs});
    QVERIFY2(probe.waitForFinished(testwaits::kHangCapMs), qPrintable(probe.errorString()));
    QCOMPARE(probe.exitCode(), 0);

    const QString fallback = ownName(system);
    // All three lookups, before and after the logging set-up, must find the same fallback.
    QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
             (QStringList{fallback, fallback, fallback}));
    const QString line = QStringLiteral("The temporary folder TMPDIR=%1 does not exist; using %2 instead").arg(missing, fallback);
    const QString stderrText = QString::fromLocal8Bit(probe.readAllStandardError());
    // Once before the set-up, and once after it, echoed beside the log file.
    QCOMPARE(stderrText.count(line), 2);
    const QStringList files = QDir(logs).entryList({"probe_ERROR_*"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString logged = QString::fromLocal8Bit(readFile(QDir(logs).filePath(files.first())));
    // The error log file holds the line once, so the later lookups after the set-up add no second
    // line.
    QCOMPARE(logged.count(line), 1);
}

void TestFiles::ensurePrivateDir_data()
{
    QTest::addColumn<QString>("inPlace");   // what stands at the path before
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("modeAfter");     // of the path's own entry (lstat)

    // modeAfter is read with lstat. Folders of ours end at 0700, the unwritable 0500 one included.
    // A file is refused and keeps 0644, links are refused and stay links, and another user's
    // folder is refused and keeps 0755.
    QTest::newRow("nothing: made") << "" << true << 0700;
    QTest::newRow("a private folder of ours") << "folder 0700" << true << 0700;
    QTest::newRow("a folder of ours open to others is closed") << "folder 0755" << true << 0700;
    QTest::newRow("a folder of ours we may not write to") << "folder 0500" << true << 0700;
    QTest::newRow("a file") << "file" << false << 0644;
    QTest::newRow("a link to a folder of ours") << "link" << false << 0777;
    QTest::newRow("a link to nothing") << "dangling link" << false << 0777;
    QTest::newRow("another user's folder") << "other user's folder" << false << 0755;
}

void TestFiles::ensurePrivateDir()
{
    QFETCH(QString, inPlace);
    QFETCH(bool, result);
    QFETCH(int, modeAfter);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath("private");
    const QString target = root.filePath("target");
    QVERIFY(QDir().mkpath(target));
    // The target starts at 0755, so any chmod that goes through a link shows up at the check
    // below.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
    if (inPlace.startsWith("folder")) {
        QVERIFY(QDir().mkpath(path));
        // "folder 0755".mid(7) is "0755", read in base 8 as mode 0755.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(inPlace.mid(7).toInt(nullptr, 8))) == 0);
    } else if (inPlace == "file") {
        QVERIFY(writeFile(path, "x"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    } else if (inPlace == "link") {
        QVERIFY(QFile::link(target, path));
    } else if (inPlace == "dangling link") {
        QVERIFY(QFile::link(root.filePath("nothing"), path));
    } else if (inPlace == "other user's folder") {
        if (::getuid() != 0)
            QSKIP("only root can make another user's folder");
        QVERIFY(QDir().mkpath(path));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    }

    QCOMPARE(Utils::ensurePrivateDir(path), result);
    QCOMPARE(modeOf(path), modeAfter);
    // A link's target keeps its mode, and nothing is made where a link points.
    QCOMPARE(modeOf(target), 0755);
    // The dangling link's target must never be created.
    QVERIFY(!QFileInfo::exists(root.filePath("nothing")));
}

// Another user who can rename entries beside the folder swaps it with a link to a folder of
// ours again and again while the folder is prepared: the link's target is never touched.
void TestFiles::ensurePrivateDirNeverFollowsASwappedLink()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray path = QFile::encodeName(root.filePath("private"));
    const QByteArray other = QFile::encodeName(root.filePath("other"));
    const QByteArray target = QFile::encodeName(root.filePath("target"));
    // mkdir's mode is cut by the umask, so chmod sets 0755 outright.
    QVERIFY(::mkdir(target.constData(), 0755) == 0 && ::chmod(target.constData(), 0755) == 0);
    QVERIFY(::mkdir(path.constData(), 0755) == 0);
    QVERIFY(::symlink(target.constData(), other.constData()) == 0);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        bool folderAtPath = true;
        while (!stop.load()) {
            // Reopens the folder to others, so that every round has something to close.
            ::chmod(folderAtPath ? path.constData() : other.constData(), 0755);
            // RENAME_EXCHANGE swaps the two names in one step, so path alternates between the real
            // folder and the link to target. If the swap fails, for instance where the file system
            // does not allow it, the thread ends and the swap count below catches it.
            if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE) != 0)
                break;
            folderAtPath = !folderAtPath;
            swaps.fetch_add(1);
        }
    });
    int taken = 0;
    // Stops at the first round in which target's mode has changed, so a failure shows without
    // running all 20000 rounds.
    for (int i = 0; i < 20000; ++i) {
        if (Utils::ensurePrivateDir(QFile::decodeName(path)))
            ++taken;
        if (modeOf(QFile::decodeName(target)) != 0755)
            break;
    }
    stop = true;
    swapper.join();
    // Zero swaps would mean the race never happened, and the test would prove nothing.
    QVERIFY2(swaps.load() > 0, "the swaps did not run");
    QCOMPARE(modeOf(QFile::decodeName(target)), 0755);
    // Some calls must still succeed in rounds where the real folder stood at path.
    QVERIFY(taken > 0);
}

void TestFiles::tempZipPaths()
{
    QString temp;
    // Uses whatever temporary folder the test process has, so the files below are made there for
    // real.
    QVERIFY(Utils::userTempDir(temp));
    QString first;
    QString second;
    Utils::newTempZipPath(first);
    Utils::newTempZipPath(second);
    QVERIFY(first != second);
    const QRegularExpression form(QLatin1Char('^') + QRegularExpression::escape(temp)
                                  + QStringLiteral("/Corvane_Temp_\\{[0-9a-f-]{36}\\}\\.zip$"));
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));

    QVERIFY(QDir().mkpath(temp + QStringLiteral("/nested/Corvane_Temp_folder")));
    QVERIFY(QDir().mkpath(temp + QStringLiteral("/.hidden")));
    const QStringList removed{first, second, temp + QStringLiteral("/nested/old_Corvane_Temp_1.zip"),
                              temp + QStringLiteral("/nested/Corvane_Temp_folder/inside")};
    const QStringList kept{temp + QStringLiteral("/other.zip"), temp + QStringLiteral("/corvane_temp_lower.zip"),
                           temp + QStringLiteral("/.hidden/Corvane_Temp_x.zip")};
    for (const QString& f : removed + kept)
        QVERIFY(writeFile(f));

    // The lists pin the rule from both sides. The prefix matches anywhere in a name, but only in
    // its exact case. A file inside a folder whose name carries the prefix goes too. Nothing below
    // a hidden folder is touched, and folders themselves are kept.
    Utils::cleanTempZipFiles();
    for (const QString& f : removed)
        QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
    for (const QString& f : kept)
        QVERIFY2(QFileInfo::exists(f), qPrintable(f));
    // Folders stay, whatever their name.
    QVERIFY(QFileInfo(temp + QStringLiteral("/nested/Corvane_Temp_folder")).isDir());
}

// The archives go to the user's own folder in a shared temporary folder, and the clean-up
// touches nothing of the shared one, names of ours included.
void TestFiles::tempZipsInSharedTemp()
{
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const EnvScope scope("TMPDIR", shared.path());
    const QString own = shared.path() + "/corvane-" + QString::number(::getuid());

    QString archive;
    Utils::newTempZipPath(archive);
    QCOMPARE(QFileInfo(archive).path(), own);
    QVERIFY(writeFile(archive));
    // A name of the archive form placed directly in the shared folder stands for someone else's
    // file, and the clean-up must leave it.
    const QString someoneElses = shared.filePath("Corvane_Temp_{00000000-0000-0000-0000-000000000000}.zip");
    QVERIFY(writeFile(someoneElses));

    Utils::cleanTempZipFiles();
    QVERIFY(!QFileInfo::exists(archive));
    QVERIFY(QFileInfo::exists(someoneElses));
}

// Packing still has its folder when $TMPDIR is gone, and the clean-up finds it there.
void TestFiles::tempZipsUnderFallback()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const SystemTempScope system(root.path());
    // TMPDIR names a folder that does not exist, so the fallback under root is used.
    const EnvScope scope("TMPDIR", root.filePath("gone"));

    QString archive;
    Utils::newTempZipPath(archive);
    // root is private, yet the fallback still uses the per-user subfolder inside it.
    QCOMPARE(QFileInfo(archive).path(), ownName(root.path()));
    QVERIFY(writeFile(archive));
    Utils::cleanTempZipFiles();
    QVERIFY(!QFileInfo::exists(archive));
}

void TestFiles::shellThroughStandIn()
{
    FakeDesktopShell shell;
    DesktopShell::setCurrent(&shell);
    // The guard removes the fake even when a check returns early, so later tests do not use it.
    const auto restore = qScopeGuard([] { DesktopShell::setCurrent(nullptr); });

    bool ok = false;
    QVERIFY(Utils::shellOpenDir(toW(m_dir.path()), ok));
    QVERIFY(ok);

    QString missing = m_dir.filePath(QStringLiteral("not-there.txt"));
    ok = true;
    // A missing file fails before the shell is asked, so the fake records only the two requests
    // below.
    QVERIFY(!Utils::shellOpenFile(missing, ok));
    QVERIFY(!ok);

    QString existing = m_dir.filePath(QStringLiteral("shown.txt"));
    QVERIFY(writeFile(existing));
    QVERIFY(Utils::shellOpenFile(existing, ok));
    QVERIFY(ok);

    QCOMPARE(shell.requests, (QStringList{QStringLiteral("open ") + m_dir.path(), QStringLiteral("show ") + existing}));

    // When the shell fails, shellOpenDir returns false and sets ok to false.
    shell.failing = true;
    QVERIFY(!Utils::shellOpenDir(toW(m_dir.path()), ok));
    QVERIFY(!ok);
}

void TestFiles::linuxShellArguments_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("argument");
    // false makes the starter refuse only dbus-send; everything else still starts.
    QTest::addColumn<bool>("startable");   // whether the starter can start dbus-send
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("commands");

    const QString cwd = QDir::currentPath();
    const QString cwdUrl = QUrl::fromLocalFile(cwd).toString(QUrl::FullyEncoded);
    QTest::newRow("folder") << "open" << "/srv/results" << true << true
                            << QStringList{"xdg-open file:///srv/results"};
    // A relative name that looks like an option reaches xdg-open as an absolute URL.
    QTest::newRow("name like an option") << "open" << "-rf" << true << true
                                         << QStringList{"xdg-open " + cwdUrl + "/-rf"};
    QTest::newRow("spaces and quotes") << "open" << "/tmp/a b/'c'" << true << true
                                       << QStringList{"xdg-open file:///tmp/a%20b/'c'"};
    QTest::newRow("empty path") << "open" << "" << true << false << QStringList{};
    QTest::newRow("select, comma escaped")
        << "show" << "/tmp/a,b.max" << true << true
        << QStringList{"dbus-send --session --print-reply --type=method_call --dest=org.freedesktop.FileManager1 "
                       "/org/freedesktop/FileManager1 org.freedesktop.FileManager1.ShowItems "
                       "array:string:file:///tmp/a%2Cb.max string:"};
    // When dbus-send cannot start, the file's folder is opened instead, and the call still
    // succeeds.
    QTest::newRow("select without dbus-send opens the folder")
        << "show" << "/tmp/x/y.max" << false << true
        << QStringList{"dbus-send --session --print-reply --type=method_call --dest=org.freedesktop.FileManager1 "
                       "/org/freedesktop/FileManager1 org.freedesktop.FileManager1.ShowItems "
                       "array:string:file:///tmp/x/y.max string:",
                       "xdg-open file:///tmp/x"};
    QTest::newRow("web page") << "url" << "https://example.com/a?b=c d" << true << true
                              << QStringList{"xdg-open https://example.com/a?b=c%20d"};
    QTest::newRow("plain http") << "url" << "http://127.0.0.1:8081/" << true << true
                                << QStringList{"xdg-open http://127.0.0.1:8081/"};
    // Only http and https addresses are opened; other schemes are refused without starting
    // anything.
    QTest::newRow("local file refused") << "url" << "file:///etc/passwd" << true << false << QStringList{};
    QTest::newRow("other scheme refused") << "url" << "javascript:alert(1)" << true << false << QStringList{};
}

void TestFiles::linuxShellArguments()
{
    QFETCH(QString, call);
    QFETCH(QString, argument);
    QFETCH(bool, startable);
    QFETCH(bool, result);
    QFETCH(QStringList, commands);

    QStringList started;
    // The starter records each command line instead of running it and reports whether it started.
    LinuxDesktopShell shell([&](const QString& program, const QStringList& arguments) {
        started << (QStringList{program} + arguments).join(QLatin1Char(' '));
        return startable || program != QLatin1String("dbus-send");
    });
    bool got = false;
    if (call == QLatin1String("open"))
        got = shell.openPath(argument);
    else if (call == QLatin1String("show"))
        got = shell.showFile(argument);
    else
        got = shell.openUrl(QUrl(argument));
    QCOMPARE(got, result);
    QCOMPARE(started, commands);
}

void TestFiles::shutdownThroughStandIn()
{
    FakeSystemShutdown shutdown;
    SystemShutdown::setCurrent(&shutdown);
    const auto restore = qScopeGuard([] { SystemShutdown::setCurrent(nullptr); });

    QVERIFY(Utils::shutdownSystem());
    shutdown.failing = true;
    QVERIFY(!Utils::shutdownSystem());
    // Both calls reach the fake, the failing one included.
    QCOMPARE(shutdown.requests, 2);
}

void TestFiles::linuxShutdownCommand_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("accepted");
    // Only exit code 0 counts as accepted; 1 and -2 are both refusals.
    QTest::newRow("accepted") << 0 << true;
    QTest::newRow("refused") << 1 << false;
    QTest::newRow("not started") << -2 << false;
}

void TestFiles::linuxShutdownCommand()
{
    QFETCH(int, exitCode);
    QFETCH(bool, accepted);
    QStringList run;
    LinuxSystemShutdown shutdown([&](const QString& program, const QStringList& arguments) {
        run << (QStringList{program} + arguments).join(QLatin1Char(' '));
        return exitCode;
    });
    QCOMPARE(shutdown.powerOff(), accepted);
    // Each power-off runs exactly one command.
    QCOMPARE(run, QStringList{QStringLiteral("systemctl poweroff")});
}

// A QCoreApplication is enough here; applicationFilePath and applicationDirPath in selfModule rely
// on it existing.
QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
