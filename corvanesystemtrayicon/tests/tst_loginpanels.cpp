// The pages and panels of the login area on their own: the failure page's buttons and links, the
// waiting page's cancel, the QR-code panel against a local HTTP server, and the user notice.
#include "AnimationWgt.h"
#include "DesktopShell.h"
#include "ErrorMsgWgt.h"
#include "LoginFailure.h"
#include "LoginTestSupport.h"
#include "QueueTaskWgt.h"
#include "ServiceUrl.h"
#include "TestHttpServer.h"
#include "TestWaits.h"
#include "UserTipsWgt.h"
#include "WeChatWidget.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace logintest;
using testwaits::kHangCapMs;

namespace {

// Encodes a square of one solid colour, 160 pixels a side by default, as PNG bytes for the test
// server to serve as a QR picture.
QByteArray png(const QColor& colour, int size = 160)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Reads the pixel at the middle of the label's current pixmap, so a single solid-colour picture is
// identified by one value.
QRgb centre(const QLabel* label)
{
    const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

} // namespace

class tst_LoginPanels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void failurePageStartsGeneric();
    void failurePageButtons_data();
    void failurePageButtons();
    void failureTextsEscapeTheServiceMessage();
    void waitingPageCancel();
    void qrCodeShown();
    void qrRefreshPauses();
    void userNoticeCloses();

private:
    FakeDesktopShell m_shell;
};

void tst_LoginPanels::initTestCase()
{
    // Makes the fake shell the current one, so opened links are recorded in m_shell.requests as
    // "url " plus the address, which the comparisons below expect.
    DesktopShell::setCurrent(&m_shell);
}

void tst_LoginPanels::init()
{
    // Cleared before each case so every comparison sees only the requests that case made.
    m_shell.requests.clear();
}

void tst_LoginPanels::failurePageStartsGeneric()
{
    ErrorMsgWgt page;
    QCOMPARE(page.findChild<QLabel*>("labTitel")->text(), QStringLiteral("   登录失败，可能有以下原因："));
    auto* message = page.findChild<QLabel*>("labMsg");
    QCOMPARE(plain(message->text()).split('\n'),
             (QStringList{"1.账号未注册或输入错误；", "2.企业子账号应输入企业分配的账号和密码；", "3.个人用户找回密码",
                          "4.企业用户请联系企业管理员重置密码"}));

    // The link in the list opens the password-recovery page.
    const QString link = QRegularExpression("href=\"([^\"]*)\"").match(message->text()).captured(1);
    QCOMPARE(QUrl(link).path(), QStringLiteral("/member/passport/findpwd"));
    // Emitting the label's signal directly stands for a click on the link.
    emit message->linkActivated(link);
    QCOMPARE(m_shell.requests, QStringList{"url " + ServiceUrl().sitePage("/member/passport/findpwd").toString()});
}

void tst_LoginPanels::failurePageButtons_data()
{
    // Each row names the button by object name, the number of sglReturn emissions expected, and
    // the address expected to be opened, which is empty when none is.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("returns");
    QTest::addColumn<QString>("opened");
    QTest::newRow("返回") << "btnReturn_2" << 1 << "";
    QTest::newRow("联系客服") << "btnCustomer" << 0 << ServiceUrl().customerChat().toString();
    QTest::newRow("查看帮助") << "btnHelpInfo" << 0 << ServiceUrl().sitePage("/index/index/help2").toString();
}

void tst_LoginPanels::failurePageButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, opened);
    ErrorMsgWgt page;
    page.show();
    QSignalSpy returns(&page, &ErrorMsgWgt::sglReturn);
    auto* target = page.findChild<QPushButton*>(button);
    // The data tag is the button's expected caption, so each row also checks the text.
    QCOMPARE(target->text(), QString(QTest::currentDataTag()));
    QTest::mouseClick(target, Qt::LeftButton);
    QTEST(returns.count(), "returns");
    QCOMPARE(m_shell.requests, opened.isEmpty() ? QStringList() : QStringList{"url " + opened});
    // The page leaves hiding itself to the window.
    QVERIFY(page.isVisible());
}

void tst_LoginPanels::failureTextsEscapeTheServiceMessage()
{
    const LoginFailure failure = LoginFailure::forCode(28, "<a href=\"https://evil.example\">点此解冻</a><img src=x>");
    // The code 28 service message comes back as its literal text after "1.", so its tags are
    // escaped instead of kept as markup.
    QCOMPARE(plain(failure.message), QStringLiteral("1.<a href=\"https://evil.example\">点此解冻</a><img src=x>"));
    QVERIFY(!failure.message.contains("<a "));
    // Codes 5 and 18 share one title and one message, and the message passed with code 5 is not
    // shown.
    QCOMPARE(LoginFailure::forCode(5, "ignored").message, LoginFailure::forCode(18, QString()).message);
    QCOMPARE(LoginFailure::forCode(5, {}).title, LoginFailure::forCode(18, {}).title);
}

void tst_LoginPanels::waitingPageCancel()
{
    AnimationWgt page;
    page.show();
    QSignalSpy cancels(&page, &AnimationWgt::sglCaccelLogin);
    auto* cancel = page.findChild<QPushButton*>("btnCancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Two clicks give two signals: the first does not disable the button, and the page stays up.
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(cancels.count(), 2);
    QVERIFY(page.isVisible());
    QCOMPARE(page.findChild<QLabel*>("label")->text(), QStringLiteral("正在登录。。。"));
    // The indicator turns from the start, shown or not.
    auto* spinner = page.findChild<QueueTaskWgt*>("queueWgt");
    QVERIFY(spinner->isAnimated());
    page.hide();
    QVERIFY(spinner->isAnimated());
}

void tst_LoginPanels::qrCodeShown()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setRoute("/qr/1.png", {png(Qt::red)});
    // This route answers with status 404 and a text body.
    server.setRoute("/qr/gone.png", {"not here", TestHttpServer::Behaviour::Status, 404});
    server.setRoute("/qr/text", {"no picture at all"});
    server.setRoute("/qr/2.png", {png(Qt::blue)});
    const QString saved = QCoreApplication::applicationDirPath() + "/LoginQr.png";
    // Removed first so that the existence check after the first picture shows the panel wrote the
    // file.
    QFile::remove(saved);

    WeChatWidget panel;
    auto* qr = panel.findChild<QLabel*>("labQr");
    // The panel shows a picture before any address arrives; its centre is kept so the last picture
    // can be shown to differ.
    QVERIFY(!qr->pixmap(Qt::ReturnByValue).isNull());
    const QRgb initial = centre(qr);

    emit Session::instance()->sglQrUrl(server.url("/qr/1.png").toString());
    QTRY_COMPARE_WITH_TIMEOUT(centre(qr), QColor(Qt::red).rgb(), kHangCapMs);
    QVERIFY(QFile::exists(saved));

    // A failed reply and a body that is no picture change nothing, once the panel has handled them.
    QSignalSpy handled(panel.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
    for (const char* path : {"/qr/gone.png", "/qr/text"}) {
        const int before = handled.count();
        emit Session::instance()->sglQrUrl(server.url(path).toString());
        // Waiting for this manager's finished count to rise by one lets the reply complete before
        // the unchanged centre pixel is compared.
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), before + 1, kHangCapMs);
        // Exactly one request per address: the panel did not fetch it again.
        QCOMPARE(server.requestsFor(path).size(), 1);
        QCOMPARE(centre(qr), QColor(Qt::red).rgb());
    }

    emit Session::instance()->sglQrUrl(server.url("/qr/2.png").toString());
    QTRY_COMPARE_WITH_TIMEOUT(centre(qr), QColor(Qt::blue).rgb(), kHangCapMs);
    QVERIFY(initial != centre(qr));
    // Every push went through the one network manager of the panel.
    QCOMPARE(panel.findChildren<QNetworkAccessManager*>().size(), 1);
    QFile::remove(saved);
}

void tst_LoginPanels::qrRefreshPauses()
{
    WeChatWidget panel;
    panel.show();
    QSignalSpy back(&panel, &WeChatWidget::sglBtnRtnAccount);
    auto* refresh = panel.findChild<QPushButton*>("btnRefreshQR");
    // Started before the pause: it reads late, never early.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(refresh, Qt::LeftButton);
    // The click disables the button at once, and a 1200 ms single-shot timer keeps it disabled.
    QVERIFY(!refresh->isEnabled());
    const QTimer& pause = panel.refreshPause();
    QVERIFY(pause.isActive());
    QVERIFY(pause.isSingleShot());
    QCOMPARE(pause.interval(), 1200);
    QTRY_VERIFY_WITH_TIMEOUT(refresh->isEnabled(), kHangCapMs);
    QVERIFY(!pause.isActive());
    // The message prints the elapsed milliseconds when the pause ended too soon.
    QVERIFY2(clock.elapsed() >= testwaits::earliest(1200), qPrintable(QString::number(clock.elapsed())));

    QTest::mouseClick(panel.findChild<QPushButton*>("btnRtnAccount"), Qt::LeftButton);
    // The return button emits sglBtnRtnAccount once per click.
    QCOMPARE(back.count(), 1);
}

void tst_LoginPanels::userNoticeCloses()
{
    UserTipsWgt notice;
    notice.show();
    // The notice opens at a fixed 760 by 480.
    QCOMPARE(notice.size(), QSize(760, 480));
    const QString text = plain(notice.findChild<QLabel*>("label")->text());
    QVERIFY(text.startsWith("用户须知"));
    QVERIFY(text.contains("12."));
    auto* button = notice.findChild<QPushButton*>("pushButton");
    QCOMPARE(button->text(), QStringLiteral("我已知晓"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Acknowledging hides the notice.
    QVERIFY(notice.isHidden());
}

QTEST_MAIN(tst_LoginPanels)
#include "tst_loginpanels.moc"
