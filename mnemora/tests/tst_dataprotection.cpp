/*
 * Tests UserKeyDataProtection, which seals bytes with a per-user key file, and the
 * FailingDataProtection double. Each slot builds its own protection objects. Most point them at
 * key files inside a QTemporaryDir, while keyFileIsPrivateAndMadeOnce uses the default path under
 * XDG_DATA_HOME. The cases check round trips over varied inputs, the key file's mode and size,
 * refusal of altered or foreign data, failure without a usable key, and agreement when several
 * threads create the key at once.
 */
#include "DataProtection.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <thread>
#include <vector>

class TestDataProtection final : public QObject
{
    Q_OBJECT

private slots:
    void sealsAndOpens_data();
    void sealsAndOpens();
    void keyFileIsPrivateAndMadeOnce();
    void refusesWhatItDidNotSeal_data();
    void refusesWhatItDidNotSeal();
    void noUsableKeyMeansNoSealing();
    void concurrentFirstUseAgreesOnOneKey();
    void doubleFailsOnDemand();
};

void TestDataProtection::sealsAndOpens_data()
{
    QTest::addColumn<QByteArray>("clear");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("p@ssw0rd");
    QTest::newRow("utf-8") << QStringLiteral("密码 with spaces").toUtf8();
    QTest::newRow("binary") << QByteArray("\0\x01\xff\n", 4);
    QTest::newRow("long") << QByteArray(10000, 'x');
}

void TestDataProtection::sealsAndOpens()
{
    QFETCH(QByteArray, clear);
    UserKeyDataProtection protection;
    QByteArray sealed, again, opened;
    QVERIFY(protection.protect(clear, sealed));
    QVERIFY(protection.protect(clear, again));
    QVERIFY(sealed != again);   // a fresh nonce each time
    // Only inputs of four bytes or more are checked for appearing in the sealed form, because a
    // shorter input could turn up in random bytes by chance.
    if (clear.size() >= 4)
        QVERIFY(!sealed.contains(clear));
    // A fresh object with the default path opens what the first object sealed.
    QVERIFY(UserKeyDataProtection().unprotect(sealed, opened));
    QCOMPARE(opened, clear);
}

void TestDataProtection::keyFileIsPrivateAndMadeOnce()
{
    // run-test points the user's data folder into this test's own folder.
    const QString path = UserKeyDataProtection::defaultKeyPath();
    QVERIFY(path.startsWith(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))));
    // Removing the key first makes the next protect call create it, so the checks below see a
    // newly made file.
    QFile::remove(path);
    QByteArray sealed;
    QVERIFY(UserKeyDataProtection().protect("x", sealed));

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner may read and write the 32-byte key, and its folder is owner-only too (0700).
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QCOMPARE(qint64(st.st_size), qint64(32));
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);

    QFile key(path);
    QVERIFY(key.open(QIODevice::ReadOnly));
    const QByteArray first = key.readAll();
    key.close();
    // A second protect reuses the existing key: its bytes stay the same and no other file appears
    // beside it.
    QVERIFY(UserKeyDataProtection().protect("y", sealed));
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.readAll(), first);
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files).size(), 1);   // no temporary left behind
}

void TestDataProtection::refusesWhatItDidNotSeal_data()
{
    QTest::addColumn<int>("flip");   // byte to alter; -1 cuts the tail, -2 uses another user's key
    QTest::newRow("version") << 0;
    QTest::newRow("nonce") << 3;
    QTest::newRow("body") << 14;
    QTest::newRow("tag") << 30;
    QTest::newRow("truncated") << -1;
    QTest::newRow("another key") << -2;
}

void TestDataProtection::refusesWhatItDidNotSeal()
{
    QFETCH(int, flip);
    QTemporaryDir dir;
    UserKeyDataProtection mine(dir.filePath(QStringLiteral("mine/user.key")));
    QByteArray sealed, opened;
    QVERIFY(mine.protect("secret!", sealed));
    // XOR with 0x40 changes exactly the byte at the row's index; the negative rows leave the bytes
    // alone and fail in their own way.
    if (flip >= 0)
        sealed[flip] = char(sealed[flip] ^ 0x40);
    if (flip == -1)
        sealed.chop(1);
    // theirs makes its own key in a sibling folder. For the -2 row it is asked to open data sealed
    // under mine's key.
    UserKeyDataProtection theirs(dir.filePath(QStringLiteral("theirs/user.key")));
    QByteArray unused;
    QVERIFY(theirs.protect("make their key", unused));
    QVERIFY(!(flip == -2 ? theirs : mine).unprotect(sealed, opened));
}

void TestDataProtection::noUsableKeyMeansNoSealing()
{
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("keys/user.key"));
    QByteArray sealed, opened;
    // Opening with no key file must fail and must not create one.
    QVERIFY(!UserKeyDataProtection(keyPath).unprotect(QByteArray(64, '\x01'), opened));
    QVERIFY(!QFileInfo::exists(keyPath));   // opening never creates a key

    QVERIFY(QDir().mkpath(keyPath));   // a folder where the key belongs
    QVERIFY(!UserKeyDataProtection(keyPath).protect("secret", sealed));

    // A nine-byte file at the key path is not accepted as a key, so sealing fails.
    QFile file(dir.filePath(QStringLiteral("short.key")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("too short");
    file.close();
    QVERIFY(!UserKeyDataProtection(file.fileName()).protect("secret", sealed));
}

void TestDataProtection::concurrentFirstUseAgreesOnOneKey()
{
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("k/user.key"));
    // Eight threads, each with its own object, seal their own index on one key path that does not
    // exist yet. Every result must then open with a new object, which only works if all the
    // threads ended up with the same key.
    std::vector<QByteArray> sealed(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&, i] { UserKeyDataProtection(keyPath).protect(QByteArray::number(int(i)), sealed[i]); });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < sealed.size(); ++i) {
        QByteArray opened;
        QVERIFY(UserKeyDataProtection(keyPath).unprotect(sealed[i], opened));
        QCOMPARE(opened, QByteArray::number(int(i)));
    }
}

void TestDataProtection::doubleFailsOnDemand()
{
    // While both flags are false the double round-trips. failUnprotect and failProtect each make
    // only the matching call return false.
    FailingDataProtection protection;
    QByteArray sealed, opened;
    QVERIFY(protection.protect("a", sealed));
    QVERIFY(protection.unprotect(sealed, opened));
    QCOMPARE(opened, QByteArray("a"));
    protection.failUnprotect = true;
    QVERIFY(!protection.unprotect(sealed, opened));
    protection.failProtect = true;
    QVERIFY(!protection.protect("a", sealed));
}

QTEST_GUILESS_MAIN(TestDataProtection)
#include "tst_dataprotection.moc"
