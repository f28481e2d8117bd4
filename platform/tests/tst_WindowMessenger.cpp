// Window messages over the local socket: a receiver started here plays the main client's window.

#include "WindowMessenger.h"
#include "TestWaits.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

using testwaits::kHangCapMs;

// Each value sets how the window answers the one line it reads: "ok", nothing, "busy", or closing
// the connection.
enum class Receiver { Acknowledges, StaysSilent, AnswersOtherwise, HangsUp };

// The window's side, on a thread of its own so that the sender may block.
class WindowThread final : public QThread
{
public:
    WindowThread(QString path, Receiver behaviour) : m_path(std::move(path)), m_behaviour(behaviour) {}
    // quit() ends the event loop started by exec() in run(), and wait() joins the thread, so the
    // server and its sockets on run()'s stack are gone before the members they use are destroyed.
    ~WindowThread() override
    {
        quit();
        wait();
    }

    QByteArray received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }
    // This is polled from the test's thread while run() sets it on the window's thread, which is
    // why m_listening is atomic.
    bool listening() const { return m_listening; }

protected:
    void run() override
    {
        QLocalServer server;
        // A socket file left at the path by an earlier run would make listen() fail, so it is
        // removed first.
        QLocalServer::removeServer(m_path);
        m_listening = server.listen(m_path);
        // Capturing the server by reference holds only because it lives on run()'s stack until
        // exec() returns.
        connect(&server, &QLocalServer::newConnection, [&] {
            QLocalSocket* socket = server.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, [this, socket] {
                // A partial line is left in the buffer, and the next readyRead brings the rest.
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine();
                {
                    QMutexLocker lock(&m_mutex);
                    m_received += line;
                }
                switch (m_behaviour) {
                case Receiver::Acknowledges: socket->write("ok\n"); break;
                case Receiver::StaysSilent: break;
                case Receiver::AnswersOtherwise: socket->write("busy\n"); break;
                case Receiver::HangsUp: socket->disconnectFromServer(); break;
                }
                // The reply, or the hang-up, is pushed out now rather than left for the event
                // loop.
                socket->flush();
            });
        });
        exec();
    }

private:
    const QString m_path;
    const Receiver m_behaviour;
    mutable QMutex m_mutex;
    QByteArray m_received;
    std::atomic<bool> m_listening{false};
};

} // namespace

// QTest::addColumn needs these types registered as metatypes.
Q_DECLARE_METATYPE(Receiver)
Q_DECLARE_METATYPE(WindowMessenger::Result)

class TestWindowMessenger final : public QObject
{
    Q_OBJECT

private slots:
    void receiverDecidesTheResult_data();
    void receiverDecidesTheResult();
    void noWindow();
    void socketNameKeepsOnlyPlainCharacters();
    void lineRoundTrip_data();
    void lineRoundTrip();
    void doubleRecordsAndFails();
};

void TestWindowMessenger::receiverDecidesTheResult_data()
{
    QTest::addColumn<Receiver>("behaviour");
    QTest::addColumn<WindowMessenger::Result>("expected");

    QTest::newRow("acknowledged") << Receiver::Acknowledges << WindowMessenger::Result::Delivered;
    QTest::newRow("no answer in time") << Receiver::StaysSilent << WindowMessenger::Result::Failed;
    QTest::newRow("another answer") << Receiver::AnswersOtherwise << WindowMessenger::Result::Failed;
    QTest::newRow("hung up") << Receiver::HangsUp << WindowMessenger::Result::Failed;
}

void TestWindowMessenger::receiverDecidesTheResult()
{
    QFETCH(Receiver, behaviour);
    QFETCH(WindowMessenger::Result, expected);

    // Both send() and the window derive the same path from the class and title, so they meet at
    // one socket.
    const QString path = LocalSocketWindowMessenger::socketPath(QStringLiteral("Qt5QWindowIcon"), QStringLiteral("Corvane"));
    QVERIFY(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)));
    WindowThread window(path, behaviour);
    window.start();
    // start() returns before listen() runs, and a send made earlier would find no window.
    QTRY_VERIFY_WITH_TIMEOUT(window.listening(), kHangCapMs);

    // Only a silent window waits out the time-out; one that answers is never cut short by it on a
    // loaded machine.
    const int timeoutMs = behaviour == Receiver::StaysSilent ? 300 : kHangCapMs;
    LocalSocketWindowMessenger messenger(timeoutMs);
    WindowMessage message;
    message.message = 1025;
    message.wParam = 1;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(messenger.send(QStringLiteral("Qt5QWindowIcon"), QStringLiteral("Corvane"), message), expected);
    // A silent window is waited for until the time-out, and no longer than a hang; any answer,
    // a hang-up included, ends the wait before it.
    const qint64 took = clock.elapsed();
    // For the silent case, the lower bound allows one millisecond because the elapsed time and the
    // time-out are both counted in whole milliseconds.
    if (behaviour == Receiver::StaysSilent)
        QVERIFY2(took >= timeoutMs - 1 && took < kHangCapMs, qPrintable(QString::number(took))); // whole milliseconds
    else
        QVERIFY2(took < timeoutMs, qPrintable(QString::number(took)));
    // The window records the line before it answers; the message 1025 with wParam 1 and lParam
    // left at 0 arrives as "1025 1 0\n".
    QTRY_COMPARE_WITH_TIMEOUT(window.received(), QByteArray("1025 1 0\n"), kHangCapMs);
}

void TestWindowMessenger::noWindow()
{
    LocalSocketWindowMessenger messenger(300);
    QCOMPARE(messenger.send(QStringLiteral("Qt5QWindowIcon"), QStringLiteral("Nobody"), WindowMessage()),
             WindowMessenger::Result::NoWindow);

    // A file that is no socket is no window either.
    const QString path = LocalSocketWindowMessenger::socketPath(QStringLiteral("Qt5QWindowIcon"), QStringLiteral("Plain"));
    // A regular file created at the socket path, so the path exists but nothing listens there.
    QFile plain(path);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QCOMPARE(messenger.send(QStringLiteral("Qt5QWindowIcon"), QStringLiteral("Plain"), WindowMessage()),
             WindowMessenger::Result::NoWindow);

}

void TestWindowMessenger::socketNameKeepsOnlyPlainCharacters()
{
    // Traced: "../x y/" becomes ".._x_y_", and each of the two non-ASCII characters becomes "_",
    // giving ".._x_y___".
    const QString path = LocalSocketWindowMessenger::socketPath(QStringLiteral("Qt5QWindowIcon"), QStringLiteral("../x y/柯梵"));
    const QString name = QFileInfo(path).fileName();
    QCOMPARE(name, QStringLiteral("window-Qt5QWindowIcon-.._x_y___.sock"));
    // Dots are kept but slashes are not, so the file still lands directly in the runtime
    // directory.
    QCOMPARE(QFileInfo(path).absolutePath(), QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

void TestWindowMessenger::lineRoundTrip_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");

    QTest::newRow("message") << QByteArray("1025 0 0\n") << true;
    QTest::newRow("negative lParam") << QByteArray("1025 1 -7\n") << true;
    QTest::newRow("two fields") << QByteArray("1025 1\n") << false;
    QTest::newRow("not a number") << QByteArray("1025 x 0\n") << false;
    // A bare newline carries no fields, so it is rejected like a short line.
    QTest::newRow("empty") << QByteArray("\n") << false;
}

void TestWindowMessenger::lineRoundTrip()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);

    WindowMessage message;
    QCOMPARE(WindowMessage::fromLine(line, message), valid);
    // Only valid lines are compared, and toLine() must reproduce them byte for byte, a negative
    // lParam included.
    if (valid)
        QCOMPARE(message.toLine(), line);
}

// The fake answers Delivered until its result field is changed.
void TestWindowMessenger::doubleRecordsAndFails()
{
    FakeWindowMessenger messenger;
    WindowMessage message;
    message.message = 1025;
    QCOMPARE(messenger.send(QStringLiteral("A"), QStringLiteral("B"), message), WindowMessenger::Result::Delivered);
    messenger.result = WindowMessenger::Result::Failed;
    QCOMPARE(messenger.send(QStringLiteral("A"), QStringLiteral("B"), message), WindowMessenger::Result::Failed);
    // Every send is recorded as class|title|line without the newline, including the one that
    // failed.
    QCOMPARE(messenger.sent, QStringList({QStringLiteral("A|B|1025 0 0"), QStringLiteral("A|B|1025 0 0")}));
}

// A QCoreApplication event loop is enough here, since the QTRY waits and the socket signals only
// need events, not a GUI.
QTEST_GUILESS_MAIN(TestWindowMessenger)
#include "tst_WindowMessenger.moc"
