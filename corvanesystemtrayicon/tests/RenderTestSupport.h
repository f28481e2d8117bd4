#pragma once

// Shared by the rendering page's tests: task records, the session's journal, the message boxes
// the user would see, and the widgets of a row read by their object names.

#include "../../utils/tests/TestHttpServer.h"
#include "EmailInputWgt.h"
#include "MessageBoxExCus.h"
#include "ResultMailRequest.h"
#include "ServiceUrl.h"
#include "Session.h"
#include "taskMessage.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace rendertest {

inline taskResultEntry entry(const std::string& orderNo, int renderer = TaskType::VRayRender)
{
    taskResultEntry e;
    e.orderNo = orderNo;
    e.cameraName = "Camera001";
    e.renderer = renderer;
    e.width = 1920;
    e.height = 1080;
    return e;
}

inline taskMessage task(const std::string& name, qint64 createTime, int state = TaskState::Rendering,
                        int type = TaskType::VRayRender, const std::string& orderNo = {})
{
    taskMessage t;
    t.taskId = "T-" + name;
    t.taskName = name;
    t.createTime = createTime;
    t.state = state;
    t.taskType = type;
    t.threadCount = 12;
    t.threadScale = 1.0f;
    t.results["a"] = entry(orderNo.empty() ? "O-" + name : orderNo, type);
    return t;
}

inline QString labelText(const QWidget* row, const char* name)
{
    const auto* label = row->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

inline bool shown(const QWidget* row, const char* name)
{
    const auto* w = row->findChild<QWidget*>(QLatin1String(name));
    return w && !w->isHidden();
}

// Points the client API at a local server through the user's settings, as the program reads them.
inline void useApi(const QUrl& base)
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brisol"), QStringLiteral("Corvane"))
        .setValue(QLatin1String(ServiceUrl::kApiKey), base.toString());
}

// Starts server as the client API that answers a result mail with status and body.
inline bool serveMail(TestHttpServer& server, int status, const QByteArray& body)
{
    if (!server.listen())
        return false;
    server.setRoute(ResultMailRequest::kPath, {body, TestHttpServer::Behaviour::Status, status});
    useApi(server.url(QString()));
    return ServiceUrl().apiEndpoint(QStringLiteral("/")).port() == server.port();
}

// How the service may answer a result mail, and what the user is then told under title:
// columns status, body and told ("title|text").
inline void mailReplyRows(const QString& title)
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("told");

    const QString sent = title + QStringLiteral("|发送邮箱设置成功");
    const QString failed = title + QStringLiteral("|发送邮箱设置失败");
    QTest::newRow("200 with success") << 200 << QByteArray("{\"status\":\"success\"}") << sent;
    QTest::newRow("500 with success") << 500 << QByteArray("success") << failed;
    QTest::newRow("200 without success") << 200 << QByteArray("{\"status\":\"error\"}") << failed;
    QTest::newRow("404") << 404 << QByteArray("not found") << failed;
}

// The e-mail prompt that is up, among the top-level windows.
inline EmailInputWgt* shownPrompt()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* prompt = qobject_cast<EmailInputWgt*>(w); prompt && prompt->isVisible())
            return prompt;
    return nullptr;
}

// Types the address into the prompt that is up and commits it; false when none is up or it stays.
inline bool submitEmail(const QString& address)
{
    EmailInputWgt* prompt = shownPrompt();
    if (!prompt)
        return false;
    prompt->findChild<QLineEdit*>(QStringLiteral("txtEmail"))->setText(address);
    prompt->findChild<QPushButton*>(QStringLiteral("btnCommit"))->click();
    return !prompt->isVisible();
}

// The session's journal in a file of the test's own; members() reads the calls since start().
class Journal
{
public:
    explicit Journal(const QString& path)
        : m_path(path)
    {
    }
    void start()
    {
        QFile::remove(m_path);
        Session::instance()->journal().setPath(m_path);
    }
    QList<QJsonObject> calls() const
    {
        QList<QJsonObject> out;
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }
    // Member names, leaving out the readers the rows call on the way.
    QStringList members(const QStringList& ignore = {QStringLiteral("getUserId"),
                                                     QStringLiteral("getSessionKey")}) const
    {
        QStringList out;
        for (const QJsonObject& call : calls()) {
            const QString member = call.value(QStringLiteral("member")).toString();
            if (!ignore.contains(member))
                out << member;
        }
        return out;
    }

private:
    QString m_path;
};

// Answers every message box that comes up, recording its title and text.
class BoxAnswers
{
public:
    BoxAnswers()
    {
        MessageBoxExCus::setObserver([this](MessageBoxExCus* box) {
            const QLabel* title = box->findChild<QLabel*>(QStringLiteral("labTitle"));
            const QLabel* message = box->findChild<QLabel*>(QStringLiteral("labMessage"));
            seen << (title ? title->text() : QString()) + QLatin1Char('|') + (message ? message->text() : QString());
            const bool yes = confirm;
            // Answered from the box's own loop, once it runs.
            QTimer::singleShot(0, box, [box, yes] {
                box->findChild<QPushButton*>(QLatin1String(yes ? "btnSure" : "btnCancel"))->click();
            });
        });
    }
    ~BoxAnswers() { MessageBoxExCus::setObserver({}); }
    BoxAnswers(const BoxAnswers&) = delete;
    BoxAnswers& operator=(const BoxAnswers&) = delete;

    bool confirm = true;
    QStringList seen; // "title|text"
};

} // namespace rendertest
