#pragma once
// The listening socket of a local server, on loopback TCP or a socket file, and the loop that
// accepts its connections. Qt's servers stop for good at a failed accept (the local one even
// removes its file); here a process out of descriptors, or a machine out of memory, is a spell,
// not an end: accepting pauses, the spell is logged once, and accepting is tried again after a
// pause that grows while it lasts (RetryPause.h), so the connections that came meanwhile wait in
// the kernel's queue and are served once it is over. Any other failure is logged with its reason
// and accepting goes on after the shortest pause, so that a failure that repeats cannot spin.
// Header-only, so that both local servers keep it without linking each other.

#include "LogThrottle.h"
#include "RetryPause.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class Listener final
{
public:
    // Writes a line, as a warning.
    using Sink = std::function<void(const QString &line)>;
    // Connections were accepted and wait to be taken.
    using Ready = std::function<void()>;

    // Connections the kernel keeps for the server until it takes them. Qt asks for 50: a crowd
    // that comes while the server is busy has the rest of its connects dropped and tried again
    // only seconds later. The kernel caps it at net.core.somaxconn.
    static constexpr int kListenQueue = 1024;

    // `server` names the server at the head of each line.
    Listener(QString server, Sink sink) : m_server(std::move(server)), m_sink(std::move(sink))
    {
        m_pause.setSingleShot(true);
        QObject::connect(&m_pause, &QTimer::timeout, &m_pause, [this] { tryAgain(); });
    }
    ~Listener() { close(); }
    Q_DISABLE_COPY(Listener)

    void setReady(Ready ready) { m_ready = std::move(ready); }

    // Listens on 127.0.0.1 at `port` (0: one the system chooses). False, with errorNumber() set,
    // when it cannot.
    bool listenLoopback(quint16 port)
    {
        if (isListening())
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        // A port whose last connections still wait out their close can be listened on again.
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(fd, kListenQueue) != 0)
            return fail(fd);
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return fail(fd);
        m_port = ntohs(address.sin_port);
        start(fd);
        return true;
    }

    // Listens on a socket file at `path`, open to this user only from before anybody can
    // connect. EADDRINUSE when a file is already there.
    bool listenLocal(const QByteArray &path)
    {
        if (isListening())
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) {
            m_error = ENAMETOOLONG;
            return false;
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return fail(fd);
        struct stat st {};
        // Nobody can connect before it listens, and by then the file is this user's alone.
        if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::lstat(path.constData(), &st) != 0 ||
            ::listen(fd, kListenQueue) != 0) {
            const int error = errno;
            ::unlink(path.constData());
            errno = error;
            return fail(fd);
        }
        m_path = path;
        m_file = st;
        start(fd);
        return true;
    }

    int errorNumber() const { return m_error; }
    bool isListening() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }

    // The next connection accepted and not yet taken, as a Socket (QTcpSocket, QLocalSocket)
    // under `parent`; nullptr when none waits.
    template<typename Socket>
    Socket *nextPendingConnection(QObject *parent)
    {
        while (!m_accepted.empty()) {
            const int fd = m_accepted.front();
            m_accepted.pop_front();
            auto *socket = new Socket(parent);
            if (socket->setSocketDescriptor(fd))
                return socket;
            ::close(fd);
            delete socket;
        }
        return nullptr;
    }

    // Stops listening; a socket file goes with it, unless another has taken its place since.
    // Connections accepted and not yet taken are closed.
    void close()
    {
        m_pause.stop();
        endSpell();
        for (const int fd : m_accepted)
            ::close(fd);
        m_accepted.clear();
        if (m_notifier) {
            m_notifier->setEnabled(false);
            // The notifier may be the one whose signal runs now.
            if (m_accepting)
                m_notifier.release()->deleteLater();
            m_notifier.reset();
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_port = 0;
        struct stat st {};
        if (!m_path.isEmpty() && ::lstat(m_path.constData(), &st) == 0 && st.st_dev == m_file.st_dev &&
            st.st_ino == m_file.st_ino)
            ::unlink(m_path.constData());
        m_path.clear();
    }

    // The pause now running before accepting is tried again; 0 while accepting.
    int pauseMs() const { return m_pause.isActive() ? m_pauseMs : 0; }

private:
    // Connections taken at one turn of the event loop; the rest come at the next.
    static constexpr int kAcceptsPerTurn = 32;

    bool fail(int fd)
    {
        m_error = errno;
        if (fd >= 0)
            ::close(fd);
        return false;
    }

    void start(int fd)
    {
        m_fd = fd;
        m_error = 0;
        m_notifier.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { acceptWaiting(); });
        setAccepting(true);
    }

    void setAccepting(bool on) { m_notifier->setEnabled(on); }

    void acceptWaiting()
    {
        m_accepting = true;
        bool accepted = false;
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                endSpell();
                m_accepted.push_back(fd);
                accepted = true;
                continue;
            }
            const int error = errno;
            if (error == EINTR)
                continue;
            // The kernel wants a descriptor before it looks for a connection: with none waiting,
            // a lack of descriptors is no failure yet.
            if (error != EAGAIN && error != EWOULDBLOCK && (!RetryPause::shortOfResources(error) || waiting()))
                failed(error);
            break;
        }
        if (accepted && m_ready) {
            // The receiver may end the listener, and with it this notifier whose signal runs now.
            const std::weak_ptr<bool> alive = m_alive;
            m_ready();
            if (alive.expired())
                return;
        }
        m_accepting = false;
    }

    void failed(int error)
    {
        // Waited out with the notifier off, so a failure that lasts cannot spin.
        setAccepting(false);
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        if (!RetryPause::shortOfResources(error)) {
            log(QStringLiteral("%1 failed to accept a connection: %2").arg(m_server, reason));
        } else if (!m_inSpell) {
            m_inSpell = true;
            log(QStringLiteral("%1 cannot accept connections for now: %2. The connections that come wait until it "
                               "can; it tries again every %3 ms at most")
                    .arg(m_server, reason)
                    .arg(RetryPause::kLongestMs));
        }
        m_pauseMs = RetryPause::after(m_pauseMs);
        m_pause.start(m_pauseMs);
    }

    // The spell, if any, lasts until a connection is accepted.
    void tryAgain()
    {
        if (isListening())
            setAccepting(true);
    }

    // Whether a connection waits to be accepted.
    bool waiting() const
    {
        pollfd listening{m_fd, POLLIN, 0};
        return ::poll(&listening, 1, 0) == 1;
    }

    void endSpell()
    {
        m_inSpell = false;
        m_pauseMs = 0;
    }

    void log(const QString &line)
    {
        if (!m_throttle.allow() || !m_sink)
            return;
        const qint64 heldBack = m_throttle.takeHeldBack();
        m_sink(heldBack > 0 ? QStringLiteral("%1 (%2 lines like it not logged)").arg(line).arg(heldBack) : line);
    }

    const QString m_server;
    const Sink m_sink;
    Ready m_ready;
    int m_fd = -1;
    int m_error = 0;
    quint16 m_port = 0;
    QByteArray m_path;    // the socket file, to remove only that file
    struct stat m_file {};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_accepting = false; // the notifier's signal runs
    const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::deque<int> m_accepted;
    QTimer m_pause;
    int m_pauseMs = 0;
    bool m_inSpell = false;
    LogThrottle m_throttle{2, 10000};
};
