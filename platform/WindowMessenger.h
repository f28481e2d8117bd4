// Stands in for finding another program's top-level window by class and title and sending it a message synchronously.
// On Linux the window's program listens on a local socket named after class and title in the user's runtime folder; a message waits for its acknowledgement.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

struct WindowMessage
{
    quint32 message = 0;
    quint64 wParam = 0;
    qint64 lParam = 0;

    // One line on the wire: "<message> <wParam> <lParam>\n"; the receiver answers "ok\n".
    QByteArray toLine() const;
    static bool fromLine(const QByteArray& line, WindowMessage& out);
};

class WindowMessenger
{
public:
    enum class Result {
        Delivered, // the window's program handled the message and acknowledged it
        NoWindow,  // no window of that class and title
        Failed     // the window was there, but the message was not acknowledged
    };

    virtual ~WindowMessenger() = default;
    // Sends message to the top-level window of windowClass titled title and waits until its
    // program has handled it.
    virtual Result send(const QString& windowClass, const QString& title, const WindowMessage& message) = 0;

    static std::shared_ptr<WindowMessenger> system();
};

class LocalSocketWindowMessenger final : public WindowMessenger
{
public:
    // A window that takes longer than this to acknowledge counts as hung: the caller moves on.
    static constexpr int kDefaultTimeoutMs = 5000;

    explicit LocalSocketWindowMessenger(int timeoutMs = kDefaultTimeoutMs);
    Result send(const QString& windowClass, const QString& title, const WindowMessage& message) override;

    // The socket file a window of that class and title listens on; only letters, digits, "." and
    // "-" of class and title reach the name. Empty when the user has no runtime folder.
    static QString socketPath(const QString& windowClass, const QString& title);

private:
    int m_timeoutMs;
};

// Test double: records what was sent and answers with `result`.
class FakeWindowMessenger final : public WindowMessenger
{
public:
    Result send(const QString& windowClass, const QString& title, const WindowMessage& message) override;

    Result result = Result::Delivered;
    QStringList sent; // "<class>|<title>|<message> <wParam> <lParam>"
};
