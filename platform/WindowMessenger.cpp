/*
 * Sends a window message to another program over a local socket found by class and title. send
 * checks that the socket file belongs to this user, writes one message line, then waits up to the
 * timeout for an answer line; only "ok" means Delivered. Fd closes the socket on every return
 * path. The fake records each line and answers a set result.
 */
#include "WindowMessenger.h"

#include <QFile>
#include <QList>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

QString socketNamePart(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Other characters become "_": "My Window/1" becomes "My_Window_1", so "a b" and "a_b"
        // share one socket name.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                           || u == '.' || u == '-';
        out += plain ? c : QLatin1Char('_');
    }
    return out;
}

qint64 nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock keeps the deadline from moving when the wall clock is changed.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Fd final
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY(Fd)
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

QByteArray WindowMessage::toLine() const
{
    return QByteArray::number(message) + ' ' + QByteArray::number(wParam) + ' ' + QByteArray::number(lParam) + '\n';
}

bool WindowMessage::fromLine(const QByteArray& line, WindowMessage& out)
{
    // Exactly three single-space-separated fields pass; "1  2 3" splits into four parts and fails.
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() != 3)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    WindowMessage m;
    m.message = parts[0].toUInt(&ok1);
    m.wParam = parts[1].toULongLong(&ok2);
    m.lParam = parts[2].toLongLong(&ok3);
    if (!ok1 || !ok2 || !ok3)
        return false;
    // out is left untouched on failure.
    out = m;
    return true;
}

std::shared_ptr<WindowMessenger> WindowMessenger::system()
{
    return std::make_shared<LocalSocketWindowMessenger>();
}

LocalSocketWindowMessenger::LocalSocketWindowMessenger(int timeoutMs) : m_timeoutMs(timeoutMs) {}

QString LocalSocketWindowMessenger::socketPath(const QString& windowClass, const QString& title)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    return runtime + QStringLiteral("/window-") + socketNamePart(windowClass) + QLatin1Char('-')
           + socketNamePart(title) + QStringLiteral(".sock");
}

WindowMessenger::Result LocalSocketWindowMessenger::send(const QString& windowClass, const QString& title,
                                                         const WindowMessage& message)
{
    const QByteArray path = QFile::encodeName(socketPath(windowClass, title));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the zero-initialized address supplies
    // after memcpy.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return Result::NoWindow;
    // A window belongs to this user's desktop only; a socket file of anyone else is no window of ours.
    struct stat info{};
    if (::stat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        return Result::NoWindow;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return Result::Failed;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return (errno == ECONNREFUSED || errno == ENOENT) ? Result::NoWindow : Result::Failed;

    const QByteArray line = message.toLine();
    qint64 sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; the loop resends what
        // a partial send left over.
        const ssize_t n = ::send(fd.get(), line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Result::Failed;
        sent += n;
    }

    // One deadline covers the whole wait: with 5000 ms and 3000 ms already spent, poll gets 2000.
    const qint64 deadline = nowMs() + m_timeoutMs;
    QByteArray answer;
    while (!answer.contains('\n')) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return Result::Failed;
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Result::Failed;
        char buffer[64];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Result::Failed;
        answer.append(buffer, int(n));
        // An answer over 256 bytes without a newline fails, which bounds the buffer.
        if (answer.size() > 256)
            return Result::Failed;
    }
    // Only the first line counts; a peer closing before "\n" has already failed through recv
    // returning 0.
    return answer.left(answer.indexOf('\n')) == "ok" ? Result::Delivered : Result::Failed;
}

WindowMessenger::Result FakeWindowMessenger::send(const QString& windowClass, const QString& title,
                                                  const WindowMessage& message)
{
    // The line's newline is trimmed before it is recorded.
    sent << windowClass + QLatin1Char('|') + title + QLatin1Char('|')
                + QString::fromLatin1(message.toLine().trimmed());
    return result;
}
