// The account page of the login window against the account session stand-in: filling in from the
// stored login settings and the automatic login, the consent box, the 2 s busy rule, the keys in
// the fields, the eye button and the links.
#include "AccountLoginWgt.h"
#include "DesktopShell.h"
#include "LoginTestSupport.h"
#include "TestWaits.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include <algorithm>

using namespace logintest;
using testwaits::kHangCapMs;

namespace {

// Looks up the page's widgets by their object names once, so each test reaches them without
// repeating the lookups; findChild leaves a pointer null when the page has no child of that name
// and type.
struct Form
{
    explicit Form(AccountLoginWgt& page)
        : account(page.findChild<QLineEdit*>("txtAccount"))
        , password(page.findChild<QLineEdit*>("txtPwd"))
        , remember(page.findChild<QCheckBox*>("cbxRemember"))
        , autoLogin(page.findChild<QCheckBox*>("cbxAutoLogin"))
        , consent(page.findChild<QCheckBox*>("cbxUserNotice"))
        , login(page.findChild<QPushButton*>("btnLogin"))
        , eye(page.findChild<QPushButton*>("btnEye"))
        , consentText(page.findChild<QLabel*>("label_9"))
    {
    }

    QLineEdit* account;
    QLineEdit* password;
    QCheckBox* remember;
    QCheckBox* autoLogin;
    QCheckBox* consent;
    QPushButton* login;
    QPushButton* eye;
    // The consent sentence beside the box: refusing a login for missing consent turns its style
    // sheet red, and it later returns to "font-size:15px;color:#76838f;" by itself.
    QLabel* consentText;
};

// A filled-in form with the consent given, and nobody logged in.
void fillIn(Form& form, const QString& account, const QString& password)
{
    // The order matters: editing the account empties the password and unchecks the consent, and
    // editing the password also unchecks it, so the consent is set last.
    form.account->setText(account);
    form.password->setText(password);
    form.consent->setChecked(true);
}

QString href(const QLabel* label)
{
    return QRegularExpression("href=\"([^\"]*)\"").match(label->text()).captured(1).replace("&amp;", "&");
}

} // namespace

class tst_AccountLoginWgt : public QObject
{
    Q_OBJECT

private slots:
    // Installs the fake shell as current once, so links the page opens are recorded in
    // m_shell.requests rather than handed to the desktop.
    void initTestCase();
    void init();
    void cleanup();

    void storedSettings_data();
    void storedSettings();
    void sendsTrimmedValues();
    void editingAsksForConsentAgain();
    void loginButtonFollowsTheFields_data();
    void loginButtonFollowsTheFields();
    void busyForTwoSeconds();
    void refusedWithoutConsent();
    void keysInTheFields();
    void eyeShowsThePasswordWhileHeld();
    void linksOpenTheSitePages_data();
    void linksOpenTheSitePages();

private:
    FakeDesktopShell m_shell;
};

void tst_AccountLoginWgt::initTestCase()
{
    startJournal();
    DesktopShell::setCurrent(&m_shell);
}

void tst_AccountLoginWgt::init()
{
    // Each test starts with no recorded link requests and a session holding the single account
    // 13800138000; tests that need stored login settings call setSession again themselves.
    m_shell.requests.clear();
    setSession({account("13800138000")});
}

void tst_AccountLoginWgt::cleanup()
{
    // Puts the fake shell back as current after each test, so a test that installs another shell
    // cannot pass it on to the next.
    DesktopShell::setCurrent(&m_shell);
}

void tst_AccountLoginWgt::storedSettings_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("autoLogin");
    QTest::addColumn<bool>("loggedIn");
    // What the form shows: the fields, the three boxes, the button; then the automatic login.
    QTest::addColumn<QString>("shownAccount");
    QTest::addColumn<QString>("shownPassword");
    QTest::addColumn<QString>("boxes"); // remember, auto-login, consent as 0/1
    QTest::addColumn<bool>("buttonEnabled");
    QTest::addColumn<bool>("logsIn");

    // Reading a row's boxes: "111" is remember, auto-login and consent all checked, "101" is
    // remember and consent checked with auto-login off.
    QTest::newRow("remembered, automatic") << "13800138000" << "corvane2026" << true << true << false
                                           << "13800138000" << "corvane2026" << "111" << true << true;
    QTest::newRow("remembered, by hand") << "13800138000" << "corvane2026" << true << false << false
                                         << "13800138000" << "corvane2026" << "101" << true << false;
    // The form is filled as usual, but with 13800138000 already logged in the automatic login
    // timer is never armed.
    QTest::newRow("automatic while logged in") << "13800138000" << "corvane2026" << true << true << true
                                               << "13800138000" << "corvane2026" << "111" << true << false;
    // An empty store still shows auto-login checked and consent unchecked ("110"), and with both
    // fields empty the button stays disabled.
    QTest::newRow("nothing stored") << "" << "" << false << false << false << "" << "" << "110" << false << false;
    // The session hands out no password unless it was to be remembered: treated as nothing stored.
    QTest::newRow("password not remembered") << "13800138000" << "corvane2026" << false << true << false
                                             << "" << "" << "110" << false << false;
}

void tst_AccountLoginWgt::storedSettings()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(bool, remember);
    QFETCH(bool, autoLogin);
    QFETCH(bool, loggedIn);
    // The arguments are the session's accounts, the stored settings {account, password, remember,
    // autoLogin}, and the account already logged in, empty for none.
    setSession({logintest::account("13800138000")}, {account, password, remember, autoLogin},
               loggedIn ? QStringLiteral("13800138000") : QString());

    // Started before the page starts its timer: it reads late, never early.
    QElapsedTimer clock;
    clock.start();
    AccountLoginWgt page;
    Form form(page);
    QSignalSpy requests(&page, &AccountLoginWgt::sglLogin);
    qint64 requestedAfter = -1;
    // Keeps only the time of the first request, so the 2 s check measures the automatic login and
    // not a later emission.
    connect(&page, &AccountLoginWgt::sglLogin, &page, [&] {
        if (requestedAfter < 0)
            requestedAfter = clock.elapsed();
    });

    QTEST(form.account->text(), "shownAccount");
    QTEST(form.password->text(), "shownPassword");
    const QString boxes = QString::number(int(form.remember->isChecked())) + QString::number(int(form.autoLogin->isChecked()))
        + QString::number(int(form.consent->isChecked()));
    QTEST(boxes, "boxes");
    QTEST(form.login->isEnabled(), "buttonEnabled");

    QFETCH(bool, logsIn);
    // The page's own timer is inspected, so its armed state, single-shot flag and interval are
    // checked without waiting for it.
    const QTimer& armed = page.autoLoginTimer();
    QCOMPARE(armed.isActive(), logsIn);
    if (logsIn) {
        QVERIFY(armed.isSingleShot());
        QCOMPARE(armed.interval(), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, kHangCapMs);
        QVERIFY2(requestedAfter >= testwaits::earliest(2000), qPrintable(QString::number(requestedAfter)));
        // The automatic request carries the stored account and password, with remember and
        // auto-login both sent as true.
        QCOMPARE(requests.first(), (QVariantList{account, password, true, true}));
    }
    // Exactly one, whatever comes after: nothing is left armed to log in again.
    QVERIFY(!armed.isActive());
    QCOMPARE(requests.count(), logsIn ? 1 : 0);
}

void tst_AccountLoginWgt::sendsTrimmedValues()
{
    AccountLoginWgt page;
    Form form(page);
    QSignalSpy requests(&page, &AccountLoginWgt::sglLogin);
    // Blanks and tabs around the values are dropped before the request, while the blank inside the
    // password is kept: "  corvane 2026 " is sent as "corvane 2026".
    fillIn(form, " \t13800138000  ", "  corvane 2026 ");
    form.remember->setChecked(false);
    form.autoLogin->setChecked(true);
    QTest::mouseClick(form.login, Qt::LeftButton);
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.first(), (QVariantList{"13800138000", "corvane 2026", false, true}));
}

void tst_AccountLoginWgt::editingAsksForConsentAgain()
{
    setSession({account("13800138000")}, {"13800138000", kPassword, true, false});
    AccountLoginWgt page;
    Form form(page);
    QVERIFY(form.consent->isChecked());

    // The key goes in after the stored text, giving 138001380001; changing the account clears the
    // remembered password and withdraws the consent.
    QTest::keyClick(form.account, Qt::Key_1);
    QCOMPARE(form.account->text(), QStringLiteral("138001380001"));
    QCOMPARE(form.password->text(), QString());
    QVERIFY(!form.consent->isChecked());

    form.consent->setChecked(true);
    // Editing the password withdraws the consent too, but leaves the account as typed.
    QTest::keyClick(form.password, Qt::Key_X);
    QVERIFY(!form.consent->isChecked());
    QCOMPARE(form.account->text(), QStringLiteral("138001380001"));
}

void tst_AccountLoginWgt::loginButtonFollowsTheFields_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("both") << "a" << "p" << true;
    QTest::newRow("account only") << "a" << "" << true;
    QTest::newRow("password only") << "" << "p" << true;
    QTest::newRow("neither") << "" << "" << false;
}

void tst_AccountLoginWgt::loginButtonFollowsTheFields()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    AccountLoginWgt page;
    Form form(page);
    // Setting "x" first makes the following setText a real change even when the row's account is
    // empty, and since an account change empties the password, the password is set only
    // afterwards; for "account only" that leaves account "a" and password "".
    form.account->setText("x");
    form.account->setText(account); // empties the password
    form.password->setText("y");
    form.password->setText(password);
    QTEST(form.login->isEnabled(), "enabled");
}

void tst_AccountLoginWgt::busyForTwoSeconds()
{
    AccountLoginWgt page;
    Form form(page);
    QSignalSpy requests(&page, &AccountLoginWgt::sglLogin);
    fillIn(form, "13800138000", kPassword);

    // Started before the busy timer: it reads late, never early.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form.login, Qt::LeftButton);
    QCOMPARE(requests.count(), 1);
    const QTimer& busy = page.busyTimer();
    QVERIFY(busy.isActive());
    QVERIFY(busy.isSingleShot());
    QCOMPARE(busy.interval(), 2000);
    // A click while busy is refused and does not lengthen the pause.
    const int left = busy.remainingTime();
    QTest::mouseClick(form.login, Qt::LeftButton);
    QCOMPARE(requests.count(), 1);
    QVERIFY2(busy.remainingTime() <= left, qPrintable(QString("%1 > %2").arg(busy.remainingTime()).arg(left)));
    // The first click after the pause is taken.
    QTRY_VERIFY_WITH_TIMEOUT(!busy.isActive(), kHangCapMs);
    QVERIFY2(clock.elapsed() >= testwaits::earliest(2000), qPrintable(QString::number(clock.elapsed())));
    QTest::mouseClick(form.login, Qt::LeftButton);
    QCOMPARE(requests.count(), 2);

    // A request refused for the missing consent, shown in red, keeps the form busy just the same.
    QTRY_VERIFY_WITH_TIMEOUT(!busy.isActive(), kHangCapMs);
    // This refused click starts the busy timer again, so the immediate retry with the consent
    // given falls inside the pause and the count stays at 2.
    form.consent->setChecked(false);
    QTest::mouseClick(form.login, Qt::LeftButton);
    QVERIFY2(form.consentText->styleSheet().contains("color:red"), qPrintable(form.consentText->styleSheet()));
    QVERIFY(busy.isActive());
    form.consent->setChecked(true);
    QTest::mouseClick(form.login, Qt::LeftButton);
    QCOMPARE(requests.count(), 2);
}

void tst_AccountLoginWgt::refusedWithoutConsent()
{
    AccountLoginWgt page;
    Form form(page);
    QSignalSpy requests(&page, &AccountLoginWgt::sglLogin);
    form.account->setText("13800138000");
    form.password->setText(kPassword);
    QVERIFY(!form.consent->isChecked());

    QTest::mouseClick(form.login, Qt::LeftButton);
    QVERIFY(form.consentText->styleSheet().contains("color:red"));
    // The red warning fades back to the page's grey style by itself, so the test waits for it
    // instead of reading it once.
    QTRY_COMPARE_WITH_TIMEOUT(form.consentText->styleSheet(), QStringLiteral("font-size:15px;color:#76838f;"), kHangCapMs);
    QCOMPARE(requests.count(), 0);
}

void tst_AccountLoginWgt::keysInTheFields()
{
    AccountLoginWgt page;
    Form form(page);
    QSignalSpy requests(&page, &AccountLoginWgt::sglLogin);
    page.show();
    // Focus changes and key events take effect only in the active window, so the page is shown and
    // activated before any keys are sent.
    QApplication::setActiveWindow(&page);
    QVERIFY(QTest::qWaitForWindowActive(&page, testwaits::kHangCapMs));

    form.account->setFocus();
    // Tab moves from the account to the password without typing anything into the account.
    QTest::keyClick(form.account, Qt::Key_Tab);
    QTRY_VERIFY_WITH_TIMEOUT(form.password->hasFocus(), testwaits::kHangCapMs);
    QCOMPARE(form.account->text(), QString());

    form.account->setFocus();
    QTest::keyClicks(form.account, "13800138000");
    // Return in the account field only moves on to the password; it sends no request even though
    // the account is filled.
    QTest::keyClick(form.account, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(form.password->hasFocus(), testwaits::kHangCapMs);
    QCOMPARE(requests.count(), 0);

    QTest::keyClicks(form.password, kPassword);
    form.consent->setChecked(true);
    // Return in the password field with the consent given sends the request at once, just as the
    // button does.
    QTest::keyClick(form.password, Qt::Key_Return);
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.first().at(0).toString(), QStringLiteral("13800138000"));
    QCOMPARE(requests.first().at(1).toString(), QLatin1String(kPassword));
}

void tst_AccountLoginWgt::eyeShowsThePasswordWhileHeld()
{
    AccountLoginWgt page;
    Form form(page);
    page.show();
    // The password shows as plain text only while the eye button is held down, and is masked again
    // on release.
    QTest::mousePress(form.eye, Qt::LeftButton);
    QCOMPARE(form.password->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(form.eye, Qt::LeftButton);
    QCOMPARE(form.password->echoMode(), QLineEdit::Password);
}

void tst_AccountLoginWgt::linksOpenTheSitePages_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fragment");
    QTest::newRow("sign up") << "label_6" << "立即注册" << "/member/passport/signin" << "";
    QTest::newRow("recover password") << "label_7" << "找回密码" << "/member/passport/findpwd" << "";
    // Only the user notice link has a fragment; the other two pages are reached by path alone.
    QTest::newRow("user notice") << "label_2" << "《用户须知》" << "/index/index/price" << "clientUserNoice";
}

void tst_AccountLoginWgt::linksOpenTheSitePages()
{
    QFETCH(QString, label);
    QFETCH(QString, path);
    QFETCH(QString, fragment);
    AccountLoginWgt page;
    auto* link = page.findChild<QLabel*>(label);
    QVERIFY(link);
    QTEST(plain(link->text()), "text");
    const QUrl url(href(link));
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.path(), path);
    QCOMPARE(url.fragment(), fragment);

    // Emitting the label's signal stands for a click on the link; the shell must record exactly
    // one request, "url " followed by the same address the label holds.
    emit link->linkActivated(href(link));
    QCOMPARE(m_shell.requests, QStringList{"url " + url.toString()});
}

// The page is a widget, so the test runs under a full QApplication.
QTEST_MAIN(tst_AccountLoginWgt)
#include "tst_accountloginwgt.moc"
