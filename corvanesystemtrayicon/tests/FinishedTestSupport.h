#pragma once
// What the finished-task tests share: task records, the session stand-in with a logged-in
// account, its journal, the service addresses pointed at a local server, and the message boxes
// recorded and answered as a user would.

#include "DesktopShell.h"
#include "MessageBoxExCus.h"
#include "ServiceUrl.h"
#include "Session.h"
#include "taskMessage.h"
#include "TestHttpServer.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVector>

namespace finished {

inline taskResultEntry entry(const std::string& orderNo, int renderer = VRayRender)
{
    taskResultEntry e;
    e.orderNo = orderNo;
    e.cameraName = "Camera01";
    e.renderer = renderer;
    e.width = 1920;
    e.height = 1080;
    e.fileSize = 1572864;
    e.price = 10.0f;
    e.savePath = "results/" + orderNo;
    e.downloadUrl = "http://files.test/" + orderNo + ".zip";
    return e;
}

// A finished V-Ray task with one result whose order number is "O-" + name.
inline taskMessage task(const std::string& name, qint64 createTime, int state = Finished, int type = VRayRender)
{
    taskMessage t;
    t.taskId = "T-" + name;
    t.state = state;
    t.taskName = name;
    t.createTime = createTime;
    t.taskType = type;
    t.renderSeconds = 3661;
    t.costBalance = 3.2f;
    t.threadCount = 12;
    t.threadScale = 1.0f;
    t.results["a"] = entry("O-" + name, type == ModelConversion ? ModelConversion : type);
    return t;
}

inline SessionState loggedIn(float balance = 50.0f)
{
    SessionState state;
    SessionAccount account;
    account.account = QStringLiteral("tester");
    account.password = QStringLiteral("pw");
    account.userId = 4711;
    account.balance = balance;
    account.token = "tok en&x";
    account.jumpToken = "jump&tok";
    account.sessionKey = QStringLiteral("key+1");
    state.accounts << account;
    state.loggedInAccount = account.account;
    state.timing.downloadStepMs = 5;
    state.timing.progressStep = 50;
    return state;
}

// The journal is opened by the first use of the session, so this runs before it.
inline QString openJournal(const QString& folder)
{
    const QString path = folder + QStringLiteral("/journal.jsonl");
    qputenv("CORVANE_SESSION_JOURNAL", QFile::encodeName(path));
    Session::instance()->setAppPath(folder);
    return path;
}

// The calls named member since the line count `from`, each with its arguments.
inline QVector<QJsonObject> calls(const QString& journal, const char* member, int from = 0)
{
    QFile f(journal);
    QVector<QJsonObject> found;
    if (!f.open(QIODevice::ReadOnly))
        return found;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = from; i < lines.size(); ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        if (line.value(QStringLiteral("member")).toString() == QLatin1String(member))
            found << line.value(QStringLiteral("args")).toObject();
    }
    return found;
}

inline int journalSize(const QString& journal)
{
    QFile f(journal);
    return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n').size() - 1 : 0;
}

// The web site and the client API as the user's settings name them.
inline void pointServiceAt(const QString& site, const QString& api)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brisol"), QStringLiteral("Corvane"));
    store.setValue(QLatin1String(ServiceUrl::kSiteKey), site);
    store.setValue(QLatin1String(ServiceUrl::kApiKey), api);
    store.sync();
}

// What a page or row test starts from: a private folder holding the session journal and a local
// HTTP server. The test class derives from this beside QObject.
class ServiceTest
{
protected:
    // Once per test program; the service addresses point at the server unless told otherwise.
    void startService(bool pointService = true)
    {
        QVERIFY(m_dir.isValid());
        m_journal = openJournal(m_dir.path());
        QVERIFY(m_server.listen());
        if (pointService)
            pointServiceAt(QStringLiteral("http://site.test"), m_server.url(QString()).toString());
    }

    // Each case starts logged in and reads the journal from here on.
    void startCase()
    {
        Session::instance()->reset(loggedIn());
        m_mark = journalSize(m_journal);
    }

    QTemporaryDir m_dir;
    QString m_journal;
    int m_mark = 0;
    TestHttpServer m_server;
};

// Records every message box and answers it: yes to each question unless told otherwise.
class BoxRecorder
{
public:
    struct Box
    {
        QString title;
        QString text;
    };

    BoxRecorder()
    {
        MessageBoxExCus::setObserver([this](MessageBoxExCus* box) {
            boxes << Box{box->findChild<QLabel*>("labTitle")->text(), box->findChild<QLabel*>("labMessage")->text()};
            // Declined with the cancel button where there is one, else with the close cross.
            QPushButton* cancel = box->findChild<QPushButton*>("btnCancel");
            if (accept)
                box->findChild<QPushButton*>("btnSure")->click();
            else if (cancel->isVisible())
                cancel->click();
            else
                box->findChild<QPushButton*>("btnClose")->click();
        });
    }
    ~BoxRecorder() { MessageBoxExCus::setObserver({}); }
    Q_DISABLE_COPY(BoxRecorder)

    QStringList titles() const
    {
        QStringList out;
        for (const Box& b : boxes)
            out << b.title;
        return out;
    }

    bool accept = true;
    QVector<Box> boxes;
};

} // namespace finished
