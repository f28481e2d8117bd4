// Descriptors of the program and the programs it starts: once marked, a descriptor opened before
// the start no longer reaches the child, so its far end sees the end of file as soon as the
// program closes its own copy, whatever the child does.

#include "InheritedDescriptors.h"
#include "TestWaits.h"

#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Whether the read end of a pipe sees the end of file within the time given.
bool endOfFile(int readEnd, int waitMs)
{
    pollfd p{readEnd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1)
        return false;
    char c;
    return ::read(readEnd, &c, 1) == 0;
}

} // namespace

class tst_InheritedDescriptors final : public QObject
{
    Q_OBJECT

private slots:
    void childDoesNotInherit_data();
    void childDoesNotInherit();
};

void tst_InheritedDescriptors::childDoesNotInherit_data()
{
    QTest::addColumn<int>("way"); // 0 unmarked, 1 all at once, 2 one at a time
    QTest::newRow("unmarked: the child holds the pipe open") << 0;
    QTest::newRow("all at once") << 1;
    QTest::newRow("one at a time") << 2;
}

void tst_InheritedDescriptors::childDoesNotInherit()
{
    QFETCH(int, way);
    int fds[2];
    QCOMPARE(::pipe(fds), 0); // without close-on-exec, as the web engine opens its sockets
    const int stdoutFlags = ::fcntl(STDOUT_FILENO, F_GETFD);

    if (way == 1)
        QVERIFY(InheritedDescriptors::closeOnExec());
    else if (way == 2)
        QVERIFY(InheritedDescriptors::closeOnExecEach());
    QCOMPARE(bool(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC), way != 0);
    // The standard streams still reach the programs started.
    QCOMPARE(::fcntl(STDOUT_FILENO, F_GETFD), stdoutFlags);

    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(child.waitForStarted(testwaits::kHangCapMs));
    ::close(fds[1]);
    if (way == 0)
        QVERIFY(!endOfFile(fds[0], 200));
    else
        QVERIFY(endOfFile(fds[0], testwaits::kHangCapMs));
    child.kill();
    child.waitForFinished(testwaits::kHangCapMs);
    ::close(fds[0]);
}

QTEST_GUILESS_MAIN(tst_InheritedDescriptors)
#include "tst_InheritedDescriptors.moc"
