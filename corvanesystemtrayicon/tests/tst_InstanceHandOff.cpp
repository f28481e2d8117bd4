// A second copy finds the running copy's port in RPC_PARAM and sends it the restore command,
// and sends nothing at all when the published value names no usable port.

#include "InstanceHandOff.h"
#include "rpcparam.h"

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
        while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(2000))
            all += socket->readAll();
        all += socket->readAll();
        delete socket;
    }
    return all;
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
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");

    QTest::newRow("as the server publishes it") << "RPC[PORT]RPC" << true;
    QTest::newRow("port first of several runs") << "PORT and 2 more" << true;
    QTest::newRow("only the first run counts") << "v2 RPC[PORT]RPC" << false;
    QTest::newRow("no value") << QString() << false;
    QTest::newRow("empty value") << "" << false;
    QTest::newRow("no digits") << "RPC[]RPC" << false;
    // Cast to 16 bits this would land on the listening port.
    QTest::newRow("above 65535") << "RPC[WRAPPED]RPC" << false;
    QTest::newRow("port 0") << "RPC[0]RPC" << false;
}

void tst_InstanceHandOff::publishedValue()
{
    QFETCH(QString, text);
    QFETCH(bool, sent);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    if (text.isNull()) {
        publish(QByteArray());
    } else {
        text.replace(QLatin1String("WRAPPED"), QString::number(server.serverPort() + 65536));
        text.replace(QLatin1String("PORT"), QString::number(server.serverPort()));
        publish(text.toUtf8().toBase64());
    }

    QCOMPARE(InstanceHandOff::restoreWindow(), sent);
    // The frame, then the end of the connection: the second copy waits for no answer.
    QCOMPARE(receivedBy(server, sent ? 5000 : 200), sent ? InstanceHandOff::restoreFrame() : QByteArray());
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
    QVERIFY(!InstanceHandOff::restoreWindow());
    // Refused at once: well within the write time-out a live peer would be given.
    QVERIFY2(clock.elapsed() < InstanceHandOff::kWriteTimeoutMs / 2, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(tst_InstanceHandOff)
#include "tst_InstanceHandOff.moc"
