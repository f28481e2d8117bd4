#include "FrameRoom.h"
#include "TestWaits.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <map>
#include <memory>

namespace {

using testwaits::kHangCapMs;

constexpr qint64 kMiB = 1024 * 1024;

// Plays one sequence of steps on a room and the frames of a few connections, named by letters.
// Sizes are in MiB. Steps:
//   a+40=held    a's frame asks for 40 and must get it (=waits, =refused: what else it must get)
//   a-           a's frame was handled, or dropped: it gives back what it held or waited for
//   a~           a byte of a's frame arrives, a moment after it got room
//   a.           a's frame is complete
//   a*           a's connection ends: its share goes
//   a!           a's share goes inside its own next callback, and the room is looked at after it
//   a?resumed    the event loop runs until a is told it has room (?stalled ?slow ?waited: the
//                limit it reached, never before its time)
//   room*        the room's owner lets it go; the shares keep it
//   idle         whatever is already on its way to the event loop runs
//   gone         the event loop runs until the room is gone
//   =104/1       the room holds 104 and one frame waits
class Sequence
{
public:
    Sequence(int stallLimitMs, int waitLimitMs)
    {
        FrameRoomLimits limits;
        limits.stallLimitMs = stallLimitMs;
        limits.waitLimitMs = waitLimitMs;
        m_room = FrameRoom::create(limits);
        m_weak = m_room;
        m_limits = limits;
    }

    // Empty when every step held, else what went wrong.
    QString play(const QString &steps)
    {
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString fault = run(step);
            if (!fault.isEmpty())
                return step + QStringLiteral(": ") + fault;
        }
        return QString();
    }

    QStringList events;

    // Every share is gone: a room still owned holds nothing and has no one waiting.
    QString end()
    {
        m_shares.clear();
        testwaits::handlePending();
        if (const std::shared_ptr<FrameRoom> room = m_weak.lock()) {
            if (room->held() != 0 || room->waiting() != 0)
                return QStringLiteral("%1 held and %2 waiting at the end").arg(room->held()).arg(room->waiting());
        }
        return QString();
    }

private:
    struct Frame
    {
        std::unique_ptr<FrameRoomShare> share;
        QElapsedTimer sinceTake; // started before the frame last asked for room
        qint64 expiredAfterMs = -1;
        bool endInCallback = false;
    };

    QString run(const QString &step)
    {
        if (step == QLatin1String("room*")) {
            m_room.reset();
            return QString();
        }
        if (step == QLatin1String("idle")) {
            testwaits::handlePending();
            return QString();
        }
        if (step == QLatin1String("gone")) {
            if (!QTest::qWaitFor([this] { return m_weak.expired(); }, kHangCapMs))
                return QStringLiteral("the room is still there");
            testwaits::handlePending();
            if (m_roomAfterCallback == 0)
                return QStringLiteral("the room went inside the callback's own call");
            return QString();
        }
        if (step.startsWith(QLatin1Char('='))) {
            const std::shared_ptr<FrameRoom> room = m_weak.lock();
            const QString seen = room ? QStringLiteral("%1/%2").arg(room->held() / kMiB).arg(room->waiting())
                                      : QStringLiteral("no room");
            return seen == step.mid(1) ? QString() : QStringLiteral("the room is at ") + seen;
        }
        const QChar name = step.at(0);
        const QString rest = step.mid(1);
        Frame &frame = m_frames[name];
        if (rest.startsWith(QLatin1Char('+'))) {
            const QStringList parts = rest.mid(1).split(QLatin1Char('='));
            FrameRoomShare &share = shareOf(name);
            frame.sinceTake.start();
            const FrameRoomShare::Take take = share.take(parts.at(0).toLongLong() * kMiB);
            const char *const names[] = {"held", "waits", "refused"};
            const QString got = QLatin1String(names[int(take)]);
            return got == parts.value(1) ? QString() : QStringLiteral("the frame ") + got;
        }
        if (rest == QLatin1String("-")) {
            shareOf(name).giveBack();
            return QString();
        }
        if (rest == QLatin1String("~")) {
            // The room's clock must see the byte after the moment it gave room.
            QThread::msleep(2);
            shareOf(name).progress(1);
            return QString();
        }
        if (rest == QLatin1String(".")) {
            shareOf(name).arrived();
            return QString();
        }
        if (rest == QLatin1String("*")) {
            m_shares.erase(name);
            return QString();
        }
        if (rest == QLatin1String("!")) {
            frame.endInCallback = true;
            return QString();
        }
        if (rest.startsWith(QLatin1Char('?'))) {
            const QString event = QString(name) + QLatin1Char(' ') + rest.mid(1);
            if (!QTest::qWaitFor([&] { return events.contains(event); }, kHangCapMs))
                return QStringLiteral("not told; told: ") + events.join(QStringLiteral(", "));
            if (rest == QLatin1String("?resumed"))
                return QString();
            const int limit = rest == QLatin1String("?waited") ? m_limits.waitLimitMs : m_limits.stallLimitMs;
            if (frame.expiredAfterMs < limit)
                return QStringLiteral("after %1 ms, before the limit of %2 ms").arg(frame.expiredAfterMs).arg(limit);
            return QString();
        }
        return QStringLiteral("no such step");
    }

    FrameRoomShare &shareOf(QChar name)
    {
        std::unique_ptr<FrameRoomShare> &share = m_shares[name];
        if (!share) {
            share = std::make_unique<FrameRoomShare>(m_weak.lock());
            share->setCallbacks([this, name] { told(name, QStringLiteral("resumed")); },
                                [this, name](FrameRoomShare::Expiry expiry) {
                                    const char *const names[] = {"stalled", "slow", "waited"};
                                    m_frames[name].expiredAfterMs = m_frames[name].sinceTake.elapsed();
                                    told(name, QLatin1String(names[int(expiry)]));
                                });
        }
        return *share;
    }

    void told(QChar name, const QString &what)
    {
        events << QString(name) + QLatin1Char(' ') + what;
        if (!m_frames[name].endInCallback)
            return;
        m_shares.erase(name);
        // Runs after the callback's caller is done, and before anything it left for later.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { m_roomAfterCallback = m_weak.expired() ? 0 : 1; },
            Qt::QueuedConnection);
    }

    std::shared_ptr<FrameRoom> m_room;
    std::weak_ptr<FrameRoom> m_weak;
    FrameRoomLimits m_limits;
    std::map<QChar, Frame> m_frames;
    std::map<QChar, std::unique_ptr<FrameRoomShare>> m_shares;
    int m_roomAfterCallback = -1; // unknown until a share went inside its callback
};

} // namespace

class TestFrameRoom final : public QObject
{
    Q_OBJECT

private slots:
    // The numbers both local servers live by.
    void defaultsAreTheServersOwn()
    {
        const FrameRoomLimits limits;
        QCOMPARE(limits.capacity, qint64(134217728));
        QCOMPARE(limits.stallLimitMs, 30000);
        QCOMPARE(limits.waitLimitMs, 60000);
        QCOMPARE(limits.minBytesPerSecond, qint64(1048576));
        QCOMPARE(FrameRoom::kReadAhead, qint64(65536));
        const std::shared_ptr<FrameRoom> room = FrameRoom::create();
        QCOMPARE(room->limits().capacity, qint64(134217728));
        QCOMPARE(room->limits().minBytesPerSecond, qint64(1048576));
    }

    // The servers' own limits on a clock the test turns: a frame may take 30 s to start, and must
    // then have received 1 MiB for each further second. Steps "ms:KiB" turn the clock to ms and
    // let KiB of the frame arrive; the frame must keep its room until the nanosecond before `due`
    // and lose it at `due`.
    void paceAndStall_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<qint64>("dueMs");
        QTest::addColumn<QString>("expiry");

        QTest::newRow("silent") << "" << qint64(30000) << "stalled";
        QTest::newRow("a MiB for each second past 30") << "29000:5120" << qint64(35000) << "slow";
        QTest::newRow("half a MiB is worth half a second") << "29999:512" << qint64(30500) << "slow";
        // What came in the first 30 s counts after them; the bytes keep the frame from stalling.
        QTest::newRow("early bytes count later") << "10000:20480 39000:15360" << qint64(65000) << "slow";
        // Ahead of the pace, only silence ends the frame.
        QTest::newRow("ahead of the pace") << "1000:102400 30000:1" << qint64(60000) << "stalled";
    }

    void paceAndStall()
    {
        QFETCH(QString, steps);
        QFETCH(qint64, dueMs);
        QFETCH(QString, expiry);

        constexpr qint64 kNsPerMs = 1000 * 1000;
        qint64 now = 0;
        const std::shared_ptr<FrameRoom> room = FrameRoom::create(FrameRoomLimits(), [&now] { return now; });
        FrameRoomShare share(room);
        QStringList told;
        share.setCallbacks({}, [&](FrameRoomShare::Expiry reached) {
            const char *const names[] = {"stalled", "slow", "waited"};
            told << QStringLiteral("%1 at %2 ns").arg(QLatin1String(names[int(reached)])).arg(now);
        });
        // As the room's timer would, once the clock has moved.
        const auto turnTo = [&](qint64 ns) {
            now = ns;
            room->expireDue();
        };
        QCOMPARE(share.take(100 * kMiB), FrameRoomShare::Take::Held);
        for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            turnTo(step.section(QLatin1Char(':'), 0, 0).toLongLong() * kNsPerMs);
            share.progress(step.section(QLatin1Char(':'), 1, 1).toLongLong() * 1024);
        }
        turnTo(dueMs * kNsPerMs - 1);
        QCOMPARE(told, QStringList());
        QCOMPARE(room->held(), 100 * kMiB);
        turnTo(dueMs * kNsPerMs);
        QCOMPARE(told, QStringList{QStringLiteral("%1 at %2 ns").arg(expiry).arg(dueMs * kNsPerMs)});
        QCOMPARE(share.held(), qint64(0));
        QCOMPARE(room->held(), qint64(0));
    }

    void sequences_data()
    {
        QTest::addColumn<int>("stallLimitMs");
        QTest::addColumn<int>("waitLimitMs");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QStringList>("events");

        // Two frames hold 40 each and one of 64 waits: a newcomer of 40 would fit, but queues
        // behind it, and the room a holder gives back goes to the first waiter.
        QTest::newRow("arrival order")
            << 30000 << 60000
            << "a+40=held b+40=held c+64=waits d+40=waits =80/2 a- =104/1 c?resumed c+64=held d+40=waits c. "
               "c- =80/0 d?resumed d+40=held b* c* d* a*"
            << QStringList{"c resumed", "d resumed"};
        // Room enough for a later, smaller waiter is not given past the first one.
        QTest::newRow("first waiter first")
            << 30000 << 60000
            << "a+70=held e+30=held b+64=waits c+20=waits e- idle =70/2 a- =84/0 b?resumed c?resumed a* b* c* e*"
            << QStringList{"b resumed", "c resumed"};
        QTest::newRow("waiter leaves while holders hold")
            << 30000 << 60000 << "a+100=held b+64=waits c+20=waits =100/2 b* =120/0 c?resumed c- a* c*"
            << QStringList{"c resumed"};
        QTest::newRow("waiter that asks again keeps its place")
            << 30000 << 60000 << "a+100=held b+64=waits c+70=waits b+64=waits a- =64/1 b?resumed b* =70/0 c?resumed c* a*"
            << QStringList{"b resumed", "c resumed"};
        // A byte now and then does not keep the room past the stall limit; the frame behind gets it
        // long before its own wait runs out.
        QTest::newRow("trickle")
            << 300 << 3000 << "t+100=held g+64=waits t~ t?slow g?resumed g+64=held =64/0 g. g- t* g*"
            << QStringList{"t slow", "g resumed"};
        QTest::newRow("holder stalls")
            << 300 << 60000 << "a+100=held b+64=waits a?stalled b?resumed =64/0 a* b*"
            << QStringList{"a stalled", "b resumed"};
        QTest::newRow("waiter waits too long")
            << 30000 << 300 << "a+100=held b+64=waits b?waited =100/0 b* a*" << QStringList{"b waited"};
        // Nothing to hold, or more than the room: the frame neither waits nor loses what it has.
        QTest::newRow("sizes refused")
            << 30000 << 60000 << "a+100=held a+0=refused a+129=refused b+0=refused =100/0 a- =0/0 a* b*"
            << QStringList{};
        QTest::newRow("share ends in its expiry")
            << 300 << 60000 << "a+100=held a! room* a?stalled gone" << QStringList{"a stalled"};
        QTest::newRow("share ends in its resume")
            << 30000 << 60000 << "a+100=held b+64=waits b! room* a* b?resumed gone" << QStringList{"b resumed"};
        // The room outlives its owner for the frames still in it, in order, and goes with them.
        QTest::newRow("room let go while a frame waits")
            << 30000 << 60000 << "a+100=held b+64=waits room* a- b?resumed b+64=held b- a* b* gone"
            << QStringList{"b resumed"};
        QTest::newRow("room goes with a resume on its way")
            << 30000 << 60000 << "a+100=held b+64=waits room* a* b* gone" << QStringList{};
    }

    void sequences()
    {
        QFETCH(int, stallLimitMs);
        QFETCH(int, waitLimitMs);
        QFETCH(QString, steps);
        QFETCH(QStringList, events);

        Sequence sequence(stallLimitMs, waitLimitMs);
        const QString fault = sequence.play(steps);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(sequence.end(), QString());
        QCOMPARE(sequence.events, events);
    }
};

QTEST_GUILESS_MAIN(TestFrameRoom)
#include "tst_frameroom.moc"
