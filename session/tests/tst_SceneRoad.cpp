// A scene's whole road through the account session stand-in with the real tools: packed by
// 7-Zip, uploaded by the transfer program to a local S3 store, played to the end, its result
// served over HTTP, downloaded, checked and unpacked; and each way the road can break.

#include "CargantUpload.h"
#include "DesktopShell.h"
#include "ResultServer.h"
#include "SceneWork.h"
#include "Session.h"
#include "SessionFixture.h"
#include "TestWaits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "JsonText.h"

namespace {

// The credentials and bucket the local S3 server is started with. brokenTransfers swaps in a wrong
// secret or a missing bucket to break the upload.
const char* const storeKey = "AKIDROADTEST";
const char* const storeSecret = "road-test-secret";
const char* const bucket = "scenes";

// Recursive search for files matching one wildcard, returning full paths. It finds stored objects
// and any escaped file.
QStringList filesBelow(const QString& dir, const QString& pattern)
{
    QStringList found;
    QDirIterator it(dir, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Packed scenes and downloaded archives left in the temporary folder.
QStringList packedLeft()
{
    // Only files directly in the system temp folder are matched. An empty list means the packer
    // and the downloader removed what they made.
    return QDir::temp().entryList({"Corvane_Temp_*"}, QDir::Files);
}

// The reports of one task: a spy also hears the late reports of a task an earlier case started.
QList<QVariantList> reportsOf(const QSignalSpy& spy, const QString& taskId)
{
    QList<QVariantList> out;
    for (const auto& a : spy)
        if (a.at(0).toString() == taskId)
            out << a;
    return out;
}

// Turns each report into "state:progress" from signal arguments 3 and 4, so a finished packing
// report gives "3:100".
QStringList steps(const QSignalSpy& spy, const QString& taskId)
{
    QStringList out;
    for (const auto& a : reportsOf(spy, taskId))
        out << QStringLiteral("%1:%2").arg(a.at(3).toInt()).arg(a.at(4).toInt());
    return out;
}

// The state a task last reported, -1 before its first report.
int lastState(const QSignalSpy& spy, const QString& taskId)
{
    const QList<QVariantList> reports = reportsOf(spy, taskId);
    return reports.isEmpty() ? -1 : reports.last().at(3).toInt();
}

// The names 7-Zip lists in an archive.
QString listing(const QString& archive)
{
    // If 7zz cannot start or hangs, the output is empty or partial, and the caller's contains
    // check fails with the listing printed.
    QProcess p;
    p.start(QStringLiteral("7zz"), {QStringLiteral("l"), archive});
    p.waitForFinished(testwaits::kHangCapMs);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// One raw HTTP exchange; the event loop runs meanwhile, so a server of this thread answers too.
QByteArray exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    QByteArray answer;
    bool closed = false;
    // The request goes out only once the socket is connected. The wait ends when the peer closes
    // or a socket error occurs, so the server must close after its answer for the exchange to
    // finish before the cap.
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A peer that never closes is left after the cap; what came is returned all the same.
    (void)QTest::qWaitFor([&] { return closed; }, testwaits::kHangCapMs);
    // Bytes that arrived after the last readyRead handler ran are appended here.
    return answer + socket.readAll();
}

QByteArray body(const QByteArray& answer)
{
    // Cuts the answer at the first blank line, leaving the body.
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// Work whose progress and end the test sets.
class SteeredWork final : public SceneWork
{
public:
    // value is what progress() reports and state is what status() reports. error() gives text only
    // while state is Failed.
    int value = 0;
    Status state = Status::Running;
    int progress() const override { return value; }
    Status status() const override { return state; }
    QString error() const override { return state == Status::Failed ? QStringLiteral("broke") : QString(); }
};

} // namespace

// All cases share one S3 server process, one program folder and one scene folder, set up once.
// init resets the session to m_base before each case, so settings a case changes do not carry
// over.
class tst_SceneRoad final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void pacing();
    void transferProgramLines_data();
    void transferProgramLines();
    void sceneReachesTheStore_data();
    void sceneReachesTheStore();
    void brokenTransfers_data();
    void brokenTransfers();
    void resultIsDownloadedAndUnpacked_data();
    void resultIsDownloadedAndUnpacked();
    void archiveReachingOutsideIsRefused();
    void resultStoreAnswers_data();
    void resultStoreAnswers();

private:
    QString submit(const QString& name, const QByteArray& renderer);
    QString waitForFinished(const QString& taskId, taskMessage* finished);
    QJsonObject storeStats();
    int storeRequests();

    // Holds the journal, program folder, store data, downloads and scene. It is removed together
    // with the test object.
    QTemporaryDir m_dir;
    QString m_programDir;
    QString m_storeDir;
    QProcess m_store;
    quint16 m_storePort = 0;
    FakeDesktopShell m_shell;
    SessionState m_base;
    QString m_scene;
    // Ids that submit has already returned, so a later case does not mistake an earlier task's
    // late report for its own.
    QSet<QString> m_submitted;
};

void tst_SceneRoad::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // This is set before any session work, so the journal is written inside the temporary folder.
    qputenv("CORVANE_SESSION_JOURNAL", QFile::encodeName(m_dir.filePath("journal.jsonl")));

    // The transfer program runs from a program folder of the test's own, with quick retries.
    m_programDir = m_dir.filePath("bin");
    QVERIFY(QDir().mkpath(m_programDir));
    // Copying puts the program next to its own settings file, and setAppPath later points the
    // session at this folder.
    QVERIFY(QFile::copy(CORVANE_PROGRAM_DIR "/Cargant", m_programDir + "/Cargant"));
    QFile settings(m_programDir + "/cargant.json");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(j("{'RetryPauseMs': 10}"));
    settings.close();

    m_storeDir = m_dir.filePath("store");
    QVERIFY(QDir().mkpath(m_storeDir));
    m_store.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server is given its data folder, credentials and bucket. Once ready it prints one JSON
    // line holding its port.
    m_store.start(QStringLiteral("node"), {CORVANE_SOURCE_DIR "/testpeers/s3/server.js", "--dir", m_storeDir,
                                           "--ak", storeKey, "--sk", storeSecret, "--bucket", bucket});
    QVERIFY(m_store.waitForStarted(testwaits::kHangCapMs));
    // The port is only known after the server has bound, so the test waits for a whole line before
    // parsing.
    QTRY_VERIFY_WITH_TIMEOUT(m_store.canReadLine(), testwaits::kHangCapMs);
    // A line that does not parse gives port 0, and the next check then fails.
    m_storePort = quint16(QJsonDocument::fromJson(m_store.readLine()).object().value("port").toInt());
    QVERIFY(m_storePort > 0);

    QString error;
    // The fixture sets up one logged-in account and short timings. progressStep 25 is why a
    // download reports 0, 25, 50, 75 and 100.
    QVERIFY2(SessionFixture::apply(QJsonDocument::fromJson(j(
        "{'accounts': [{'account': 'li', 'password': 'pw', 'userId': 7}], 'loggedInAccount': 'li',"
        " 'timing': {'packingStepMs': 5, 'uploadStepMs': 5, 'renderStepMs': 1, 'downloadStepMs': 5,"
        "            'progressStep': 25}}")).object(), m_base, error), qPrintable(error));
    // Downloaded results land here, in a folder per scene name and then per camera.
    m_base.settings.downloadDir = m_dir.filePath("downloads");

    // A scene folder as the plug-in leaves it.
    m_scene = m_dir.filePath("scene");
    QVERIFY(QDir().mkpath(m_scene + "/maps"));
    for (const char* name : {"/living room.max", "/maps/wood.jpg"}) {
        QFile f(m_scene + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each file is 64 KiB of one repeated byte, taken from the second character of its name,
        // so 7-Zip has real content to pack.
        f.write(QByteArray(64 * 1024, name[1]));
    }
    Session::instance()->setAppPath(m_programDir);
}

void tst_SceneRoad::init()
{
    // A fresh shell for each case, so m_shell.requests holds only the open requests of the current
    // case.
    m_shell = FakeDesktopShell();
    DesktopShell::setCurrent(&m_shell);
    // reset restores accounts, timings and the download folder from m_base. The app path is set
    // again afterwards because brokenTransfers points it at an empty folder.
    Session::instance()->reset(m_base);
    Session::instance()->setAppPath(m_programDir);
}

void tst_SceneRoad::cleanupTestCase()
{
    // The shell pointer is cleared before m_shell is destroyed along with the test object.
    DesktopShell::setCurrent(nullptr);
    Session::instance()->reset(SessionState());
    m_store.closeWriteChannel(); // the store ends with its input
    // The store is killed if it does not exit within the cap.
    if (!m_store.waitForFinished(testwaits::kHangCapMs))
        m_store.kill();
}

QString tst_SceneRoad::submit(const QString& name, const QByteArray& renderer)
{
    // The spy is created before the post, so the first report cannot be missed.
    QSignalSpy zip(Session::instance(), &Session::sglZipTask);
    Session::instance()->onMaxPluginPostTask(name.toStdString(), m_scene.toStdString(), renderer.toStdString(), "");
    // The first report of a task not submitted before.
    QString id;
    // An empty id tells the caller that no report came.
    (void)QTest::qWaitFor([&] {
        // Each poll scans every report so far and stops at the first id not yet in m_submitted.
        for (const auto& a : zip)
            if (!m_submitted.contains(a.at(0).toString())) {
                id = a.at(0).toString();
                return true;
            }
        return false;
    }, testwaits::kHangCapMs);
    if (!id.isEmpty())
        m_submitted << id;
    return id;
}

QString tst_SceneRoad::waitForFinished(const QString& taskId, taskMessage* finished)
{
    // This polls the session's task list instead of signals, so a Finished state reached before
    // the call is still seen. *finished receives a copy of the record along with its results.
    const bool done = QTest::qWaitFor([&] {
        for (const taskMessage& t : Session::instance()->state().tasks)
            if (QString::fromStdString(t.taskId) == taskId && t.state == TaskState::Finished) {
                *finished = t;
                return true;
            }
        return false;
    }, testwaits::kHangCapMs);
    // An empty string means success, and callers pass the text to QVERIFY2 as its message.
    return done ? QString() : QStringLiteral("task %1 did not finish").arg(taskId);
}

QJsonObject tst_SceneRoad::storeStats()
{
    // An HTTP/1.0 request, after which the server is expected to close; that close ends exchange's
    // wait.
    return QJsonDocument::fromJson(body(exchange(m_storePort, "GET /__control/stats HTTP/1.0\r\n\r\n"))).object();
}

int tst_SceneRoad::storeRequests()
{
    // Sums every count the store reports. Comparing the sum before and after a submission shows
    // whether any request reached the store.
    int total = 0;
    for (const QJsonValue n : storeStats().value("counts").toObject())
        total += n.toInt();
    return total;
}

void tst_SceneRoad::pacing()
{
    // One step a tick at most, never ahead of the work, and the end only after 100 was shown.
    auto owned = std::make_unique<SteeredWork>();
    SteeredWork* work = owned.get();
    // Trace with step 40. The first tick reports 0. With the work at 0 nothing new is shown. Work
    // at 30 shows 30. Work at 99 shows 30+40=70 and then 99, capped by the work. At 99 the phase
    // waits, because 100 is shown only once the work is Done. Then it shows 100, and the next tick
    // returns Done.
    PacedPhase phase(std::move(owned));
    QCOMPARE(phase.tick(40), PacedPhase::Tick::Report);
    QCOMPARE(phase.shown(), 0);
    QCOMPARE(phase.tick(40), PacedPhase::Tick::Wait); // the work has done nothing yet
    work->value = 30;
    QCOMPARE(phase.tick(40), PacedPhase::Tick::Report);
    QCOMPARE(phase.shown(), 30);
    work->value = 99;
    QCOMPARE(phase.tick(40), PacedPhase::Tick::Report);
    QCOMPARE(phase.shown(), 70);
    QCOMPARE(phase.tick(40), PacedPhase::Tick::Report);
    QCOMPARE(phase.shown(), 99);
    QCOMPARE(phase.tick(40), PacedPhase::Tick::Wait);
    work->value = 100;
    work->state = SceneWork::Status::Done;
    QCOMPARE(phase.tick(40), PacedPhase::Tick::Report);
    QCOMPARE(phase.shown(), 100);
    QCOMPARE(phase.tick(40), PacedPhase::Tick::Done);

    // A failure shows at the first tick, before any report, and error() passes the work's text
    // through.
    auto failing = std::make_unique<SteeredWork>();
    failing->state = SceneWork::Status::Failed;
    PacedPhase broken(std::move(failing));
    QCOMPARE(broken.tick(40), PacedPhase::Tick::Failed);
    QCOMPARE(broken.error(), QStringLiteral("broke"));

    // Nothing real to wait for: the steps are only counted.
    PacedPhase counted;
    QStringList shown;
    while (counted.tick(50) == PacedPhase::Tick::Report)
        shown << QString::number(counted.shown());
    QCOMPARE(shown, (QStringList{"0", "50", "100"}));
}

void tst_SceneRoad::transferProgramLines_data()
{
    // Each row gives one line of transfer program output and the expected parse: kind, percent
    // kept within 0 to 100, success flag and message.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");

    using L = CargantUpload::Line;
    QTest::newRow("progress") << QByteArray(R"({"type":"progress", "progress":"45", "file_progress": "0/1", "size": "9", "speed": "1.00M/s"})")
                              << int(L::Progress) << 45 << false << QString();
    // 130 is clamped to 100.
    QTest::newRow("progress past 100") << QByteArray(R"({"type":"progress", "progress":"130"})") << int(L::Progress) << 100
                                       << false << QString();
    // A progress value that is not a number makes the line Other, not Progress.
    QTest::newRow("progress without a figure") << QByteArray(R"({"type":"progress", "progress":"lots"})") << int(L::Other)
                                               << 0 << false << QString();
    QTest::newRow("success") << QByteArray(R"({"type": "result", "value": "success", "msg": ""})") << int(L::Result) << 0
                             << true << QString();
    // The failure message is kept exactly as given, including non-ASCII text.
    QTest::newRow("failure") << QByteArray(R"({"type": "result", "value": "failed", "msg": "网络错误"})") << int(L::Result)
                             << 0 << false << QStringLiteral("网络错误");
    // Text that is not JSON is Other with every field at its default, and so is an empty line.
    QTest::newRow("log text") << QByteArray("Build time: 2026-12-14") << int(L::Other) << 0 << false << QString();
    QTest::newRow("empty") << QByteArray() << int(L::Other) << 0 << false << QString();
}

void tst_SceneRoad::transferProgramLines()
{
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(int, percent);
    QFETCH(bool, success);
    QFETCH(QString, message);
    const CargantUpload::Line parsed = CargantUpload::parseLine(line);
    QCOMPARE(int(parsed.kind), kind);
    QCOMPARE(parsed.percent, percent);
    QCOMPARE(parsed.success, success);
    QCOMPARE(parsed.message, message);
}

void tst_SceneRoad::sceneReachesTheStore_data()
{
    // With no storage settings the upload is only counted by timers, and the store must see no
    // requests.
    QTest::addColumn<bool>("withStore");
    QTest::newRow("store configured") << true;
    QTest::newRow("no store: only counted") << false;
}

void tst_SceneRoad::sceneReachesTheStore()
{
    QFETCH(bool, withStore);
    Session* s = Session::instance();
    if (withStore) {
        QString error;
        // Points storage at the local store with the right credentials. applyState fills error
        // when it refuses the object.
        QVERIFY2(s->applyState({{"storage", QJsonObject{{"endpoint", QStringLiteral("http://127.0.0.1:%1").arg(m_storePort)},
                                                        {"bucket", bucket}, {"ak", storeKey}, {"sk", storeSecret}}}},
                               error), qPrintable(error));
    }
    // Taken before submitting, so the row without a store can show that the count did not change.
    const int requestsBefore = storeRequests();
    QSignalSpy zip(s, &Session::sglZipTask);
    QSignalSpy upload(s, &Session::sglUploadTask);
    const QString id = submit(QStringLiteral("客厅.max"), j("{'renderer': 'vray', 'cameras': ['Cam01']}"));
    QVERIFY(!id.isEmpty());
    // In both rows, Uploaded as the last upload report marks the end of the transfer.
    QTRY_COMPARE_WITH_TIMEOUT(lastState(upload, id), int(TaskState::Uploaded), testwaits::kHangCapMs);

    // Packing ends at PackedWaitingUpload with 100, and the upload begins at Uploading with 0.
    QCOMPARE(steps(zip, id).last(), QStringLiteral("3:100"));
    QCOMPARE(steps(upload, id).first(), QStringLiteral("4:0"));
    // This task's upload: uploading with a progress that never goes back, then uploaded.
    const QList<QVariantList> uploaded = reportsOf(upload, id);
    int progress = 0;
    for (int i = 0; i < uploaded.size(); ++i) {
        const int state = uploaded.at(i).at(3).toInt();
        QCOMPARE(state, i + 1 < uploaded.size() ? int(TaskState::Uploading) : int(TaskState::Uploaded));
        // On failure the joined steps are printed; a run such as "4:0 4:25 4:20 6:100" would fail
        // at 20.
        QVERIFY2(uploaded.at(i).at(4).toInt() >= progress, qPrintable(steps(upload, id).join(' ')));
        progress = uploaded.at(i).at(4).toInt();
    }
    // The packed scene does not outlive its upload.
    QTRY_COMPARE_WITH_TIMEOUT(packedLeft(), QStringList(), testwaits::kHangCapMs);

    // The test expects this task's object path to contain its id.
    const QStringList objects = filesBelow(m_storeDir + "/" + bucket, "*._S3rver_object");
    const QJsonObject stats = storeStats();
    // The store's rejected list must be empty in both rows.
    QCOMPARE(stats.value("rejected").toArray().size(), 0);
    if (withStore) {
        const QStringList mine = objects.filter(id);
        QCOMPARE(mine.size(), 1);
        // The stored object is the 7-Zip archive itself, so listing it shows the scene's relative
        // paths.
        const QString names = listing(mine.first());
        QVERIFY2(names.contains("maps/wood.jpg") && names.contains("living room.max"), qPrintable(names));
    } else {
        QCOMPARE(storeRequests(), requestsBefore);
        QVERIFY(objects.filter(id).isEmpty());
    }
    taskMessage done;
    // With or without a store, the task then runs through the service phases to Finished.
    const QString failure = waitForFinished(id, &done);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void tst_SceneRoad::brokenTransfers_data()
{
    QTest::addColumn<QString>("broken"); // what is wrong
    // The last report: "zip state:progress" or "upload state:progress"; %1 is the progress
    // shown before it, which depends on how far the packer got.
    QTest::addColumn<QString>("last");

    QTest::newRow("7-Zip fails") << "packer" << "zip 2:%1";
    QTest::newRow("store refuses the key") << "key" << "upload 5:-100";
    QTest::newRow("no such bucket") << "bucket" << "upload 5:-100";
    QTest::newRow("no transfer program") << "program" << "upload 5:-100";
}

void tst_SceneRoad::brokenTransfers()
{
    QFETCH(QString, broken);
    QFETCH(QString, last);
    Session* s = Session::instance();
    // Each row breaks one thing: a bucket the store lacks, a wrong secret, or, below, a missing
    // program or a failing packer.
    QJsonObject storage{{"endpoint", QStringLiteral("http://127.0.0.1:%1").arg(m_storePort)},
                        {"bucket", broken == "bucket" ? "missing-bucket" : bucket},
                        {"ak", storeKey}, {"sk", broken == "key" ? "wrong" : storeSecret}};
    QString error;
    QVERIFY2(s->applyState({{"storage", storage}}, error), qPrintable(error));
    // A program folder that does not exist leaves the transfer program missing, so the upload
    // fails before it reaches the store.
    if (broken == "program")
        s->setAppPath(m_dir.filePath("empty"));
    const QByteArray path = qgetenv("PATH");
    // The test packer's folder goes first in PATH so it is found before 7zz, and FAKE7Z_MODE makes
    // it fail.
    if (broken == "packer") {
        qputenv("PATH", CORVANE_SOURCE_DIR "/testpeers/fake7z:" + path);
        qputenv("FAKE7Z_MODE", "fail");
    }
    QVector<taskMessage> pushed;
    QObject ctx;
    // The direct connection records each task list as it is emitted, so the checks can show the
    // failed task never joined one.
    connect(s, &Session::sglTaskAsset, &ctx, [&](QVector<taskMessage>& l) { pushed << l; }, Qt::DirectConnection);
    QSignalSpy zip(s, &Session::sglZipTask);
    QSignalSpy upload(s, &Session::sglUploadTask);
    const QString id = submit(QStringLiteral("a.max"), "{}");
    // The wait ends on PackingFailed, or on an upload state of UploadFailed or later. Uploaded
    // also ends it, and the comparison below then fails.
    const bool ended = !id.isEmpty() && QTest::qWaitFor([&] {
        return lastState(zip, id) == TaskState::PackingFailed || lastState(upload, id) >= TaskState::UploadFailed;
    }, testwaits::kHangCapMs);
    // PATH and the packer mode are restored before the checks, so a failed QVERIFY cannot leave
    // the test packer in PATH for later cases.
    qputenv("PATH", path);
    qunsetenv("FAKE7Z_MODE");
    QVERIFY2(ended, qPrintable(QStringLiteral("task '%1': zip %2, upload %3")
                                   .arg(id, steps(zip, id).join(' '), steps(upload, id).join(' '))));

    const bool packing = last.startsWith("zip");
    const QStringList reports = packing ? steps(zip, id) : steps(upload, id);
    // Takes the progress of the second-to-last report, or "0" when the failure is the only report.
    // For example, "1:0 1:25 2:25" gives "25" and expects "zip 2:25".
    const QString before = reports.size() > 1 ? reports.at(reports.size() - 2).section(':', 1) : QStringLiteral("0");
    const QString expected = last.contains(QLatin1String("%1")) ? last.arg(before) : last; // the row keeps its progress
    // Upload failures are expected to report progress -100.
    QCOMPARE((packing ? "zip " : "upload ") + reports.last(), expected);
    if (packing)
        QCOMPARE(reportsOf(upload, id).size(), 0);
    // The in-progress record goes back to taskId "-1" once the play ends.
    QCOMPARE(s->getUploadTask().taskId, std::string("-1"));
    // The play ended with its failure; a list already posted would still arrive.
    QCoreApplication::sendPostedEvents();
    for (const taskMessage& t : pushed) // never handed to the service
        QVERIFY(QString::fromStdString(t.taskId) != id);
    for (const taskMessage& t : s->state().tasks)
        QVERIFY(QString::fromStdString(t.taskId) != id);
    // A failed packing must also leave no archive behind in the temp folder.
    QCOMPARE(packedLeft(), QStringList());
}

void tst_SceneRoad::resultIsDownloadedAndUnpacked_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("on request") << false;
    QTest::newRow("automatic download on") << true;
}

void tst_SceneRoad::resultIsDownloadedAndUnpacked()
{
    QFETCH(bool, automatic);
    Session* s = Session::instance();
    // Copies the state, changes it and sets it back, so only autoDownload differs from m_base.
    SessionState settings = s->state();
    settings.settings.autoDownload = automatic;
    s->setState(settings);
    QSignalSpy progress(s, &Session::sglDownloadProVal);
    QSignalSpy unzip(s, &Session::sglUnZipTask);
    const QString id = submit(QStringLiteral("别墅.max"),
                              j("{'renderer': 'corona', 'cameras': ['Cam01', 'Cam02'], 'width': 320, 'height': 240}"));
    QVERIFY(!id.isEmpty());
    taskMessage done;
    const QString failure = waitForFinished(id, &done);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // at() throws if the key is missing, so a finished task without Cam02 ends the case.
    const taskResultEntry entry = done.results.at("Cam02");
    const QString order = QString::fromStdString(entry.orderNo);
    const QUrl url(QString::fromStdString(entry.downloadUrl));
    // The result address must point at the loopback host.
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));

    // Without automatic download nothing is fetched until it is asked for.
    if (!automatic)
        QVERIFY(s->downloadResult(order.toStdString(), false));
    // An order counts as unpacked once an unzip report gives it progress 100.
    const auto unpacked = [&](const QString& o) {
        for (const auto& a : unzip)
            if (a.at(0).toString() == o && a.at(1).toInt() == 100)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(unpacked(order), testwaits::kHangCapMs);
    // Every result of the task when it downloads by itself; the one asked for otherwise.
    const QString other = QString::fromStdString(done.results.at("Cam01").orderNo);
    if (automatic)
        QTRY_VERIFY_WITH_TIMEOUT(unpacked(other), testwaits::kHangCapMs);
    else
        QVERIFY(!unpacked(other));
    QVector<int> percents;
    for (const auto& a : progress)
        if (a.at(0).toString() == order)
            percents << a.at(1).toInt();
    // With progressStep 25, the download reports exactly these five values.
    QCOMPARE(percents, (QVector<int>{0, 25, 50, 75, 100}));
    // Every unpacking report of this task's results goes well.
    for (const auto& a : unzip)
        if (a.at(0).toString() == order || a.at(0).toString() == other)
            QCOMPARE(a.at(2).toInt(), 1);

    // The folder is named after the scene and then the camera. It must hold only the frame, at the
    // requested 320 by 240.
    const QString folder = m_dir.filePath("downloads/别墅/Cam02");
    const QImage frame(folder + "/Cam02.png");
    QCOMPARE(frame.size(), QSize(320, 240));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"Cam02.png"});
    // The history lookup succeeds for an order that has been downloaded.
    QVERIFY(s->getDownloadHistory(order, QString(), QString()));
    QVERIFY(s->openResultDir(order));
    // openResultDir goes through the current desktop shell, which records one open request for the
    // camera folder.
    QCOMPARE(m_shell.requests, QStringList{"open " + folder});
    QTRY_COMPARE_WITH_TIMEOUT(packedLeft(), QStringList(), testwaits::kHangCapMs);

    // The address in the record is the archive itself.
    const QByteArray answer = exchange(url.port(), "GET " + url.path().toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The request is HTTP/1.1 with no Connection header, so exchange returns when the server
    // closes or when the cap runs out.
    QVERIFY(answer.startsWith("HTTP/1.1 200"));
    // A zip archive begins with the bytes PK.
    QVERIFY(body(answer).startsWith("PK")); // a zip archive
}

void tst_SceneRoad::archiveReachingOutsideIsRefused()
{
    Session* s = Session::instance();
    // The renderer argument is an empty JSON object. Whatever result the finished task has first
    // in map order is the one used.
    const QString id = submit(QStringLiteral("evil.max"), "{}");
    taskMessage done;
    const QString failure = waitForFinished(id, &done);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const taskResultEntry entry = done.results.begin()->second;
    const QString order = QString::fromStdString(entry.orderNo);

    // The store holds an archive whose entry climbs out of the result folder.
    const QStringList stores = QDir::temp().entryList({"corvane-results-*"}, QDir::Dirs);
    // Exactly one results folder must exist in the temp folder; otherwise the test could not know
    // which archive to replace.
    QCOMPARE(stores.size(), 1);
    const QString archive = QDir::temp().filePath(stores.first() + "/" + order + ".zip");
    QProcess python;
    // Overwrites the served archive with one whose only entry is '../../escaped.txt', which points
    // two levels above the folder it would be unpacked into.
    python.start("python3", {"-c", "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                   "    z.writestr('../../escaped.txt', 'gotcha')\n", archive});
    QVERIFY(python.waitForFinished(testwaits::kHangCapMs) && python.exitCode() == 0);

    QSignalSpy unzip(s, &Session::sglUnZipTask);
    QVERIFY(s->downloadResult(order.toStdString(), false));
    // This order's closing report: progress reports before it carry 1 as well.
    const auto closing = [&]() -> QVariantList {
        for (const auto& a : unzip)
            if (a.at(0).toString() == order && (a.at(2).toInt() == 0 || a.at(1).toInt() == 100))
                return a;
        return {};
    };
    QTRY_VERIFY_WITH_TIMEOUT(!closing().isEmpty(), testwaits::kHangCapMs);
    QCOMPARE(closing().at(2).toInt(), 0); // a failure for the row
    // No escaped file may exist anywhere under the test folder, and the order must have no
    // download history.
    QVERIFY(filesBelow(m_dir.path(), "escaped.txt").isEmpty());
    QVERIFY(!s->getDownloadHistory(order, QString(), QString()));
    QTRY_COMPARE_WITH_TIMEOUT(packedLeft(), QStringList(), testwaits::kHangCapMs); // the download goes after its report
}

void tst_SceneRoad::resultStoreAnswers_data()
{
    QTest::addColumn<QByteArray>("request"); // the request line without its version, then headers
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");

    // The served file holds 0123456789, so byte ranges map to digits: 2-4 gives 234, 7- gives 789,
    // and 10- starts past the last byte.
    QTest::newRow("whole file") << QByteArray("GET /results/r.zip") << QByteArray("200") << QByteArray("0123456789");
    QTest::newRow("range") << QByteArray("GET /results/r.zip\r\nRange: bytes=2-4") << QByteArray("206") << QByteArray("234");
    QTest::newRow("open range") << QByteArray("GET /results/r.zip\r\nRange: bytes=7-") << QByteArray("206") << QByteArray("789");
    QTest::newRow("range past the end") << QByteArray("GET /results/r.zip\r\nRange: bytes=10-") << QByteArray("416") << QByteArray();
    QTest::newRow("head") << QByteArray("HEAD /results/r.zip") << QByteArray("200") << QByteArray();
    QTest::newRow("missing") << QByteArray("GET /results/none.zip") << QByteArray("404") << QByteArray();
    // The encoded slash must not let the path leave the results folder. Hidden names and files
    // outside that folder are also answered with 404.
    QTest::newRow("climbing out") << QByteArray("GET /results/..%2Fsecret.txt") << QByteArray("404") << QByteArray();
    QTest::newRow("hidden name") << QByteArray("GET /results/.secret") << QByteArray("404") << QByteArray();
    QTest::newRow("outside the results") << QByteArray("GET /secret.txt") << QByteArray("404") << QByteArray();
    // A method other than GET or HEAD is answered with 405.
    QTest::newRow("other method") << QByteArray("PUT /results/r.zip") << QByteArray("405") << QByteArray();
}

void tst_SceneRoad::resultStoreAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    // Each row gets a fresh root with the served results folder and decoy files both inside it and
    // beside it.
    QTemporaryDir root(m_dir.filePath("served-XXXXXX"));
    QVERIFY(QDir().mkpath(root.filePath("results")));
    const char* const files[][2] = {{"results/r.zip", "0123456789"}, {"results/.secret", "no"}, {"secret.txt", "no"}};
    for (const auto& file : files) {
        QFile f(root.filePath(file[0]));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file[1]);
    }
    // The server is rooted at the results folder. listen() picks the port, which is read back
    // through port().
    ResultServer server(root.filePath("results"));
    QVERIFY(server.listen());
    // The row is split at its first line break. The request line gets the HTTP version, and any
    // header lines follow Host.
    const int lineEnd = request.indexOf("\r\n");
    const QByteArray line = lineEnd < 0 ? request : request.left(lineEnd);
    const QByteArray headers = lineEnd < 0 ? QByteArray() : request.mid(lineEnd);
    const QByteArray answer = exchange(server.port(), line + " HTTP/1.1\r\nHost: x" + headers + "\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.constData());
    // The qualified name calls the global body() helper, which the fetched local variable would
    // otherwise hide.
    QCOMPARE(::body(answer), body);
}

QTEST_GUILESS_MAIN(tst_SceneRoad)
#include "tst_SceneRoad.moc"
