// The process walk and ending programs by name, against real child processes.
#include "utils.h"
#include "TestWaits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

using testwaits::kHangCapMs;

using Entries = std::vector<Utils::ProcessEntry>;

Entries walk()
{
    Entries entries;
    Utils::foreachCurrentProcesses([&](Utils::ProcessEntry* e) {
        entries.push_back(*e);
        return true;
    });
    return entries;
}

const Utils::ProcessEntry* findId(const Entries& entries, qint64 id)
{
    for (const Utils::ProcessEntry& e : entries) {
        if (qint64(e.processId) == id)
            return &e;
    }
    return nullptr;
}

// A name no other process on the machine carries, longer than the kernel's 15-character comm.
QString uniqueName(const QString& stem, const QString& suffix)
{
    return stem + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12) + suffix;
}

} // namespace

class TestProcesses : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void walkSeesWholeNames_data();
    void walkSeesWholeNames();
    void walkStops();
    void endThroughWalk();
    void endProcessByName_data();
    void endProcessByName();
    void endsFirstMatchOnly();
    void terminateGoneProcess();
    void userWalkOrder_data();
    void userWalkOrder();
    void programFolderFirst();
    void otherUsersProcessNeverEnded();

private:
    // Copies the peer program to name in folder (a new one when empty), unless it is there, and
    // starts it with arguments.
    QProcess* startPeer(const QString& name, QString* path = nullptr, QString folder = QString(),
                        const QStringList& arguments = QStringList());

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_peers;
};

void TestProcesses::cleanup()
{
    for (const auto& peer : m_peers) {
        if (peer->state() != QProcess::NotRunning) {
            peer->kill();
            peer->waitForFinished(kHangCapMs);
        }
    }
    m_peers.clear();
}

QProcess* TestProcesses::startPeer(const QString& name, QString* path, QString folder, const QStringList& arguments)
{
    if (folder.isEmpty())
        folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::Id128));
    const QString copy = folder + QLatin1Char('/') + name;
    if (!QDir().mkpath(folder) || (!QFileInfo::exists(copy) && !QFile::copy(QStringLiteral(PROCESS_PEER), copy)))
        return nullptr;
    m_peers.push_back(std::make_unique<QProcess>());
    QProcess* peer = m_peers.back().get();
    peer->start(copy, arguments);
    // Started means exec has happened, so /proc shows the copy as the executable.
    if (!peer->waitForStarted(kHangCapMs))
        return nullptr;
    if (path)
        *path = copy;
    return peer;
}

void TestProcesses::walkSeesWholeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removeFile");

    QTest::newRow("CorvaneClient.exe") << QStringLiteral("CorvaneClient.exe") << false;
    QTest::newRow("spaces and parentheses") << QStringLiteral("a (b) c.exe") << false;
    // The updater replaces running programs; they must still go by their name.
    QTest::newRow("file removed while running") << QStringLiteral("CorvaneClient.exe") << true;
}

void TestProcesses::walkSeesWholeNames()
{
    QFETCH(QString, name);
    QFETCH(bool, removeFile);

    QString path;
    QProcess* peer = startPeer(name, &path);
    QVERIFY(peer);
    if (removeFile)
        QVERIFY(QFile::remove(path));

    const Entries entries = walk();
    const Utils::ProcessEntry* child = findId(entries, peer->processId());
    QVERIFY(child);
    QCOMPARE(QString::fromStdWString(child->exeFile), name);
    QCOMPARE(QString::fromStdWString(child->exePath), path);
    QCOMPARE(qint64(child->parentProcessId), QCoreApplication::applicationPid());
    QCOMPARE(child->userId, Utils::currentUserId());

    // The walk also names this test program in full, and lists processes by ascending id.
    const Utils::ProcessEntry* self = findId(entries, QCoreApplication::applicationPid());
    QVERIFY(self);
    QCOMPARE(QString::fromStdWString(self->exeFile), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    for (size_t i = 1; i < entries.size(); ++i)
        QVERIFY(entries[i - 1].processId < entries[i].processId);
}

void TestProcesses::walkStops()
{
    int visited = 0;
    Utils::foreachCurrentProcesses([&](Utils::ProcessEntry*) { return ++visited < 2; });
    QCOMPARE(visited, 2);
    Utils::foreachCurrentProcesses(nullptr);   // no visitor: nothing to do, nothing thrown
}

void TestProcesses::endThroughWalk()
{
    // The way callers end the updater: first whole-name match, letter case ignored, then stop.
    // Our own child is asked for by parent id as well, so that a CorvaneClient.exe of another
    // test on this machine is never touched.
    QProcess* peer = startPeer(QStringLiteral("CorvaneClient.exe"));
    QVERIFY(peer);
    const QString wanted = QStringLiteral("corvaneclient.EXE");
    const quint32 self = quint32(QCoreApplication::applicationPid());
    int matches = 0;
    bool ended = false;
    Utils::foreachCurrentProcesses([&](Utils::ProcessEntry* e) {
        if (QString::fromStdWString(e->exeFile).compare(wanted, Qt::CaseInsensitive) != 0
            || e->parentProcessId != self)
            return true;
        ++matches;
        ended = Utils::terminateProcess(e->processId);
        return false;
    });
    QCOMPARE(matches, 1);
    QVERIFY(ended);
    QVERIFY(peer->waitForFinished(kHangCapMs));
    QCOMPARE(peer->exitStatus(), QProcess::CrashExit);
}

void TestProcesses::endProcessByName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("askedFor");
    QTest::addColumn<bool>("ended");

    const QString name = uniqueName(QStringLiteral("CorvaneClient"), QStringLiteral(".exe"));
    QTest::newRow("same name") << name << name << true;
    QTest::newRow("other letter case") << name << name.toUpper() << true;
    QTest::newRow("only the beginning") << name << name.left(15) << false;
    QTest::newRow("name with more after it") << name + QStringLiteral(".bak") << name << false;
    QTest::newRow("name with more before it") << QStringLiteral("x") + name << name << false;
    QTest::newRow("empty name") << name << QString() << false;
}

void TestProcesses::endProcessByName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, askedFor);
    QFETCH(bool, ended);

    QProcess* peer = startPeer(fileName);
    QVERIFY(peer);
    QCOMPARE(Utils::endProcessByName(askedFor), ended);
    if (ended) {
        QVERIFY(peer->waitForFinished(kHangCapMs));
    } else {
        QVERIFY(!peer->waitForFinished(100));
        QCOMPARE(peer->state(), QProcess::Running);
    }
}

void TestProcesses::endsFirstMatchOnly()
{
    const QString name = uniqueName(QStringLiteral("CorvaneClient"), QStringLiteral(".exe"));
    QProcess* a = startPeer(name);
    QProcess* b = startPeer(name);
    QVERIFY(a && b);
    QProcess* first = a->processId() < b->processId() ? a : b;
    QProcess* second = first == a ? b : a;

    QVERIFY(Utils::endProcessByName(name));
    QVERIFY(first->waitForFinished(kHangCapMs));
    QVERIFY(!second->waitForFinished(100));

    QVERIFY(Utils::endProcessByName(name));
    QVERIFY(second->waitForFinished(kHangCapMs));
    QVERIFY(!Utils::endProcessByName(name));
}

void TestProcesses::terminateGoneProcess()
{
    QProcess* peer = startPeer(uniqueName(QStringLiteral("gone"), QStringLiteral(".exe")));
    QVERIFY(peer);
    const quint32 id = quint32(peer->processId());
    QVERIFY(Utils::terminateProcess(id));
    QVERIFY(peer->waitForFinished(kHangCapMs));
    // Reaped: the id names nothing now.
    QVERIFY(!Utils::terminateProcess(id));
}

void TestProcesses::userWalkOrder_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QList<quint32>>("visited");

    // Ids 5 and 13 are not this user's; 11 lies below the program folder, 15 beside it.
    QTest::newRow("program folder first") << "/opt/corvane" << QList<quint32>{9, 7, 11, 15};
    QTest::newRow("folder with a trailing slash") << "/opt/corvane/" << QList<quint32>{9, 7, 11, 15};
    QTest::newRow("another folder") << "/home/u/corvane" << QList<quint32>{7, 9, 11, 15};
    QTest::newRow("no folder known") << "" << QList<quint32>{7, 9, 11, 15};
}

// The machine's process list as a double: which of them the user walk visits, in which order.
void TestProcesses::userWalkOrder()
{
    QFETCH(QString, programDir);
    QFETCH(QList<quint32>, visited);

    const quint32 me = 1000;
    const quint32 other = 1001;
    const auto entry = [](quint32 id, quint32 user, const std::wstring& path) {
        Utils::ProcessEntry e;
        e.processId = id;
        e.userId = user;
        e.exePath = path;
        e.exeFile = path.substr(path.rfind(L'/') + 1);
        return e;
    };
    const std::vector<Utils::ProcessEntry> machine{
        entry(5, other, L"/opt/corvane/CorvaneClient.exe"),
        entry(7, me, L"/home/u/corvane/CorvaneClient.exe"),
        entry(9, me, L"/opt/corvane/CorvaneClient.exe"),
        entry(11, me, L"/opt/corvane/old/CorvaneClient.exe"),
        entry(13, Utils::kUnknownUser, L"/opt/corvane/CorvaneClient.exe"),
        entry(15, me, L"/opt/corvane2/CorvaneClient.exe"),
    };
    const Utils::ProcessWalk all = [&machine](std::function<bool(Utils::ProcessEntry*)> visit) {
        for (Utils::ProcessEntry e : machine)
            if (!visit(&e))
                return;
    };

    const Utils::ProcessWalk walk = Utils::userProcessWalk(programDir, all, me);
    QList<quint32> seen;
    walk([&](Utils::ProcessEntry* e) {
        seen << e->processId;
        return true;
    });
    QCOMPARE(seen, visited);

    // A visitor that answers false ends the walk there.
    seen.clear();
    walk([&](Utils::ProcessEntry* e) {
        seen << e->processId;
        return false;
    });
    QCOMPARE(seen, visited.mid(0, 1));
}

// Two copies of one program of this user: the one in the program folder is ended first, even
// when the other started earlier; the other is still ended by name once it is the only one.
void TestProcesses::programFolderFirst()
{
    const QString name = uniqueName(QStringLiteral("CorvaneClient"), QStringLiteral(".exe"));
    const QString programDir = m_dir.filePath(QUuid::createUuid().toString(QUuid::Id128));
    QProcess* elsewhere = startPeer(name);
    QProcess* inFolder = startPeer(name, nullptr, programDir);
    QVERIFY(elsewhere && inFolder);

    const Utils::ProcessWalk walk = Utils::userProcessWalk(programDir);
    QVERIFY(Utils::endProcessByName(name, walk));
    QVERIFY(inFolder->waitForFinished(testwaits::kHangCapMs));
    QVERIFY(!elsewhere->waitForFinished(100));

    QVERIFY(Utils::endProcessByName(name, walk));
    QVERIFY(elsewhere->waitForFinished(testwaits::kHangCapMs));
}

// Another user's process of the name, in the program folder itself, counts for nothing.
void TestProcesses::otherUsersProcessNeverEnded()
{
    if (::getuid() != 0)
        QSKIP("only root can start another user's process; the user walk's double covers the rule");
    const QString name = uniqueName(QStringLiteral("CorvaneClient"), QStringLiteral(".exe"));
    const QString programDir = m_dir.filePath(QUuid::createUuid().toString(QUuid::Id128));
    QProcess* theirs = startPeer(name, nullptr, programDir, {QStringLiteral("65534")});
    QVERIFY(theirs);
    // It runs as the other user once the walk says so.
    quint32 user = Utils::kUnknownUser;
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        Utils::foreachCurrentProcesses([&](Utils::ProcessEntry* e) {
            if (qint64(e->processId) != theirs->processId())
                return true;
            user = e->userId;
            return false;
        });
        return user == 65534;
    }(), testwaits::kHangCapMs);

    QVERIFY(!Utils::endProcessByName(name, Utils::userProcessWalk(programDir)));
    QVERIFY(!Utils::endProcessByName(name));
    QVERIFY(!theirs->waitForFinished(100));
    QCOMPARE(theirs->state(), QProcess::Running);

    QProcess* mine = startPeer(name, nullptr, programDir);
    QVERIFY(mine);
    QVERIFY(Utils::endProcessByName(name, Utils::userProcessWalk(programDir)));
    QVERIFY(mine->waitForFinished(testwaits::kHangCapMs));
    QCOMPARE(theirs->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestProcesses)
#include "tst_processes.moc"
