/*
 * Tests the Utils 7-Zip wrappers: packing and unpacking with Qt-string and std-string overloads,
 * the Ex unpack, and sevenZipEntriesStayInside. Each wrapper is run against real 7zz archives and
 * against the fake7z program placed first on PATH. init gives each row a fresh temporary folder,
 * and run sends an Op to one wrapper while recording every percentage its callback receives.
 * ScopedEnv sets PATH and the FAKE7Z_* variables for one row and restores them when it is
 * destroyed; FAKE7Z_MODE selects how the fake behaves. Checks compare the boolean result, the
 * recorded percentages, the entries real 7zz lists, and the arguments the fake wrote down.
 */
#include "utils.h"

#include "TestTar.h"

#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

#include <thread>

namespace {

// The five wrapper calls: two pack overloads, two plain unpack overloads and the Ex unpack, which
// takes Qt strings.
enum class Op { PackQt, PackStd, UnpackQt, UnpackQtEx, UnpackStd };

// Gives the row-tag prefix for each Op; the empty string is returned only for values outside the
// enum.
const char* opName(Op op)
{
    switch (op) {
    case Op::PackQt: return "pack";
    case Op::PackStd: return "pack std";
    case Op::UnpackQt: return "unpack";
    case Op::UnpackQtEx: return "unpackEx";
    case Op::UnpackStd: return "unpack std";
    }
    return "";
}

bool isPack(Op op)
{
    return op == Op::PackQt || op == Op::PackStd;
}

// Runs one of the wrappers; `stopAt` makes the packing callback answer false from that figure on.
bool run(Op op, const QString& from, const QString& to, QList<int>& seen, int stopAt = -1)
{
    const auto packed = [&](int percent) {
        seen << percent;
        return stopAt < 0 || percent < stopAt;
    };
    // Unpack callbacks return nothing, so run cannot cancel an unpack.
    const auto unpacked = [&](int percent) { seen << percent; };
    switch (op) {
    case Op::PackQt: return Utils::sevenZipCompress(from, to, packed);
    // The std overloads receive UTF-8 bytes from toStdString, which exercises non-ASCII paths
    // through that route.
    case Op::PackStd: return Utils::sevenZipCompress(from.toStdString(), to.toStdString(), packed);
    case Op::UnpackQt: return Utils::sevenZipUnCompress(from, to, unpacked);
    case Op::UnpackQtEx: return Utils::sevenZipUnCompressEx(from, to, unpacked);
    case Op::UnpackStd: return Utils::sevenZipUnCompress(from.toStdString(), to.toStdString(), unpacked);
    }
    return false;
}

// Sets environment variables for the duration of a test and puts them back afterwards.
class ScopedEnv final
{
public:
    // Restores in reverse order, so a variable set twice gets its original value back last.
    // Example: PATH saved as [original, fake] is reset to fake, then to original.
    ~ScopedEnv()
    {
        for (auto it = saved_.crbegin(); it != saved_.crend(); ++it) {
            // A null saved value marks a variable that was unset when set() ran, so it is removed
            // rather than left set.
            if (it->second.isNull())
                qunsetenv(it->first.constData());
            else
                qputenv(it->first.constData(), it->second);
        }
    }
    void set(const QByteArray& name, const QByteArray& value)
    {
        // The old value is saved before qputenv overwrites it, so the destructor can put it back.
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name.constData()) ? qgetenv(name.constData()) : QByteArray());
        qputenv(name.constData(), value);
    }
    // The stand-in 7-Zip answers instead of the real one.
    void useFake(const QByteArray& mode)
    {
        set("PATH", QByteArray(CORVANE_SOURCE_DIR "/testpeers/fake7z:") + qgetenv("PATH"));
        set("FAKE7Z_MODE", mode);
    }

private:
    // Each entry pairs a variable name with its value before set() changed it, in the order the
    // calls were made.
    std::vector<std::pair<QByteArray, QByteArray>> saved_;
};

// Creates missing parent folders first, as the tree's nested names require.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder with a subfolder, a Chinese name and a file large enough for several percentages.
QMap<QString, QByteArray> makeTree(const QString& root)
{
    // A 3 MiB patterned block. The XOR of i*131 with i>>9 keeps it from being trivially
    // compressible, so packing it takes long enough to report progress several times.
    QByteArray big(3 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    // A QMap keeps its keys sorted, so tree.keys() lines up with the sorted list archivedFiles
    // returns.
    const QMap<QString, QByteArray> tree{
        {QStringLiteral("a.txt"), "alpha\n"},
        {QStringLiteral("渲染结果/图像 01.png"), big},
        {QStringLiteral("sub/说明.txt"), QStringLiteral("中文内容").toUtf8()},
    };
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        writeFile(root + QLatin1Char('/') + it.key(), it.value());
    return tree;
}

// Returns an empty list when 7zz fails to finish within the cap or exits non-zero. Callers treat a
// non-empty list as success.
QStringList run7zz(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("7zz"), args);
    if (!process.waitForFinished(testwaits::kHangCapMs) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
}

// Names of the files an archive holds, read by the real 7-Zip.
QStringList archivedFiles(const QString& archive)
{
    QStringList files;
    QString path;
    // -slt prints one field per line for each entry, and -ba drops the header. A "Path = " line
    // comes before its "Folder = " line; entries marked "-" are files, so folders are skipped.
    // mid(7) removes the "Path = " prefix.
    for (const QString& line : run7zz({QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"), archive})) {
        if (line.startsWith(QLatin1String("Path = ")))
            path = line.mid(7).trimmed();
        else if (line.startsWith(QLatin1String("Folder = -")))
            files << path;
    }
    // Sorted so the comparison does not depend on the order inside the archive.
    files.sort();
    return files;
}

// The fake ends each argument with a NUL. Splitting "a\0b\0" gives ["a", "b", ""], and the
// trailing empty item is dropped; a missing file gives [""] and so an empty list.
QStringList readArgs(const QString& path)
{
    QStringList args;
    for (const QByteArray& arg : readFile(path).split('\0'))
        args << QString::fromUtf8(arg);
    args.removeLast(); // after the last NUL
    return args;
}

// Alive or a zombie nobody reaped.
bool processAlive(const QString& pidFile)
{
    // Signal 0 checks only whether the process exists. A missing or empty pid file yields 0, which
    // counts as not alive.
    const int pid = readFile(pidFile).trimmed().toInt();
    return pid > 0 && ::kill(pid, 0) == 0;
}

} // namespace

Q_DECLARE_METATYPE(Op)

class TestSevenZip final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void packHoldsContents_data();
    void packHoldsContents();
    void unpackRealArchive_data();
    void unpackRealArchive();
    void unpackOnWorkerThread();
    void failureGivesFalse_data();
    void failureGivesFalse();
    void cancelAt40EndsSevenZip_data();
    void cancelAt40EndsSevenZip();
    void progressInOddPieces_data();
    void progressInOddPieces();
    void argumentsPassedAsTheyAre_data();
    void argumentsPassedAsTheyAre();
    void entriesStayInside_data();
    void entriesStayInside();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString root_;
};

void TestSevenZip::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    root_ = dir_->path();
}

void TestSevenZip::packHoldsContents_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("single");

    // Each case is repeated for both pack overloads, and each row tag begins with the overload's
    // name.
    for (Op op : {Op::PackQt, Op::PackStd}) {
        const QByteArray name = opName(op);
        QTest::newRow(name + ", folder") << op << QStringLiteral("data") << false;
        QTest::newRow(name + ", folder with slash") << op << QStringLiteral("data/") << false;
        // "@relative" is a marker. The test replaces it with the plain name "data" after changing
        // into the test folder, so the wrapper gets a relative path.
        QTest::newRow(name + ", relative folder") << op << QStringLiteral("@relative") << false;
        QTest::newRow(name + ", file") << op << QStringLiteral("data/a.txt") << true;
    }
}

// The archive holds the folder's contents (not the folder), and progress ends at 100.
void TestSevenZip::packHoldsContents()
{
    QFETCH(Op, op);
    QFETCH(QString, source);
    QFETCH(bool, single);

    const QMap<QString, QByteArray> tree = makeTree(root_ + QStringLiteral("/data"));
    // The working folder is restored right after the run and before any QVERIFY, so a failing row
    // never leaves later rows in the test folder.
    const QString previous = QDir::currentPath();
    if (source == QLatin1String("@relative")) {
        QVERIFY(QDir::setCurrent(root_));
        source = QStringLiteral("data");
    } else {
        source = root_ + QLatin1Char('/') + source;
    }
    // The output name is non-ASCII, to check that it reaches 7-Zip intact.
    const QString zip = root_ + QStringLiteral("/out/结果.zip");
    QVERIFY(QDir().mkpath(root_ + QStringLiteral("/out")));
    QList<int> seen;
    const bool ok = run(op, source, zip, seen);
    QDir::setCurrent(previous);

    QVERIFY(ok);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), 100);
    for (int percent : seen)
        QVERIFY(percent >= 0 && percent <= 100);
    // Packing a single file stores it under its own name, without the data/ prefix.
    const QStringList expected = single ? QStringList{QStringLiteral("a.txt")} : QStringList(tree.keys());
    QCOMPARE(archivedFiles(zip), expected);
}

void TestSevenZip::unpackRealArchive_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("stale");

    for (Op op : {Op::UnpackQt, Op::UnpackQtEx, Op::UnpackStd}) {
        QTest::newRow(QByteArray(opName(op)) + ", empty folder") << op << false;
        QTest::newRow(QByteArray(opName(op)) + ", over older files") << op << true;
    }
}

void TestSevenZip::unpackRealArchive()
{
    QFETCH(Op, op);
    QFETCH(bool, stale);

    const QMap<QString, QByteArray> tree = makeTree(root_ + QStringLiteral("/data"));
    const QString archive = root_ + QStringLiteral("/皮肤 更新.zip");
    QVERIFY(!run7zz({QStringLiteral("a"), QStringLiteral("-tzip"), archive, root_ + QStringLiteral("/data/*")}).isEmpty());
    const QString out = root_ + QStringLiteral("/解压");
    QVERIFY(QDir().mkpath(out));
    // An older file at one of the archive's paths must be overwritten by the unpack.
    if (stale)
        writeFile(out + QStringLiteral("/sub/说明.txt"), "older");

    QList<int> seen;
    QVERIFY(run(op, archive, out, seen));
    // value() returns 0 for an empty list instead of asserting, so no progress at all fails this
    // comparison cleanly.
    QCOMPARE(seen.value(seen.size() - 1), 100);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        QVERIFY2(readFile(out + QLatin1Char('/') + it.key()) == it.value(), qPrintable(it.key()));
}

// Updates are unpacked on plain standard threads, where no Qt event loop runs.
void TestSevenZip::unpackOnWorkerThread()
{
    makeTree(root_ + QStringLiteral("/data"));
    const QString archive = root_ + QStringLiteral("/skin.zip");
    QVERIFY(!run7zz({QStringLiteral("a"), QStringLiteral("-tzip"), archive, root_ + QStringLiteral("/data/*")}).isEmpty());
    bool ok = false;
    QList<int> seen;
    // seen and ok are captured by reference and are only read after join.
    std::thread worker([&] { ok = run(Op::UnpackQt, archive, root_ + QStringLiteral("/skin"), seen); });
    worker.join();
    QVERIFY(ok);
    QCOMPARE(seen.value(seen.size() - 1), 100);
    QCOMPARE(readFile(root_ + QStringLiteral("/skin/a.txt")), QByteArray("alpha\n"));
}

namespace {
// Ways a run can fail. The Fake* and MissingSource cases use the fake program; the others give
// real 7-Zip bad input or no 7-Zip at all.
enum class Scenario { Corrupt, Truncated, Missing, Encrypted, NoSevenZip, FakeExit, FakeCrash, MissingSource };
}
Q_DECLARE_METATYPE(Scenario)

void TestSevenZip::failureGivesFalse_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("ok");

    const auto add = [](Op op, const char* what, Scenario scenario, int exitCode, bool ok) {
        QTest::newRow(QByteArray(opName(op)) + ", " + what) << op << scenario << exitCode << ok;
    };
    for (Op op : {Op::PackQt, Op::PackStd, Op::UnpackQt, Op::UnpackQtEx, Op::UnpackStd}) {
        add(op, "7-Zip exits 2", Scenario::FakeExit, 2, false);
        add(op, "7-Zip exits 7", Scenario::FakeExit, 7, false);
        add(op, "7-Zip exits 255", Scenario::FakeExit, 255, false);
        // An exit code of 1 counts as success, while 2, 7 and 255 count as failure.
        add(op, "7-Zip warns (exit 1)", Scenario::FakeExit, 1, true);
        add(op, "7-Zip crashes", Scenario::FakeCrash, 0, false);
        add(op, "no 7-Zip", Scenario::NoSevenZip, 0, false);
        // Pack rows test a missing source; unpack rows test broken, missing or password-protected
        // archives.
        if (isPack(op)) {
            add(op, "source missing", Scenario::MissingSource, 0, false);
        } else {
            add(op, "not an archive", Scenario::Corrupt, 0, false);
            add(op, "cut short", Scenario::Truncated, 0, false);
            add(op, "archive missing", Scenario::Missing, 0, false);
            add(op, "asks for a password", Scenario::Encrypted, 0, false);
        }
    }
}

// A run that 7-Zip did not complete gives false and no final 100.
void TestSevenZip::failureGivesFalse()
{
    QFETCH(Op, op);
    QFETCH(Scenario, scenario);
    QFETCH(int, exitCode);
    QFETCH(bool, ok);

    ScopedEnv env;
    makeTree(root_ + QStringLiteral("/data"));
    const QString argsFile = root_ + QStringLiteral("/args");
    QString from = isPack(op) ? root_ + QStringLiteral("/data") : root_ + QStringLiteral("/in.zip");
    const QString to = isPack(op) ? root_ + QStringLiteral("/out.zip") : root_ + QStringLiteral("/out");

    switch (scenario) {
    case Scenario::FakeExit:
        env.useFake("fail");
        env.set("FAKE7Z_EXIT", QByteArray::number(exitCode));
        break;
    case Scenario::FakeCrash:
        env.useFake("crash");
        break;
    case Scenario::NoSevenZip:
        // PATH then names only the data folder, which holds no 7zz, so the program cannot be
        // started.
        env.set("PATH", QFile::encodeName(root_ + QStringLiteral("/data")));
        break;
    case Scenario::MissingSource:
        env.useFake("");
        env.set("FAKE7Z_ARGS_FILE", QFile::encodeName(argsFile));
        from = root_ + QStringLiteral("/nothing here");
        break;
    case Scenario::Corrupt:
        writeFile(from, "this is not a zip archive");
        break;
    case Scenario::Truncated: {
        // -mx0 stores the data uncompressed; cutting the file to half its size then removes the
        // archive's closing directory.
        QVERIFY(!run7zz({QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx0"), from,
                         root_ + QStringLiteral("/data/*")}).isEmpty());
        const QByteArray whole = readFile(from);
        writeFile(from, whole.left(whole.size() / 2));
        break;
    }
    // from is never created, so the archive does not exist.
    case Scenario::Missing:
        break;
    case Scenario::Encrypted:
        // The archive is made with a password, and the wrappers pass none, so unpacking must give
        // false.
        QVERIFY(!run7zz({QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-psecret"), from,
                         root_ + QStringLiteral("/data/a.txt")}).isEmpty());
        break;
    }

    QList<int> seen;
    QCOMPARE(run(op, from, to, seen), ok);
    // 100 is reported if and only if the run succeeds.
    QCOMPARE(seen.contains(100), ok);
    if (scenario == Scenario::MissingSource) {
        QVERIFY2(!QFile::exists(argsFile), "7-Zip was started");
        // Failing before 7-Zip starts must leave no output behind.
        QVERIFY(!QFile::exists(to));
    }
}

void TestSevenZip::cancelAt40EndsSevenZip_data()
{
    QTest::addColumn<Op>("op");
    QTest::newRow(opName(Op::PackQt)) << Op::PackQt;
    QTest::newRow(opName(Op::PackStd)) << Op::PackStd;
}

void TestSevenZip::cancelAt40EndsSevenZip()
{
    QFETCH(Op, op);

    ScopedEnv env;
    env.useFake("slow");
    const QString pidFile = root_ + QStringLiteral("/pid");
    // The fake writes its process id here, so the test can check afterwards that it is gone.
    env.set("FAKE7Z_PID_FILE", QFile::encodeName(pidFile));
    makeTree(root_ + QStringLiteral("/data"));

    QList<int> seen;
    // The callback refuses from 40 on, so the pack gives false.
    QVERIFY(!run(op, root_ + QStringLiteral("/data"), root_ + QStringLiteral("/out.zip"), seen, 40));
    // The Qt-string function may get two figures in one piece and report only the later.
    QCOMPARE(seen.value(seen.size() - 1), 40);
    // After the refusal, no higher figure reaches the callback.
    for (int percent : seen)
        QVERIFY(percent <= 40);
    // The fake must be gone and reaped once the wrapper returns, not left running or as a zombie.
    QVERIFY2(!processAlive(pidFile), "7-Zip still runs");
}

void TestSevenZip::progressInOddPieces_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QList<int>>("expected");

    // "1" and "2%" arrive apart; "30% 45%" arrives in one piece, of which the Qt-string
    // functions report the last figure only.
    QTest::newRow(opName(Op::PackQt)) << Op::PackQt << QList<int>{12, 45, 100};
    QTest::newRow(opName(Op::UnpackQt)) << Op::UnpackQt << QList<int>{12, 45, 100};
    QTest::newRow(opName(Op::UnpackQtEx)) << Op::UnpackQtEx << QList<int>{12, 45, 100};
    // The std overloads report every figure in a piece, so 30 appears for them as well.
    QTest::newRow(opName(Op::PackStd)) << Op::PackStd << QList<int>{12, 30, 45, 100};
    QTest::newRow(opName(Op::UnpackStd)) << Op::UnpackStd << QList<int>{12, 30, 45, 100};
}

void TestSevenZip::progressInOddPieces()
{
    QFETCH(Op, op);
    QFETCH(QList<int>, expected);

    ScopedEnv env;
    env.useFake("chunks");
    makeTree(root_ + QStringLiteral("/data"));
    QList<int> seen;
    QVERIFY(run(op, root_ + QStringLiteral("/data"), root_ + QStringLiteral("/out"), seen));
    QCOMPARE(seen, expected);
}

void TestSevenZip::argumentsPassedAsTheyAre_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("expected");

    // Paths relative to the test folder, which is the current folder; "@" stands for its
    // absolute path. The folder "src \" -y" and the file "-f.txt" exist.
    const QString quoted = QStringLiteral("@/a \" -p1 \"b.zip");
    // A 1500-character folder name checks that long paths are passed whole.
    const QString longDir = QStringLiteral("@/") + QString(1500, QLatin1Char('x'));
    for (Op op : {Op::PackQt, Op::PackStd}) {
        QTest::newRow(QByteArray(opName(op)) + ", quotes")
            << op << QStringLiteral("@/src \" -y") << quoted
            << QStringList{"-r", "-bsp1", "-tzip", "a", quoted, QStringLiteral("@/src \" -y/*"), "-y"};
        QTest::newRow(QByteArray(opName(op)) + ", leading dash")
            << op << QStringLiteral("-f.txt") << QStringLiteral("-sdel.zip")
            << QStringList{"-r", "-bsp1", "-tzip", "a", "./-sdel.zip", "./-f.txt", "-y"};
    }
    QTest::newRow("unpack, quotes") << Op::UnpackQt << quoted << QStringLiteral("@/out \" x")
                                    << QStringList{"x", quoted, QStringLiteral("-o@/out \" x"), "-aoa", "-y"};
    // The Ex unpack passes the same arguments as the plain unpack, except that it leaves out -y.
    QTest::newRow("unpackEx, no -y") << Op::UnpackQtEx << quoted << QStringLiteral("@/出")
                                     << QStringList{"x", quoted, QStringLiteral("-o@/出"), "-aoa"};
    QTest::newRow("unpack std, quotes") << Op::UnpackStd << quoted << QStringLiteral("@/out \" x")
                                        << QStringList{"x", quoted, QStringLiteral("-o@/out \" x"), "-aoa", "-y"};
    QTest::newRow("unpack std, long path") << Op::UnpackStd << QStringLiteral("@/in.zip") << longDir
                                           << QStringList{"x", "@/in.zip", "-o" + longDir, "-aoa", "-y"};
    // A name starting with '@' gets a "./" prefix, so 7-Zip reads it as a file name and not as a
    // list file.
    QTest::newRow("unpack std, list file") << Op::UnpackStd << QStringLiteral("@list.zip") << QStringLiteral("@/o")
                                           << QStringList{"x", "./@list.zip", "-o@/o", "-aoa", "-y"};
}

// Each path reaches 7-Zip as one argument, whatever it holds, and is never read as a switch.
void TestSevenZip::argumentsPassedAsTheyAre()
{
    QFETCH(Op, op);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);

    // Replaces only the first '@', and only in text that starts with "@/" or "-o@/". For example,
    // "-o@/出" becomes "-o" + root_ + "/出", while "@list.zip" stays as it is.
    const auto absolute = [this](QString text) {
        if (text.startsWith(QLatin1String("@/")) || text.startsWith(QLatin1String("-o@/")))
            text.replace(text.indexOf(QLatin1Char('@')), 1, root_);
        return text;
    };
    for (QString* text : {&from, &to})
        *text = absolute(*text);
    for (QString& text : expected)
        text = absolute(text);
    // Creates the folder and the file that the rows name as pack sources.
    QVERIFY(QDir().mkpath(root_ + QStringLiteral("/src \" -y")));
    writeFile(root_ + QStringLiteral("/-f.txt"), "f");

    ScopedEnv env;
    env.useFake("");
    const QString argsFile = root_ + QStringLiteral("/args");
    env.set("FAKE7Z_ARGS_FILE", QFile::encodeName(argsFile));
    const QString previous = QDir::currentPath();
    // The relative names "-f.txt" and "@list.zip" resolve inside the test folder.
    QVERIFY(QDir::setCurrent(root_));
    QList<int> seen;
    const bool ok = run(op, from, to, seen);
    QDir::setCurrent(previous);

    QVERIFY(ok);
    // Comparing the exact list proves that each path stayed a single argument, in the expected
    // order.
    QCOMPARE(readArgs(argsFile), expected);
}

void TestSevenZip::entriesStayInside_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<bool>("inside");
    // offending is the entry name the function must report; it is empty when every entry is
    // accepted.
    QTest::addColumn<QString>("offending");

    QTest::newRow("plain files") << QByteArray("js/app.js") << int(TestTar::File) << QByteArray() << true << QString();
    // Dots inside a name are not parent steps, so this entry is accepted.
    QTest::newRow("dots in a name") << QByteArray("a..b/..c") << int(TestTar::File) << QByteArray() << true << QString();
    QTest::newRow("parent step") << QByteArray("js/../../evil.txt") << int(TestTar::File) << QByteArray() << false
                                 << QStringLiteral("js/../../evil.txt");
    QTest::newRow("leading parent") << QByteArray("../evil.txt") << int(TestTar::File) << QByteArray() << false
                                    << QStringLiteral("../evil.txt");
    QTest::newRow("absolute") << QByteArray("/tmp/evil.txt") << int(TestTar::File) << QByteArray() << false
                              << QStringLiteral("/tmp/evil.txt");
    QTest::newRow("symbolic link") << QByteArray("js/etc") << int(TestTar::SymLink) << QByteArray("/etc") << false
                                   << QStringLiteral("js/etc");
    // A link entry is rejected even when its target lies inside the archive.
    QTest::newRow("hard link") << QByteArray("js/hard") << int(TestTar::HardLink) << QByteArray("index.html")
                               << false << QStringLiteral("js/hard");
}

void TestSevenZip::entriesStayInside()
{
    QFETCH(QByteArray, name);
    QFETCH(int, type);
    QFETCH(QByteArray, link);
    QFETCH(bool, inside);
    QFETCH(QString, offending);

    const QString archive = root_ + QStringLiteral("/update.tar");
    // Entries come before and after the one under test, so the check must read past the first
    // entry and report the offending one, not the last.
    QVERIFY(TestTar()
                .add("index.html", "<html/>")
                .add(name, "x", static_cast<TestTar::Type>(type), link)
                .add("z.txt", "z")
                .save(archive));
    // Preset to a non-empty value, to show the function overwrites it, with an empty string when
    // every entry is accepted.
    QString found = QStringLiteral("stale");
    QCOMPARE(Utils::sevenZipEntriesStayInside(archive, found), inside);
    QCOMPARE(found, offending);
}

QTEST_GUILESS_MAIN(TestSevenZip)
#include "tst_sevenzip.moc"
