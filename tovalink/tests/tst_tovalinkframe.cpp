/*
 * Tests a framing where each payload is preceded by a ten-character decimal length header. encode
 * builds such frames, and next reads one frame from a buffer at an offset and returns Complete,
 * Incomplete or Refused. The table-driven cases fix how unusual headers are read. The last test
 * checks that offset, advanced by each Complete read, walks through back-to-back frames and stops
 * at a partial header.
 */
#include "tovalinkframe.h"

#include <QtTest>

class TestTovalinkFrame final : public QObject
{
    Q_OBJECT

private slots:
    void encodePadsTheLength()
    {
        // The 12-byte text gets the header 0000000012. A JSON object is written compact with its
        // keys sorted, which here gives 23 bytes.
        QCOMPARE(TovalinkFrame::encode(QByteArray("{\"cmd\": 100}")), QByteArray("0000000012{\"cmd\": 100}"));
        QCOMPARE(TovalinkFrame::encode(QJsonObject{{"ok", true}, {"error", "x"}}),
                 QByteArray("0000000023{\"error\":\"x\",\"ok\":true}"));
    }

    void next_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("offsetAfter");

        using S = TovalinkFrame::Status;
        // A Complete read moves the offset past the 10-byte header plus the payload. Incomplete
        // and Refused leave the offset at 0 and the payload empty.
        QTest::newRow("whole frame") << QByteArray("0000000002{}") << int(S::Complete) << QByteArray("{}") << 12;
        QTest::newRow("frame and more") << QByteArray("0000000002{}00000") << int(S::Complete) << QByteArray("{}") << 12;
        QTest::newRow("header cut") << QByteArray("000000000") << int(S::Incomplete) << QByteArray() << 0;
        QTest::newRow("payload cut") << QByteArray("0000000002{") << int(S::Incomplete) << QByteArray() << 0;
        QTest::newRow("zero length") << QByteArray("0000000000") << int(S::Complete) << QByteArray() << 10;
        // A header that does not parse as a number is read as length zero: the frame ends at 10,
        // and "{}" is left for the next read.
        QTest::newRow("letters read as zero") << QByteArray("abcdefghij{}") << int(S::Complete) << QByteArray() << 10;
        QTest::newRow("blanks and sign") << QByteArray("  +2      {}") << int(S::Complete) << QByteArray("{}") << 12;
        // A length of 67108864 is still accepted and only waits for more bytes; one more byte is
        // Refused.
        QTest::newRow("cap is allowed") << QByteArray("0067108864{") << int(S::Incomplete) << QByteArray() << 0;
        QTest::newRow("above cap") << QByteArray("0067108865{") << int(S::Refused) << QByteArray() << 0;
        QTest::newRow("int max") << QByteArray("2147483647") << int(S::Refused) << QByteArray() << 0;
        QTest::newRow("beyond int") << QByteArray("9999999999") << int(S::Refused) << QByteArray() << 0;
        QTest::newRow("negative") << QByteArray("-000000001{}") << int(S::Refused) << QByteArray() << 0;
        QTest::newRow("leading blank") << QByteArray(" 000000002{}") << int(S::Complete) << QByteArray("{}") << 12;
        QTest::newRow("leading blank, payload cut") << QByteArray(" 000000009{\"cmd\":1") << int(S::Incomplete)
                                                    << QByteArray() << 0;
        QTest::newRow("trailing blanks") << QByteArray("2\t\r\n      {}") << int(S::Complete) << QByteArray("{}") << 12;
        // A NUL, a blank between digits, or a sign with no digits after it makes the whole header
        // read as zero. This holds even for "-00007", which would otherwise be Refused like the
        // negative row.
        QTest::newRow("NUL after a negative") << QByteArray("-00007 \0\0\0{}", 12) << int(S::Complete) << QByteArray() << 10;
        QTest::newRow("NUL after digits") << QByteArray("2\0        {}", 12) << int(S::Complete) << QByteArray() << 10;
        QTest::newRow("blank among digits") << QByteArray("00000 0002{}") << int(S::Complete) << QByteArray() << 10;
        QTest::newRow("sign alone") << QByteArray("+         {}") << int(S::Complete) << QByteArray() << 10;
        QTest::newRow("two signs") << QByteArray("+-00000002{}") << int(S::Complete) << QByteArray() << 10;
    }

    void next()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, status);
        QFETCH(QByteArray, payload);
        QFETCH(int, offsetAfter);

        // A deep copy: the buffer belongs to the connection, and reading must leave it as it was.
        const QByteArray before(buffer.constData(), buffer.size());
        int offset = 0;
        QByteArray got;
        QCOMPARE(int(TovalinkFrame::next(buffer, offset, got)), status);
        QCOMPARE(got, payload);
        QCOMPARE(offset, offsetAfter);
        QCOMPARE(buffer, before);
    }

    void nextWalksConsecutiveFrames()
    {
        // The first frame ends at 19 (10 + 9) and the second at 31. The trailing "00000" is half a
        // header.
        const QByteArray buffer = TovalinkFrame::encode(QByteArray("{\"cmd\":1}")) +
                                  TovalinkFrame::encode(QByteArray("[]")) + QByteArray("00000");
        int offset = 0;
        QByteArray payload;
        QCOMPARE(TovalinkFrame::next(buffer, offset, payload), TovalinkFrame::Status::Complete);
        QCOMPARE(payload, QByteArray("{\"cmd\":1}"));
        QCOMPARE(TovalinkFrame::next(buffer, offset, payload), TovalinkFrame::Status::Complete);
        QCOMPARE(payload, QByteArray("[]"));
        QCOMPARE(TovalinkFrame::next(buffer, offset, payload), TovalinkFrame::Status::Incomplete);
        // The partial header does not move the offset, so it stays 5 bytes before the end, where
        // more data will complete it.
        QCOMPARE(offset, buffer.size() - 5);
    }
};

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestTovalinkFrame)
#include "tst_tovalinkframe.moc"
