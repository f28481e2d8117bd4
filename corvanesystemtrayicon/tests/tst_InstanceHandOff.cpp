// A second copy finds the running copy's port in RPC_PARAM and sends it the restore command,
// and sends nothing at all when the published value names no usable port; then it says why it
// ends, naming the running copy's lock.

#include "InstanceHandOff.h"
#include "LogCapture.h"
#include "rpcparam.h"
#include "TestWaits.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class tst_InstanceHandOff final : public QObject
{
    Q_OBJECT

private slots:
    void frame();
    void publishedValue_data();
    void publishedValue();
    void stalePort();
};

namespace {

void publish(const QByteArray& value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, RpcParam::organisation(),
                       RpcParam::application());
    settings.beginGroup(RpcParam::group());
    if (value.isNull())
        settings.remove(RpcParam::key());
    else
        settings.setValue(RpcParam::key(), QString::fromLatin1(value));
    settings.endGroup();
    settings.sync();
}

// Everything the peers of the server sent until they closed.
QByteArray receivedBy(QTcpServer& server, int waitMs)
{
    QByteArray all;
    if (!server.waitForNewConnection(waitMs))
        return all;
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(testwaits::kHangCapMs))
            all += socket->readAll();
        all += socket->readAll();
        delete socket;
    }
    return all;
}

const QString kLock = QStringLiteral("/run/user/1000/singleton-{E9A7BB67-956F-492C-997D-0248ADA89E52}.lock");

// The error lines of a hand-off that did not happen.
QStringList refusals(const LogCapture& log)
{
    return log.lines().filter(QRegularExpression(QStringLiteral("^E ")));
}

} // namespace

void tst_InstanceHandOff::frame()
{
    const QByteArray frame = InstanceHandOff::restoreFrame();
    QCOMPARE(frame, QByteArray("0000000012{\"cmd\": 100}"));
    QCOMPARE(frame.size(), 22);
}

void tst_InstanceHandOff::publishedValue_data()
{
    // The text before base64: PORT is the listening port, WRAPPED that port plus 65536.
    // refusal: how the copy that cannot hand off says why; empty when it handed off.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("refusal");

    const QString noPort = "has published no port to hand the start over to";
    QTest::newRow("as the server publishes it") << "RPC[PORT]RPC" << true << QString();
    QTest::newRow("port first of several runs") << "PORT and 2 more" << true << QString();
    QTest::newRow("only the first run counts") << "v2 RPC[PORT]RPC" << false
                                               << "does not answer on its published port 2 (Connection refused)";
    QTest::newRow("no value") << QString() << false << noPort;
    QTest::newRow("empty value") << "" << false << noPort;
    QTest::newRow("no digits") << "RPC[]RPC" << false << noPort;
    // Cast to 16 bits this would land on the listening port.
    QTest::newRow("above 65535") << "RPC[WRAPPED]RPC" << false << noPort;
    QTest::newRow("port 0") << "RPC[0]RPC" << false << noPort;
}

void tst_InstanceHandOff::publishedValue()
{
    QFETCH(QString, text);
    QFETCH(bool, sent);
    QFETCH(QString, refusal);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    if (text.isNull()) {
        publish(QByteArray());
    } else {
        text.replace(QLatin1String("WRAPPED"), QString::number(server.serverPort() + 65536));
        text.replace(QLatin1String("PORT"), QString::number(server.serverPort()));
        publish(text.toUtf8().toBase64());
    }

    LogCapture log;
    QCOMPARE(InstanceHandOff::restoreWindow(kLock), sent);
    // The frame, then the end of the connection: the second copy waits for no answer.
    QCOMPARE(receivedBy(server, sent ? 5000 : 200), sent ? InstanceHandOff::restoreFrame() : QByteArray());
    QCOMPARE(refusals(log), refusal.isEmpty() ? QStringList()
                                              : QStringList("E Another copy of Corvane already runs for this user (it "
                                                            "holds the single-instance lock at " + kLock + ") but "
                                                            + refusal + ", so this copy ends without opening a window."));
}

void tst_InstanceHandOff::stalePort()
{
    quint16 port = 0;
    {
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
        port = gone.serverPort();
    }
    publish(RpcParam::encode(port));
    QElapsedTimer clock;
    clock.start();
    LogCapture log;
    QVERIFY(!InstanceHandOff::restoreWindow(kLock));
    // Refused at once: well within the write time-out a live peer would be given.
    QVERIFY2(clock.elapsed() < InstanceHandOff::kWriteTimeoutMs / 2, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(refusals(log).size(), 1);
}

QTEST_GUILESS_MAIN(tst_InstanceHandOff)
#include "tst_InstanceHandOff.moc"
