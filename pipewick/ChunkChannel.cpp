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

namespace {

// A pass over a connection's chunks stops after this much, so one peer cannot keep the
// event loop from the others.
constexpr int kChunksPerPass = 64;
constexpr qint64 kBytesPerPass = 1024 * 1024;

} // namespace

ChunkChannel::ChunkChannel(std::shared_ptr<FrameRoom> room)
    : m_share(room ? std::make_unique<FrameRoomShare>(std::move(room)) : nullptr)
{
}

ChunkChannel::~ChunkChannel() = default;

ChunkChannel::ReadResult ChunkChannel::read(QLocalSocket& socket,
                                            const std::function<bool(const QByteArray&)>& deliver)
{
    // A receiver that spins an event loop may bring us here again; the pass in progress
    // reads on.
    if (m_reading)
        return ReadResult::Ok;
    m_reading = true;

    ReadResult result = ReadResult::Ok;
    int consumed = 0;
    int chunks = 0;
    qint64 bytes = 0;
    for (;;) {
        const qint64 buffered = m_readBuffer.size() - consumed;
        qint64 length = -1;
        // Four bytes decide: an empty chunk is whole, a length out of range is refused.
        if (buffered >= 4) {
            length = qFromBigEndian<qint32>(m_readBuffer.constData() + consumed);
            if (length < 0 || length > kMaxChunkSize) {
                result = ReadResult::Refused;
                break;
            }
            if (buffered - 4 >= length) {
                const QByteArray chunk = m_readBuffer.mid(consumed + 4, static_cast<int>(length));
                consumed += 4 + static_cast<int>(length);
                if (held() > 0) {
                    // The chunk is a copy: let the large buffer go before it is delivered.
                    m_readBuffer.remove(0, consumed);
                    m_readBuffer.squeeze();
                    consumed = 0;
                    m_share->arrived();
                }
                const bool goOn = deliver(chunk);
                release();
                if (!goOn) {
                    result = ReadResult::Stopped;
                    break;
                }
                bytes += 4 + length;
                if (++chunks >= kChunksPerPass || bytes >= kBytesPerPass) {
                    result = ReadResult::More;
                    break;
                }
                continue;
            }
            if (m_share && length > kReadAhead) {
                const FrameRoomShare::Take take = m_share->take(length);
                if (take != FrameRoomShare::Take::Held) {
                    result = take == FrameRoomShare::Take::Waits ? ReadResult::Waiting : ReadResult::NoRoom;
                    break;
                }
            }
        }
        // Only what the chunk at the front still lacks, or small chunks up to the read-ahead.
        const qint64 frameSize = length < 0 ? 0 : 4 + length;
        const qint64 room = qMax(kReadAhead, frameSize) - buffered;
        const qint64 available = socket.bytesAvailable();
        if (room <= 0 || available <= 0)
            break;
        m_readBuffer.remove(0, consumed);
        consumed = 0;
        if (frameSize > kReadAhead && m_readBuffer.capacity() < frameSize)
            m_readBuffer.reserve(static_cast<int>(frameSize));
        const QByteArray bytes = socket.read(qMin(room, available));
        m_readBuffer.append(bytes);
        if (m_share)
            m_share->progress(bytes.size());
    }
    if (result == ReadResult::Refused || result == ReadResult::NoRoom) {
        m_readBuffer.clear();
        release();
    } else {
        m_readBuffer.remove(0, consumed);
    }
    m_reading = false;
    return result;
}

qint64 ChunkChannel::held() const
{
    return m_share ? m_share->held() : 0;
}

void ChunkChannel::release()
{
    if (m_share)
        m_share->giveBack();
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

qint64 ChunkChannel::waitingBytes()
{
    QMutexLocker lock(&m_sendLock);
    return m_sendBuffer.size() - m_handed;
}

bool ChunkChannel::nothingInFlight()
{
    QMutexLocker lock(&m_sendLock);
    // A chunk holding or waiting for room has its header in the read buffer until it is delivered.
    return !m_reading && m_readBuffer.isEmpty() && m_sendBuffer.isEmpty();
}

void ChunkChannel::clearReadBuffer()
{
    if (m_reading)
        return;
    m_readBuffer.clear();
    release();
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
