// Update archives applied to folders with the real 7-Zip: a folder ends wholly updated or exactly
// as it was.

#include "FolderUpdate.h"
#include "UpdateFiles.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace updatefiles;
using Files = QMap<QString, QByteArray>;

// Lets FolderUpdate::Mode serve as a QTest data column.
Q_DECLARE_METATYPE(FolderUpdate::Mode)

class TestFolderUpdate final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void appliesArchive_data();
    void appliesArchive();
    void refusedArchiveLeavesFolder_data();
    void refusedArchiveLeavesFolder();
    void digest_data();
    void digest();

private:
    // QTest calls init() before every test function and data row, so each gets a new empty folder;
    // replacing the pointer deletes the previous QTemporaryDir, which removes its folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
};

void TestFolderUpdate::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->path();
}

void TestFolderUpdate::appliesArchive_data()
{
    QTest::addColumn<FolderUpdate::Mode>("mode");
    QTest::addColumn<Files>("installed");
    QTest::addColumn<Files>("expected");

    // Installed files the archive lacks (rpcConfig.js, gone.css) and one it changes (index.html).
    const Files installed{{"index.html", "old"}, {"js/rpcConfig.js", "port"}, {"css/gone.css", "x"}};
    // Overlay: archive files win and the rest stay, so index.html becomes "new", app.js is added,
    // and the other two are kept.
    const Files overlaid{{"index.html", "new"}, {"js/rpcConfig.js", "port"}, {"css/gone.css", "x"},
                         {"js/app.js", "app"}};
    // Replace, or any start from no folder, leaves exactly the archive's two files.
    const Files archiveOnly{{"index.html", "new"}, {"js/app.js", "app"}};
    QTest::newRow("overlay keeps what the archive lacks") << FolderUpdate::Mode::Overlay << installed << overlaid;
    QTest::newRow("replace keeps only the archive") << FolderUpdate::Mode::Replace << installed << archiveOnly;
    QTest::newRow("overlay, no folder yet") << FolderUpdate::Mode::Overlay << Files() << archiveOnly;
    QTest::newRow("replace, no folder yet") << FolderUpdate::Mode::Replace << Files() << archiveOnly;
}

void TestFolderUpdate::appliesArchive()
{
    QFETCH(FolderUpdate::Mode, mode);
    QFETCH(Files, installed);
    QFETCH(Files, expected);

    // With an empty installed map nothing is written, so the no-folder rows start without dst.
    const QString dst = m_root + QStringLiteral("/Skin");
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        QVERIFY(write(dst + QLatin1Char('/') + it.key(), it.value()));
    const QString zip = m_root + QStringLiteral("/skin.zip");
    QVERIFY(makeZip(zip, {{"index.html", "new"}, {"js/app.js", "app"}}));

    QList<int> progress;
    QVERIFY(FolderUpdate::apply(zip, dst, mode, FolderUpdate::Prompts::Ask, [&](int p) { progress << p; }));
    QCOMPARE(contents(dst), expected);
    // value() gives 0 on an empty list, so a run that reported no progress fails here instead of
    // crashing; the last report must be 100.
    QCOMPARE(progress.value(progress.size() - 1), 100);
    QCOMPARE(leftovers(dst), QStringList());
    // Applying must not delete the archive.
    QVERIFY(QFile::exists(zip));
}

void TestFolderUpdate::refusedArchiveLeavesFolder_data()
{
    QTest::addColumn<QString>("kind");

    // The first three rows try to write outside the folder; the last three cannot be read as
    // archives at all.
    QTest::newRow("parent step") << "dotdot";
    QTest::newRow("absolute path") << "absolute";
    QTest::newRow("symbolic link") << "symlink";
    QTest::newRow("damaged data") << "corrupt";
    QTest::newRow("not an archive") << "text";
    QTest::newRow("missing archive") << "missing";
}

void TestFolderUpdate::refusedArchiveLeavesFolder()
{
    QFETCH(QString, kind);

    // Nested two levels down so that "../../escaped.txt" from dst resolves to m_root/escaped.txt,
    // the file checked for below.
    const QString dst = m_root + QStringLiteral("/app/Skin");
    const Files installed{{"index.html", "installed"}, {"js/app.js", "installed"}};
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        QVERIFY(write(dst + QLatin1Char('/') + it.key(), it.value()));

    // The "missing" row writes nothing here, so this path does not exist.
    QString archive = m_root + QStringLiteral("/update.tar");
    const QByteArray escape = QFile::encodeName(m_root + QStringLiteral("/escaped.txt"));
    if (kind == QLatin1String("dotdot"))
        QVERIFY(TestTar().add("index.html", "new").add("../../escaped.txt", "x").save(archive));
    else if (kind == QLatin1String("absolute"))
        QVERIFY(TestTar().add("index.html", "new").add(escape, "x").save(archive));
    else if (kind == QLatin1String("symlink"))
        QVERIFY(TestTar().add("index.html", "new").add("js", "", TestTar::SymLink, QFile::encodeName(m_root)).save(archive));
    else if (kind == QLatin1String("corrupt"))
        QVERIFY(makeCorruptZip(archive = m_root + QStringLiteral("/update.zip")));
    else if (kind == QLatin1String("text"))
        QVERIFY(write(archive, "no archive at all"));

    // Both modes must refuse on the same folder; AssumeYes keeps any prompt from waiting for an
    // answer.
    for (const FolderUpdate::Mode mode : {FolderUpdate::Mode::Overlay, FolderUpdate::Mode::Replace}) {
        QVERIFY(!FolderUpdate::apply(archive, dst, mode, FolderUpdate::Prompts::AssumeYes));
        QCOMPARE(contents(dst), installed);
        QCOMPARE(leftovers(dst), QStringList());
        QVERIFY(!QFile::exists(m_root + QStringLiteral("/escaped.txt")));
    }
}

void TestFolderUpdate::digest_data()
{
    QTest::addColumn<QString>("archiveKind");
    QTest::addColumn<QString>("digestKind");
    QTest::addColumn<bool>("matches");

    // Only the exact lower-case hex MD5 of the archive bytes with nothing after it matches; a
    // trailing newline or upper-case digits do not.
    QTest::newRow("exact digest") << "zip" << "exact" << true;
    QTest::newRow("line break after it") << "zip" << "newline" << false;
    QTest::newRow("upper-case digits") << "zip" << "upper" << false;
    QTest::newRow("another file's digest") << "zip" << "other" << false;
    QTest::newRow("empty digest file") << "zip" << "empty" << false;
    QTest::newRow("no digest file") << "zip" << "missing" << false;
    // An archive that cannot be read has no digest; an empty file must not pass for one.
    QTest::newRow("unreadable archive, empty digest") << "folder" << "empty" << false;
    QTest::newRow("no archive, empty digest") << "missing" << "empty" << false;
}

void TestFolderUpdate::digest()
{
    QFETCH(QString, archiveKind);
    QFETCH(QString, digestKind);
    QFETCH(bool, matches);

    // The "missing" archive kind creates nothing at this path.
    const QString archive = m_root + QStringLiteral("/MaxScript.zip");
    if (archiveKind == QLatin1String("zip"))
        QVERIFY(write(archive, "archive bytes"));
    else if (archiveKind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(archive));
    // toHex() gives lower-case digits, the only form the "exact" row expects to match.
    const QByteArray md5 = QCryptographicHash::hash("archive bytes", QCryptographicHash::Md5).toHex();
    const QString digestFile = m_root + QStringLiteral("/MaxScript.dat");
    if (digestKind == QLatin1String("exact"))
        QVERIFY(write(digestFile, md5));
    else if (digestKind == QLatin1String("newline"))
        QVERIFY(write(digestFile, md5 + '\n'));
    else if (digestKind == QLatin1String("upper"))
        QVERIFY(write(digestFile, md5.toUpper()));
    else if (digestKind == QLatin1String("other"))
        QVERIFY(write(digestFile, QCryptographicHash::hash("other", QCryptographicHash::Md5).toHex()));
    else if (digestKind == QLatin1String("empty"))
        QVERIFY(write(digestFile, QByteArray()));

    QCOMPARE(FolderUpdate::digestMatches(archive, digestFile), matches);
}

QTEST_GUILESS_MAIN(TestFolderUpdate)
#include "tst_FolderUpdate.moc"
