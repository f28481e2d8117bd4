#pragma once
// A virtual X server of the caller's own (a test's, a benchmark's), without window or compositing
// manager, on a display number the server picks itself, so callers running at once never share
// one. It does not reset when its last client goes, which would turn away a program started
// right after another ended.

#include <QByteArray>
#include <QProcess>
#include <QString>

class VirtualDisplay final
{
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay() { stop(); }

    // Blocks until the server answers (no event loop needed); false when it did not come up. The
    // caps only stop a hang: a loaded machine may take long to start it.
    bool start(const QString& screen = QStringLiteral("1600x900x24"))
    {
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!server_.waitForStarted(60000))
            return false;
        while (!server_.canReadLine()) {
            if (!server_.waitForReadyRead(60000))
                return false;
        }
        name_ = QLatin1Char(':') + QString::fromLatin1(server_.readLine().trimmed());
        return true;
    }

    void stop()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
    }

    bool running() const { return server_.state() == QProcess::Running; }

    // ":<n>", empty until the server is up.
    QString name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};
