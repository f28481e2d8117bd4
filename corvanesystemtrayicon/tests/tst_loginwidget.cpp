// The login window against the account session stand-in in the process: logins on the login
// thread with every kind of failure, the page switching, cancelled and repeated requests, the
// session's logout and show-main-page signals, the update notice, the close button, dragging,
// and an end of the window while a login still runs. Pictures of the three pages are saved.
#include "CorvaneSystemTrayIcon.h"
#include "CorvaneSystemTrayIconContextMenu.h"
#include "DesktopShell.h"
#include "ErrorMsgWgt.h"
#include "LoginFailure.h"
#include "LoginTestSupport.h"
#include "LoginThread.h"
#include "LoginWidget.h"
#include "MainPageWgt.h"
#include "SessionControl.h"
#include "TestWaits.h"
#include "UpdateNotifyWgt.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <glog/logging.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace logintest;

namespace {

const QString kUser = QStringLiteral("13800138000");

enum class Page { Account, Waiting, Failure };

struct Pages
{
    explicit Pages(LoginWidget& window)
        : account(window.findChild<QWidget*>("configWidget"))
        , waiting(window.findChild<QWidget*>("AnimitionWgt"))
        , failure(window.findChild<QWidget*>("ErrorWgt"))
        , title(window.findChild<QLabel*>("labTitel"))
        , message(window.findChild<QLabel*>("labMsg"))
    {
    }

    // Which pages are visible, as "account", "waiting", "failure" joined by "+".
    QString visible() const
    {
        QStringList shown;
        if (!account->isHidden())
            shown << "account";
        if (!waiting->isHidden())
            shown << "waiting";
        if (!failure->isHidden())
            shown << "failure";
        return shown.join('+');
    }

    QWidget* account;
    QWidget* waiting;
    QWidget* failure;
    QLabel* title;
    QLabel* message;
};

// What the login window shows, noted as it changes: "shown" or "hidden", then the page. Noted at
// every page and window that is shown or hidden, so that a page up only for a moment is seen too.
// Moments within one switch, with no page up, are left out.
class PageTrail final : public QObject
{
public:
    PageTrail(QWidget& window, const Pages& pages)
        : m_window(window)
        , m_pages(pages)
    {
        for (QWidget* watched : {&window, pages.account, pages.waiting, pages.failure})
            watched->installEventFilter(this);
    }

    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            const QString page = m_pages.visible();
            const QString now = (m_window.isVisible() ? QStringLiteral("shown ") : QStringLiteral("hidden ")) + page;
            if (!page.isEmpty() && (seen.isEmpty() || seen.last() != now))
                seen << now;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& m_window;
    const Pages& m_pages;
};

// Lets the stand-in's held login go when the window's end says it waits for the login, noting
// how many logins were held at that moment. After the hang cap it lets the login go all the same,
// so that a window that goes without waiting, or without saying so, fails the test instead of
// hanging it.
class ReleaseOnWait final : public google::LogSink
{
public:
    ReleaseOnWait() { google::AddLogSink(this); }
    ~ReleaseOnWait() override
    {
        google::RemoveLogSink(this);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_backstop.join();
    }
    ReleaseOnWait(const ReleaseOnWait&) = delete;
    ReleaseOnWait& operator=(const ReleaseOnWait&) = delete;

    void send(google::LogSeverity, const char*, const char*, int, const struct ::tm*, const char* message,
              size_t length) override
    {
        if (QByteArray(message, int(length)) != "~LoginWidget waits for the running login to end")
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heldWhenSaid = Session::instance()->heldLogins();
        m_said = true;
        Session::instance()->releaseHeldLogins();
        m_changed.notify_all();
    }

    bool said()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_said;
    }
    int heldWhenSaid()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heldWhenSaid;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_said = false;
    bool m_done = false;
    int m_heldWhenSaid = 0;
    std::thread m_backstop{[this] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, testwaits::kHangCap, [this] { return m_said || m_done; }))
            Session::instance()->releaseHeldLogins();
    }};
};

void requestLogin(LoginWidget& window, const QString& user, const QString& password = QLatin1String(kPassword))
{
    auto* account = window.findChild<QLineEdit*>("txtAccount");
    auto* pwd = window.findChild<QLineEdit*>("txtPwd");
    account->setText(user);
    pwd->setText(password);
    window.findChild<QCheckBox*>("cbxUserNotice")->setChecked(true);
    // Past the form's 2 s busy rule: the request goes straight to the window.
    QMetaObject::invokeMethod(window.findChild<QObject*>("configWidget"), "sglLogin", Q_ARG(QString, user),
                              Q_ARG(QString, password), Q_ARG(bool, true), Q_ARG(bool, false));
}

MainPageWgt* mainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<MainPageWgt*>(widget))
            return found;
    return nullptr;
}

} // namespace

class tst_LoginWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void failurePages_data();
    void failurePages();
    void failureWithoutCode();
    void laterFailureReplacesTheTexts();
    void returnFromTheFailurePage();
    void successOpensTheMainWindow();
    void cancelThenResult_data();
    void cancelThenResult();
    void secondRequestWhileRunning();
    void windowGoesWhileLoginRuns();
    void logoutBringsTheFormBack();
    void showMainPage_data();
    void showMainPage();
    void loginThroughTheControlChannel();
    void updateNotice_data();
    void updateNotice();
    void closeButton_data();
    void closeButton();
    void dragging();
    void trayLoginAndLogout();
    void trayClosedWhileLoggedOut();
    void screenshots();

private:
    // A copy of the waiting program under the given name, started; null when it could not be.
    QProcess* startPeer(const QString& name);
    // The application object, looking only at this test's own programs.
    std::unique_ptr<CorvaneSystemTrayIcon> makeTray();

    std::unique_ptr<Journal> m_journal;
    FakeDesktopShell m_shell;
    std::unique_ptr<QTemporaryDir> m_peerDir;
    std::vector<std::unique_ptr<QProcess>> m_peers;
};

namespace {

// The test's own child processes only: the machine's other programs are not its to end.
void ownProcesses(std::function<bool(Utils::ProcessEntry*)> visit)
{
    const quint32 self = quint32(QCoreApplication::applicationPid());
    Utils::foreachCurrentProcesses(
        [&visit, self](Utils::ProcessEntry* entry) { return entry->parentProcessId != self || visit(entry); });
}

} // namespace

std::unique_ptr<CorvaneSystemTrayIcon> tst_LoginWidget::makeTray()
{
    CorvaneSystemTrayIcon::Environment environment;
    environment.appDir = m_peerDir->path();
    environment.processWalk = &ownProcesses;
    return std::make_unique<CorvaneSystemTrayIcon>(environment, nullptr);
}

QProcess* tst_LoginWidget::startPeer(const QString& name)
{
    const QString file = m_peerDir->filePath(name);
    if (!QFile::copy(QStringLiteral(WAITING_PEER), file))
        return nullptr;
    m_peers.push_back(std::make_unique<QProcess>());
    QProcess* process = m_peers.back().get();
    process->start(file, QStringList());
    return process->waitForStarted() ? process : nullptr;
}

void tst_LoginWidget::initTestCase()
{
    m_journal = std::make_unique<Journal>(startJournal());
    DesktopShell::setCurrent(&m_shell);
}

void tst_LoginWidget::init()
{
    setSession({account(kUser, 0, {}, 300), account("offline", 5), account("timeout", 18), account("banned", 7),
                account("frozen", 28, "<b>冻结</b> & 请联系客服"), account("quiet", 28), account("odd", 3),
                account("slow", 0, {}, 800), account("slowfail", 5, {}, 800),
                // Held until the test lets it go.
                account("held", 0, {}, -1)});
    m_journal->mark();
}

void tst_LoginWidget::cleanup()
{
    // The main window of a finished case must not linger for the next.
    for (QWidget* widget : QApplication::topLevelWidgets())
        widget->hide();
    for (const auto& peer : m_peers) {
        peer->kill();
        peer->waitForFinished();
    }
    m_peers.clear();
    m_peerDir.reset();
}

void tst_LoginWidget::construction()
{
    LoginWidget window;
    Pages pages(window);
    QCOMPARE(pages.visible(), QStringLiteral("account"));
    QCOMPARE(window.size(), QSize(418, 526));
    QCOMPARE(window.windowTitle(), QStringLiteral("柯梵"));
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    // The test program carries no version of the client, so only the prefix shows.
    QCOMPARE(window.findChild<QLabel*>("lbVersion")->text(), QStringLiteral("v"));
    QCOMPARE(pages.title->text(), LoginFailure::generic().title);
    QVERIFY(window.isHidden());
    QVERIFY(window.mainPage().isHidden());
}

void tst_LoginWidget::failurePages_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("items");

    const QStringList network{"1.您本地网络未连接；", "2.您启用了翻墙工具；", "3.DNS解析错误；", "4.服务器内部异常；"};
    const QStringList account{"1.您的账号存在违规行为；", "2.您的账号存在被盗风险, 临时冻结；", "3.请联系客服协助解决；",
                              "4.服务器内部异常；"};
    const QStringList generic{"1.账号未注册或输入错误；", "2.企业子账号应输入企业分配的账号和密码；", "3.个人用户找回密码",
                              "4.企业用户请联系企业管理员重置密码"};
    QTest::newRow("5 network") << "offline" << kPassword << "   网络错误，原因可能是" << network;
    QTest::newRow("18 network") << "timeout" << kPassword << "   网络错误，原因可能是" << network;
    QTest::newRow("7 account") << "banned" << kPassword << "   账号异常，原因可能是：" << account;
    QTest::newRow("wrong password") << kUser << "nope" << "   登录失败，可能有以下原因：" << generic;
    QTest::newRow("unknown account") << "zhang" << kPassword << "   登录失败，可能有以下原因：" << generic;
    // The service's words show as they are written, markup included, never as markup.
    QTest::newRow("28 with message") << "frozen" << kPassword << "   账号异常，原因可能是："
                                     << QStringList{"1.<b>冻结</b> & 请联系客服"};
    QTest::newRow("28 without message") << "quiet" << kPassword << "   账号异常，原因可能是：" << account;
    QTest::newRow("3 other") << "odd" << kPassword << "   登录失败，可能有以下原因：" << generic;
}

void tst_LoginWidget::failurePages()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QStringList, items);
    LoginWidget window;
    window.show();
    Pages pages(window);

    requestLogin(window, user, password);
    QCOMPARE(pages.visible(), QStringLiteral("waiting"));
    QTRY_COMPARE_WITH_TIMEOUT(pages.visible(), QStringLiteral("failure"), testwaits::kHangCapMs);
    QTEST(pages.title->text(), "title");
    QCOMPARE(plain(pages.message->text()).split('\n', Qt::SkipEmptyParts), items);
    QVERIFY(window.isVisible());
    QVERIFY(window.mainPage().isHidden());

    const QList<QJsonObject> logins = m_journal->callsOf("onRelogin");
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().value("args").toObject().value("account").toString(), user);
}

void tst_LoginWidget::failureWithoutCode()
{
    LoginWidget window;
    Pages pages(window);
    // A session that fills in nothing leaves the code the thread preset.
    emit window.findChild<LoginThread*>()->sglLoginFailed(0, QString());
    QCOMPARE(pages.visible(), QStringLiteral("failure"));
    QCOMPARE(pages.title->text(), LoginFailure::generic().title);
    QCOMPARE(pages.message->text(), LoginFailure::generic().message);
}

void tst_LoginWidget::laterFailureReplacesTheTexts()
{
    LoginWidget window;
    Pages pages(window);
    requestLogin(window, "offline");
    QTRY_COMPARE_WITH_TIMEOUT(pages.visible(), QStringLiteral("failure"), testwaits::kHangCapMs);
    QCOMPARE(pages.title->text(), QStringLiteral("   网络错误，原因可能是"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<LoginThread*>()->isRunning(), testwaits::kHangCapMs);

    requestLogin(window, "odd");
    QTRY_COMPARE_WITH_TIMEOUT(pages.title->text(), LoginFailure::generic().title, testwaits::kHangCapMs);
    QCOMPARE(pages.message->text(), LoginFailure::generic().message);
    QCOMPARE(m_journal->callsOf("onRelogin").size(), 2);
}

void tst_LoginWidget::returnFromTheFailurePage()
{
    LoginWidget window;
    Pages pages(window);
    requestLogin(window, kUser, "wrong");
    QTRY_COMPARE_WITH_TIMEOUT(pages.visible(), QStringLiteral("failure"), testwaits::kHangCapMs);
    QTest::mouseClick(window.findChild<QPushButton*>("btnReturn_2"), Qt::LeftButton);
    QCOMPARE(pages.visible(), QStringLiteral("account"));
    // The fields stay as they were typed.
    QCOMPARE(window.findChild<QLineEdit*>("txtAccount")->text(), kUser);
    QCOMPARE(window.findChild<QLineEdit*>("txtPwd")->text(), QStringLiteral("wrong"));
}

void tst_LoginWidget::successOpensTheMainWindow()
{
    // Remembered and automatic: the form fills in and logs in by itself.
    setSession({account(kUser, 0, {}, 300)}, {kUser, kPassword, true, true});
    m_journal->mark();
    LoginWidget window;
    Pages pages(window);
    PageTrail trail(window, pages);
    window.show();

    QTRY_VERIFY_WITH_TIMEOUT(window.mainPage().isVisible(), testwaits::kHangCapMs);
    // The form waited in sight while the login ran; the window went only with its success. The
    // waiting page stays the page of the hidden window.
    QCOMPARE(trail.seen, (QStringList{"shown account", "shown waiting", "hidden waiting"}));
    QVERIFY(window.isHidden());
    QCOMPARE(mainWindow(), &window.mainPage());
    QVERIFY(Session::instance()->isLoggedIn());

    QStringList afterLogin = m_journal->members();
    afterLogin.erase(std::remove_if(afterLogin.begin(), afterLogin.end(),
                                    [](const QString& m) {
                                        return m != "onRelogin" && m != "taskMergeFrom" && m != "clearRecoveryTask"
                                            && m != "getRecoveryTask";
                                    }),
                     afterLogin.end());
    QCOMPARE(afterLogin, (QStringList{"onRelogin", "taskMergeFrom", "clearRecoveryTask", "getRecoveryTask"}));
    const QJsonObject args = m_journal->callsOf("onRelogin").first().value("args").toObject();
    QCOMPARE(args.value("account").toString(), kUser);
    QCOMPARE(args.value("remember").toBool(), true);
    QCOMPARE(args.value("autoLogin").toBool(), true);
}

void tst_LoginWidget::cancelThenResult_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("success") << "slow" << true;
    QTest::newRow("failure") << "slowfail" << false;
}

void tst_LoginWidget::cancelThenResult()
{
    QFETCH(QString, user);
    QFETCH(bool, succeeds);
    LoginWidget window;
    window.show();
    Pages pages(window);
    requestLogin(window, user);
    QTest::mouseClick(window.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    QCOMPARE(pages.visible(), QStringLiteral("account"));

    // The cancelled login still takes effect.
    if (succeeds) {
        QTRY_VERIFY_WITH_TIMEOUT(window.isHidden(), testwaits::kHangCapMs);
        QVERIFY(window.mainPage().isVisible());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(pages.visible(), QStringLiteral("failure"), testwaits::kHangCapMs);
        QCOMPARE(pages.title->text(), QStringLiteral("   网络错误，原因可能是"));
        QVERIFY(window.isVisible());
    }
}

void tst_LoginWidget::secondRequestWhileRunning()
{
    LoginWidget window;
    window.show();
    Pages pages(window);
    requestLogin(window, "slowfail");
    QTest::mouseClick(window.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    // Asked again with other values while the first login runs: the pages switch, nothing more.
    requestLogin(window, kUser);
    QCOMPARE(pages.visible(), QStringLiteral("waiting"));

    QTRY_COMPARE_WITH_TIMEOUT(pages.visible(), QStringLiteral("failure"), testwaits::kHangCapMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<LoginThread*>()->isRunning(), testwaits::kHangCapMs);
    const QList<QJsonObject> logins = m_journal->callsOf("onRelogin");
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().value("args").toObject().value("account").toString(), QStringLiteral("slowfail"));
    QVERIFY(!Session::instance()->isLoggedIn());
    QVERIFY(window.isVisible());
}

void tst_LoginWidget::windowGoesWhileLoginRuns()
{
    auto window = std::make_unique<LoginWidget>();
    // Whatever fails below, the window's end finds the login let go.
    const auto release = qScopeGuard([] { Session::instance()->releaseHeldLogins(); });
    QPointer<MainPageWgt> main = &window->mainPage();
    LoginThread* thread = window->findChild<LoginThread*>();
    std::atomic<bool> loginEnded{false};
    connect(thread, &QThread::finished, thread, [&loginEnded] { loginEnded = true; }, Qt::DirectConnection);
    requestLogin(*window, "held");
    QTRY_COMPARE_WITH_TIMEOUT(Session::instance()->heldLogins(), 1, testwaits::kHangCapMs);
    QCOMPARE(m_journal->callsOf("onRelogin").size(), 1);
    QVERIFY(thread->isRunning());
    // The window goes while the login is held; the login is let go only once the window's end
    // waits for it.
    {
        ReleaseOnWait release;
        window.reset(); // waits for the login instead of aborting the process
        QVERIFY2(release.said(), "the window went without waiting for the running login");
        QCOMPARE(release.heldWhenSaid(), 1);
    }
    QVERIFY(loginEnded);
    QVERIFY(main.isNull());
    QVERIFY(Session::instance()->isLoggedIn());
    // The result that was on its way reaches nobody.
    testwaits::handlePending();
    QVERIFY(!mainWindow());
}

void tst_LoginWidget::logoutBringsTheFormBack()
{
    setSession({account(kUser)}, {kUser, kPassword, true, false});
    LoginWidget window;
    window.show();
    Pages pages(window);
    window.findChild<QLineEdit*>("txtAccount")->setText("someone else");
    requestLogin(window, kUser);
    QTRY_VERIFY_WITH_TIMEOUT(window.mainPage().isVisible(), testwaits::kHangCapMs);

    Session::instance()->SessionLogout();
    QVERIFY(window.isVisible());
    QVERIFY(window.mainPage().isHidden());
    QCOMPARE(pages.visible(), QStringLiteral("account"));
    // Reloaded from what the session stored at the login.
    QCOMPARE(window.findChild<QLineEdit*>("txtAccount")->text(), kUser);
    QCOMPARE(window.findChild<QLineEdit*>("txtPwd")->text(), QLatin1String(kPassword));
    QVERIFY(window.findChild<QCheckBox*>("cbxRemember")->isChecked());
    QVERIFY(!window.findChild<QCheckBox*>("cbxAutoLogin")->isChecked());
}

void tst_LoginWidget::showMainPage_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("logged in") << true;
    QTest::newRow("logged out") << false;
}

void tst_LoginWidget::showMainPage()
{
    QFETCH(bool, loggedIn);
    LoginWidget window;
    window.show();
    Pages pages(window);
    emit window.findChild<LoginThread*>()->sglLoginFailed(7, QString());
    QCOMPARE(pages.visible(), QStringLiteral("failure"));
    setSession({account(kUser)}, {}, loggedIn ? kUser : QString());

    Session::instance()->showMainPage();
    QCOMPARE(window.mainPage().isVisible(), loggedIn);
    QCOMPARE(window.isVisible(), !loggedIn);
    // A form shown again is whole, with no failure over it; a hidden one is left as it was.
    QCOMPARE(pages.visible(), loggedIn ? QStringLiteral("failure") : QStringLiteral("account"));
}

// After a wrong password, a login elsewhere (the stand-in's control channel) brings the main
// window up; a logout there brings the form back whole, without the failure page over it.
void tst_LoginWidget::loginThroughTheControlChannel()
{
    LoginWidget window;
    window.show();
    Pages pages(window);
    requestLogin(window, kUser, "wrong");
    QTRY_COMPARE_WITH_TIMEOUT(pages.visible(), QStringLiteral("failure"), testwaits::kHangCapMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<LoginThread*>()->isRunning(), testwaits::kHangCapMs);
    SessionControl control(Session::instance(), nullptr);
    const auto set = [&control](const QJsonValue& who) {
        return control.handle({{"op", "set"}, {"state", QJsonObject{{"loggedInAccount", who}}}}).value("ok").toBool();
    };

    QVERIFY(set(kUser));
    QTRY_VERIFY_WITH_TIMEOUT(window.mainPage().isVisible(), testwaits::kHangCapMs);
    // Nobody logged in is left on the form.
    QVERIFY(window.isHidden());
    QVERIFY(set(QJsonValue::Null));
    QTRY_VERIFY_WITH_TIMEOUT(window.mainPage().isHidden(), testwaits::kHangCapMs);
    QVERIFY(window.isVisible());
    QCOMPARE(pages.visible(), QStringLiteral("account"));
    for (const char* field : {"txtPwd", "btnLogin"})
        QVERIFY2(window.findChild<QWidget*>(field)->isVisible(), field);
    QVERIFY(!pages.title->isVisible());
}

void tst_LoginWidget::updateNotice_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("logged out") << false;
    QTest::newRow("logged in") << true;
}

void tst_LoginWidget::updateNotice()
{
    QFETCH(bool, loggedIn);
    setSession({account(kUser)}, {}, loggedIn ? kUser : QString());
    LoginWidget window;
    window.move(200, 100);
    window.show();
    emit Session::instance()->sglShowUpdateWindow(QStringLiteral("新版本 3.2.0：渲染更快"));

    // The main window has a notice of its own for the logged-in case; the login window's sits over it.
    QList<UpdateNotifyWgt*> overLogin;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<UpdateNotifyWgt*>(widget);
            found && found->isVisible() && found->pos() == window.pos() + QPoint(59, 163))
            overLogin << found;
    QCOMPARE(overLogin.size(), loggedIn ? 0 : 1);
    if (!loggedIn)
        QCOMPARE(overLogin.first()->findChild<QLabel*>("labUpMsg")->text(), QStringLiteral("新版本 3.2.0：渲染更快"));
}

void tst_LoginWidget::closeButton_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("logged out") << false;
    QTest::newRow("logged in") << true;
}

void tst_LoginWidget::closeButton()
{
    QFETCH(bool, loggedIn);
    setSession({account(kUser)}, {}, loggedIn ? kUser : QString());
    m_peerDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_peerDir->isValid());
    // Two updaters, the name of one in other letter case, and a program whose name only begins alike.
    QProcess* first = startPeer("corvaneCLIENT.EXE");
    QProcess* second = startPeer("CorvaneClient.exe");
    QProcess* other = startPeer("CorvaneClient.exe.tmp");
    QVERIFY(first && second && other);
    if (first->processId() > second->processId())
        std::swap(first, second);

    LoginWidget window(&ownProcesses, nullptr);
    window.show();
    QSignalSpy exits(Session::instance(), &Session::requireExit);
    QTest::mouseClick(window.findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    QCOMPARE(exits.count(), 1);
    QCOMPARE(exits.first().first().toBool(), loggedIn);

    // The first updater the walk meets goes, and only that one.
    QCOMPARE(first->waitForFinished(loggedIn ? 300 : testwaits::kHangCapMs), !loggedIn);
    QCOMPARE(second->state(), QProcess::Running);
    QCOMPARE(other->state(), QProcess::Running);
    QVERIFY(window.isVisible());
}

void tst_LoginWidget::dragging()
{
    LoginWidget window;
    window.move(100, 100);
    window.show();
    const QPoint press(30, 40);
    auto send = [&](QEvent::Type type, const QPoint& global) {
        QMouseEvent event(type, global - window.pos(), global, Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    };
    send(QEvent::MouseButtonPress, QPoint(130, 140));
    send(QEvent::MouseMove, QPoint(180, 200));
    QCOMPARE(window.pos(), QPoint(150, 160));
    send(QEvent::MouseButtonRelease, QPoint(180, 200));
    send(QEvent::MouseMove, QPoint(300, 300));
    QCOMPARE(window.pos(), QPoint(150, 160));
    Q_UNUSED(press);
}

void tst_LoginWidget::trayLoginAndLogout()
{
    setSession({account(kUser, 0, {}, 200)}, {kUser, kPassword, true, false});
    m_peerDir = std::make_unique<QTemporaryDir>();
    const auto tray = makeTray();
    LoginWidget* window = tray->loginWidget();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!window->parentWidget());
    QCOMPARE(window->findChild<QLineEdit*>("txtAccount")->text(), kUser);

    QTest::mouseClick(window->findChild<QPushButton*>("btnLogin"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window->mainPage().isVisible(), testwaits::kHangCapMs);
    QVERIFY(window->isHidden());

    // The tray menu's logout brings the form back in place of the main window.
    emit tray->contextMenu()->logout();
    QVERIFY(!Session::instance()->isLoggedIn());
    QVERIFY(window->isVisible());
    QVERIFY(window->mainPage().isHidden());
    QCOMPARE(Pages(*window).visible(), QStringLiteral("account"));
}

void tst_LoginWidget::trayClosedWhileLoggedOut()
{
    setSession({account(kUser)});
    m_peerDir = std::make_unique<QTemporaryDir>();
    QProcess* updater = startPeer("CorvaneClient.exe");
    QVERIFY(updater);
    const auto tray = makeTray();
    QPushButton* close = tray->loginWidget()->findChild<QPushButton*>("btnClose");

    // The fallback goes with the test: left pending, it would end an event loop of a later case.
    QObject fallback;
    QTimer::singleShot(0, &fallback, [close] { QTest::mouseClick(close, Qt::LeftButton); });
    QTimer::singleShot(testwaits::kHangCapMs, &fallback, [] { QApplication::exit(7); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!tray->trayIcon()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(updater->state(), QProcess::NotRunning, testwaits::kHangCapMs);
    QCOMPARE(updater->exitStatus(), QProcess::CrashExit);
}

void tst_LoginWidget::screenshots()
{
    setSession({account(kUser, 0, {}, 1500), account("frozen", 28, "您的账号因异常登录已被临时冻结，请联系客服")},
               {kUser, kPassword, true, false});
    LoginWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwaits::kHangCapMs));
    Pages pages(window);
    const auto look = [&](const QString& name) {
        QTest::qWait(50);
        const QImage image = shots::image(&window);
        // The blue header band and the white content area both show.
        QVERIFY2(shots::count(image, QColor(40, 127, 240), QRect(11, 9, 400, 145), 30) > 5000, qPrintable(name));
        QVERIFY2(shots::count(image, Qt::white, QRect(11, 160, 400, 340), 3) > 50000, qPrintable(name));
        shots::save(&window, name);
    };
    look("login-account-form");

    requestLogin(window, kUser);
    look("login-waiting");
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<LoginThread*>()->isRunning(), testwaits::kHangCapMs);

    window.show();
    requestLogin(window, "frozen");
    QTRY_COMPARE_WITH_TIMEOUT(pages.visible(), QStringLiteral("failure"), testwaits::kHangCapMs);
    look("login-failure-service-message");
    emit window.findChild<LoginThread*>()->sglLoginFailed(5, QString());
    look("login-failure-network");
}

QTEST_MAIN(tst_LoginWidget)
#include "tst_loginwidget.moc"
