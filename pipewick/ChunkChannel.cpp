#include "ChunkChannel.h"

#include <QLocalSocket>
#include <QMutexLocker>
#include <QtEndian>

#include <cstring>

QByteArray ChunkChannel::frame(const char* bytes, int length)
{
    if (length < 0 || length > kMaxChunkSize || (length > 0 && !bytes))
        return QByteArray();
    QByteArray framed(4 + length, Qt::Uninitialized);
    qToBigEndian<quint32>(static_cast<quint32>(length), framed.data());
    if (length > 0)
        std::memcpy(framed.data() + 4, bytes, static_cast<size_t>(length));
    return framed;
}

ChunkChannel::ReadResult ChunkChannel::read(QLocalSocket& socket,
                                            const std::function<bool(const QByteArray&)>& deliver)
{
    m_readBuffer.append(socket.readAll());
    // A receiver that spins an event loop may bring us here again; the outer round
    // picks up what was appended.
    if (m_reading)
        return ReadResult::Ok;
    m_reading = true;

    ReadResult result = ReadResult::Ok;
    int consumed = 0;
    while (m_readBuffer.size() - consumed > 4) {
        const qint32 length = qFromBigEndian<qint32>(m_readBuffer.constData() + consumed);
        if (length < 0 || length > kMaxChunkSize) {
            result = ReadResult::Refused;
            break;
        }
        if (m_readBuffer.size() - consumed - 4 < length)
            break;
        const QByteArray chunk = m_readBuffer.mid(consumed + 4, length);
        consumed += 4 + length;
        if (!deliver(chunk)) {
            result = ReadResult::Stopped;
            break;
        }
    }
    // Removing once per round keeps a burst of small chunks linear.
    if (result == ReadResult::Refused)
        m_readBuffer.clear();
    else
        m_readBuffer.remove(0, consumed);
    m_reading = false;
    return result;
}

void ChunkChannel::queue(QLocalSocket& socket, const QByteArray& frame)
{
    QMutexLocker lock(&m_sendLock);
    m_sendBuffer.append(frame);
    if (m_handed == 0)
        handOverLocked(socket);
}

void ChunkChannel::confirm(QLocalSocket& socket, qint64 written)
{
    QMutexLocker lock(&m_sendLock);
    if (m_handed == 0)
        return;
    m_confirmed += written;
    // The socket may confirm one hand-over in several parts; the bytes stay handed until all are in.
    if (m_confirmed < m_handed)
        return;
    m_sendBuffer.remove(0, static_cast<int>(m_handed));
    m_handed = 0;
    m_confirmed = 0;
    if (!m_sendBuffer.isEmpty())
        handOverLocked(socket);
}

void ChunkChannel::handOverPending(QLocalSocket& socket)
{
    QMutexLocker lock(&m_sendLock);
    handOverLocked(socket);
}

void ChunkChannel::connectionEnded()
{
    QMutexLocker lock(&m_sendLock);
    // Hand-overs hold whole frames, so what is left begins with a frame.
    m_sendBuffer.remove(0, static_cast<int>(m_handed));
    m_handed = 0;
    m_confirmed = 0;
}

void ChunkChannel::clearReadBuffer()
{
    if (!m_reading)
        m_readBuffer.clear();
}

void ChunkChannel::handOverLocked(QLocalSocket& socket)
{
    const qint64 pending = m_sendBuffer.size() - m_handed;
    if (pending <= 0 || socket.state() != QLocalSocket::ConnectedState)
        return;
    const qint64 taken = socket.write(m_sendBuffer.constData() + m_handed, pending);
    if (taken > 0)
        m_handed += taken;
}
