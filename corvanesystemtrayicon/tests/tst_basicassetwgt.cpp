// The account badge and its card against the account session stand-in in the process and a
// local HTTP server for the avatar: the level table and the pill, the balance colour, the avatar
// download, the card's placement, its member pages and the logout.
#include "BasicAssetExWgt.h"
#include "BasicAssetWgt.h"
#include "ChildLookup.h"
#include "DesktopShell.h"
#include "MemberLevel.h"
#include "ServiceUrl.h"
#include "Session.h"
#include "TestHttpServer.h"
#include "TestWaits.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <memory>

namespace {

// The uid that init puts into the logged-in account and that cardPages expects to find in each
// member page's query.
constexpr int kUserId = 123;
// Survives only when the query is percent-encoded.
const std::string kJumpToken = "tok&uid=9+/é";

// Encodes a 40×40 picture filled with one colour as PNG bytes in memory, so that a downloaded
// avatar can be recognised by the colour of its centre pixel.
QByteArray png(const QColor& colour)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

} // namespace

// Each test gets a fresh badge, session state and fake shell from init, and cleanup destroys the
// badge while the fake shell is still current.
class tst_BasicAssetWgt final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void levels_data();
    void levels();
    void pillShape();
    void balanceColour_data();
    void balanceColour();
    void ticketsOnTheCard();
    void avatar();
    void destroyedWhileAvatarDownloads();
    void cardHangsBelowTheBadge();
    void cardPages_data();
    void cardPages();
    void cardRefusesOtherSchemes();
    void logout();
    void screenshots();

private:
    template <typename T = QWidget>
    T* inBadge(const QString& name) const
    {
        // Looks the named child up under the badge, so a badge already destroyed by a test must
        // not be searched afterwards.
        return lookup::child<T>(badge.get(), name);
    }
    // The card is found among the top-level widgets, not under the badge, and qFatal stops the
    // whole run when no card exists.
    BasicAssetExWgt* card() const
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<BasicAssetExWgt*>(widget))
                return found;
        qFatal("no card");
        return nullptr;
    }
    template <typename T = QWidget>
    T* inCard(const QString& name) const
    {
        return lookup::child<T>(card(), name);
    }
    // Feeds the badge and card through the session's sglFlushBasicAssets signal with a fixed
    // nickname; the render ticket count comes before the pay ticket count, so flush(url, "5.00",
    // 2, 3, 5) means 3 render and 5 pay tickets.
    void flush(const QString& imageUrl, const QString& balance = "12.00", int vipLevel = 1, int renderTicket = 0,
               int payTicket = 0)
    {
        emit Session::instance()->sglFlushBasicAssets(QStringLiteral("小柯"), imageUrl, balance, vipLevel,
                                                     renderTicket, payTicket);
    }
    // The avatar as painted on the card, which is where the avatar tests read the centre pixel
    // (17, 17) and the corner (0, 0).
    QImage avatarShown() const { return shots::image(inCard("labUserIco")); }
    // Reads the journal as one JSON object per line; a missing file gives an empty list, and blank
    // lines, such as the one after a trailing newline, are skipped.
    QList<QJsonObject> journal() const
    {
        QList<QJsonObject> lines;
        QFile file(journalPath);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    lines << QJsonDocument::fromJson(line).object();
        return lines;
    }

    // Held through a unique_ptr so that cleanup and destroyedWhileAvatarDownloads can destroy the
    // badge at a chosen moment.
    std::unique_ptr<BasicAssetWgt> badge;
    // Records each request to open something as a string starting with "url "; init assigns a
    // fresh copy so every test starts with no requests.
    FakeDesktopShell shell;
    TestHttpServer server;
    QString journalPath;
};

void tst_BasicAssetWgt::initTestCase()
{
    // Routes cover two good pictures, a 404, a body that is not a picture, and a Silent route
    // whose request is never answered.
    QVERIFY(server.listen());
    server.setRoute("/face.png", {png(Qt::green)});
    server.setRoute("/blue.png", {png(Qt::blue)});
    server.setRoute("/missing.png", {"gone", TestHttpServer::Behaviour::Status, 404});
    server.setRoute("/junk.png", {"<html>not a picture</html>"});
    server.setRoute("/stall.png", {png(Qt::red), TestHttpServer::Behaviour::Silent});
    // CORVANE_TEST_DIR, when set, replaces the temporary folder as the journal's location.
    journalPath = qEnvironmentVariable("CORVANE_TEST_DIR", QDir::tempPath()) + "/journal.jsonl";
    Session::instance()->journal().setPath(journalPath);
}

void tst_BasicAssetWgt::init()
{
    SessionState state;
    SessionAccount account;
    account.account = QStringLiteral("13800138000");
    account.userId = kUserId;
    account.jumpToken = kJumpToken;
    state.accounts = {account};
    state.loggedInAccount = account.account;
    Session::instance()->setState(state);
    // The site address whose scheme, host and port cardPages checks on every opened page;
    // cardRefusesOtherSchemes overwrites it, and the next init sets it back.
    QSettings().setValue(QLatin1String(ServiceUrl::kSiteKey), QStringLiteral("http://site.test:8080"));
    // The shell is reset before it is made current, so requests left over from the last test are
    // dropped.
    shell = FakeDesktopShell();
    DesktopShell::setCurrent(&shell);
    badge = std::make_unique<BasicAssetWgt>();
    // 235 is the badge width that the popupPosition examples in cardHangsBelowTheBadge also use.
    badge->resize(235, 60);
}

void tst_BasicAssetWgt::cleanup()
{
    // The badge goes first, while DesktopShell still points at the fake shell.
    badge.reset();
    DesktopShell::setCurrent(nullptr);
}

void tst_BasicAssetWgt::levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("fill");

    // Levels 1 to 5 each have their own name and colours; 0, 6 and -1 all fall back to the
    // ordinary level's row.
    QTest::newRow("1 ordinary") << 1 << "普通" << QColor(Qt::white) << QColor("#3e8ef7");
    QTest::newRow("2 gold") << 2 << "黄金" << QColor("#dec282") << QColor("#414141");
    QTest::newRow("3 platinum") << 3 << "铂金" << QColor(Qt::white) << QColor("#a3b8c4");
    QTest::newRow("4 diamond") << 4 << "钻石" << QColor(Qt::white) << QColor("#817ef8");
    QTest::newRow("5 crown") << 5 << "皇冠" << QColor("#a25228") << QColor("#ffe300");
    QTest::newRow("0 counts as ordinary") << 0 << "普通" << QColor(Qt::white) << QColor("#3e8ef7");
    QTest::newRow("6 counts as ordinary") << 6 << "普通" << QColor(Qt::white) << QColor("#3e8ef7");
    QTest::newRow("-1 counts as ordinary") << -1 << "普通" << QColor(Qt::white) << QColor("#3e8ef7");
}

void tst_BasicAssetWgt::levels()
{
    QFETCH(int, level);
    QFETCH(QString, name);
    QFETCH(QColor, text);
    QFETCH(QColor, fill);

    const MemberLevel member = MemberLevel::forLevel(level);
    QCOMPARE(member.name, name);
    QCOMPARE(member.pillText(), name + "会员");

    // An empty avatar address, so this test starts no download.
    flush(QString(), "1.00", level);
    // The card shows the bare name; the pill is painted in the level's colours.
    QCOMPARE(inCard<QLabel>("labVipLevel")->text(), name);
    const QImage pill = shots::image(inBadge("wgtVipLevel"));
    QCOMPARE(pill.size(), QSize(60, 24));
    // The pixel (4, 12) lies in the middle of the pill's left end, inside the fill and clear of
    // the text.
    QVERIFY(shots::near(pill.pixel(4, 12), fill, 2));
    // More than 10 pixels inside the 44×16 text area must lie within 30 of the level's text
    // colour.
    QVERIFY2(shots::count(pill, text, QRect(8, 4, 44, 16), 30) > 10, "the level's text is drawn in its colour");
}

void tst_BasicAssetWgt::pillShape()
{
    // The badge has not been flushed yet, so the pill shows the ordinary level's fill, #3e8ef7.
    const QImage pill = shots::image(inBadge("wgtVipLevel"));
    const QColor fill("#3e8ef7");
    // Semicircular ends: the corners stay clear, the straight edges between the circles are filled.
    for (const QPoint& corner : {QPoint(0, 0), QPoint(59, 0), QPoint(0, 23), QPoint(59, 23)})
        QVERIFY2(!shots::near(pill.pixel(corner), fill, 30), qPrintable(QString("%1,%2").arg(corner.x()).arg(corner.y())));
    // With a 24 px height the ends are circles of radius 12 centred at x = 12 and x = 47, so (12,
    // 0) and (47, 23) are where the straight edges begin and end, and (1, 12) and (58, 12) are the
    // tips; the looser tolerance of 60 allows for antialiasing.
    for (const QPoint& inside : {QPoint(12, 0), QPoint(47, 23), QPoint(1, 12), QPoint(58, 12)})
        QVERIFY2(shots::near(pill.pixel(inside), fill, 60), qPrintable(QString("%1,%2").arg(inside.x()).arg(inside.y())));
}

void tst_BasicAssetWgt::balanceColour_data()
{
    QTest::addColumn<QString>("balance");
    QTest::addColumn<QColor>("colour");
    // Only a negative number turns red; "-0", text that is not a number and the empty string all
    // keep the blue of a positive balance.
    QTest::newRow("negative") << "-12.50" << QColor(Qt::red);
    QTest::newRow("zero") << "0" << QColor("#3e8ef7");
    QTest::newRow("minus zero") << "-0" << QColor("#3e8ef7");
    QTest::newRow("not a number") << "abc" << QColor("#3e8ef7");
    QTest::newRow("empty") << "" << QColor("#3e8ef7");
    QTest::newRow("positive") << "88.8" << QColor("#3e8ef7");
}

void tst_BasicAssetWgt::balanceColour()
{
    QFETCH(QString, balance);
    QFETCH(QColor, colour);
    QCOMPARE(MemberLevel::balanceColour(balance), colour);

    flush(QString(), balance);
    auto* label = inBadge<QLabel>("labBalance");
    QCOMPARE(label->text(), balance);
    QCOMPARE(inCard<QLabel>("labBalance")->text(), balance);
    // An empty label draws no text, so no colour can be counted for it.
    if (!balance.isEmpty()) {
        // The label is sized to its text first, so the captured image contains all of the digits.
        label->adjustSize();
        QVERIFY(shots::count(shots::image(label), colour, {}, 40) > 5);
    }
}

void tst_BasicAssetWgt::ticketsOnTheCard()
{
    flush(QString(), "5.00", 2, 3, 5);
    QCOMPARE(inBadge<QLabel>("labNickName")->text(), QStringLiteral("小柯"));
    QCOMPARE(inCard<QLabel>("labNickName")->text(), QStringLiteral("小柯"));
    // labTicket shows the pay tickets (5) and labTicket_2 shows the render tickets (3), matching
    // the argument order of flush.
    QCOMPARE(inCard<QLabel>("labTicket")->text(), QStringLiteral("5"));
    QCOMPARE(inCard<QLabel>("labTicket_2")->text(), QStringLiteral("3"));
    QCOMPARE(inCard<QLabel>("labVipLevel")->text(), QStringLiteral("黄金"));
}

void tst_BasicAssetWgt::avatar()
{
    const auto centre = [this] { return avatarShown().pixel(17, 17); };
    // Counts the network managers still under the badge; each finished download, whether it
    // succeeded or failed, is expected to leave none behind.
    const auto managers = [this] { return badge->findChildren<QNetworkAccessManager*>().size(); };
    const QRgb defaultCentre = centre();
    // The default avatar must not already look green, or the next check would prove nothing.
    QVERIFY(!shots::near(defaultCentre, Qt::green, 40));

    flush(server.url("/face.png").toString());
    QTRY_VERIFY_WITH_TIMEOUT(shots::near(centre(), Qt::green, 10), testwaits::kHangCapMs);
    // Masked to a circle: the corners outside it are white.
    QVERIFY(shots::near(avatarShown().pixel(0, 0), Qt::white, 10));
    QTRY_COMPARE_WITH_TIMEOUT(managers(), 0, testwaits::kHangCapMs);

    // No address, a failed download and a body that is no picture all keep the avatar.
    const int before = server.requests().size();
    flush(QString());
    // Gives a wrongly started request 100 ms to reach the server before the count is compared.
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), before);
    flush(server.url("/missing.png").toString());
    flush(server.url("/junk.png").toString());
    // Both failing addresses are still requested, adding exactly two requests, but neither
    // replaces the picture.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), before + 2, testwaits::kHangCapMs);
    QTRY_COMPARE_WITH_TIMEOUT(managers(), 0, testwaits::kHangCapMs);
    QVERIFY(shots::near(centre(), Qt::green, 10));

    // Only web addresses are fetched.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Avatar not fetched"));
    flush(QStringLiteral("file:///etc/passwd"));
    QCOMPARE(managers(), 0);

    // A good download after the failures still replaces the avatar.
    flush(server.url("/blue.png").toString());
    QTRY_VERIFY_WITH_TIMEOUT(shots::near(centre(), Qt::blue, 10), testwaits::kHangCapMs);
}

void tst_BasicAssetWgt::destroyedWhileAvatarDownloads()
{
    // The stall route never answers, so the download is still open when the badge is destroyed.
    flush(server.url("/stall.png").toString());
    QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor("/stall.png").size(), 1, testwaits::kHangCapMs);
    badge.reset();
    // The 50 ms wait lets any late network event run against the destroyed badge; the test passes
    // if nothing crashes.
    QTest::qWait(50);
}

void tst_BasicAssetWgt::cardHangsBelowTheBadge()
{
    // The card is centred under the badge and 50 px lower: for a 278 px card under a 235 px badge,
    // (278 - 235) / 2 = 21, so x = 500 - 21 = 479 and y = 40 + 50 = 90.
    QCOMPARE(BasicAssetWgt::popupPosition(QPoint(500, 40), 278, 235), QPoint(479, 90));
    // A card narrower than the badge: the half is truncated toward zero.
    QCOMPARE(BasicAssetWgt::popupPosition(QPoint(500, 40), 230, 235), QPoint(502, 90));

    badge->move(300, 200);
    badge->show();
    QVERIFY(QTest::qWaitForWindowExposed(badge.get(), testwaits::kHangCapMs));
    QVERIFY(!card()->isVisible());
    // A press inside the 235×60 badge opens the card.
    QTest::mousePress(badge.get(), Qt::LeftButton, {}, QPoint(150, 30));
    QVERIFY(card()->isVisible());
    QCOMPARE(card()->width(), 278);
    const QPoint pill = inBadge("wgtVipLevel")->mapToGlobal(QPoint());
    // The offsets 21 and 50 are the same ones popupPosition gives for these widths, applied to the
    // pill's global top-left corner.
    QCOMPARE(card()->pos(), QPoint(pill.x() - 21, pill.y() + 50));
    card()->hide();
}

void tst_BasicAssetWgt::cardPages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query"); // decoded, in order

    // The query column lists the decoded items in order, joined by "|"; the levels and web site
    // rows expect no query at all.
    const QString uid = QString::number(kUserId);
    const QString token = QString::fromStdString(kJumpToken);
    const QString toPage = "uid=%1|sessionToken=%2|page=%3";
    QTest::newRow("top up") << "btnDeposit" << "/member/passport/toPage" << toPage.arg(uid, token, "userPay");
    QTest::newRow("balance tops up too") << "btnBalance" << "/member/passport/toPage" << toPage.arg(uid, token, "userPay");
    QTest::newRow("levels") << "btnVipLevel" << "/index/index/vip" << "";
    QTest::newRow("top-up tickets") << "btnTicket" << "/member/passport/toPage" << toPage.arg(uid, token, "userPayTicket");
    QTest::newRow("render tickets") << "btnRenderTicket" << "/member/passport/toPage"
                                    << toPage.arg(uid, token, "userRenderTicket");
    // The password page puts the token before the uid and adds a fixed redirect path.
    QTest::newRow("password: token first") << "tbtnResetPwd" << "/member/passport/auth"
                                           << QString("token=%1|uid=%2|redirect=/member/acount/resetpwd").arg(token, uid);
    QTest::newRow("web site") << "tbtnOfficalLink" << "/" << "";
}

void tst_BasicAssetWgt::cardPages()
{
    QFETCH(QString, button);
    QFETCH(QString, path);
    QFETCH(QString, query);

    card()->show();
    inCard<QAbstractButton>(button)->click();
    // Every page button hides the card once it has opened its page.
    QVERIFY(!card()->isVisible());
    QCOMPARE(shell.requests.size(), 1);
    QVERIFY(shell.requests.first().startsWith("url "));
    // Drops the four-character "url " prefix that the fake shell puts on each request.
    const QUrl opened(shell.requests.first().mid(4));
    QCOMPARE(opened.scheme(), QStringLiteral("http"));
    QCOMPARE(opened.host(), QStringLiteral("site.test"));
    QCOMPARE(opened.port(), 8080);
    QCOMPARE(opened.path(), path);
    QStringList items;
    // Decoding fully has to give back kJumpToken unchanged, characters such as '&' and '+'
    // included.
    for (const auto& item : QUrlQuery(opened).queryItems(QUrl::FullyDecoded))
        items << item.first + '=' + item.second;
    QCOMPARE(items.join('|'), query);
}

void tst_BasicAssetWgt::cardRefusesOtherSchemes()
{
    // The site address now has a file scheme, so the button must log "Refused to open" and hand
    // nothing to the shell.
    QSettings().setValue(QLatin1String(ServiceUrl::kSiteKey), QStringLiteral("file:///etc"));
    card()->show();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refused to open"));
    inCard<QAbstractButton>("btnDeposit")->click();
    QVERIFY(shell.requests.isEmpty());
}

void tst_BasicAssetWgt::logout()
{
    // The file is removed and the path set again, so the journal holds only this logout's calls.
    QFile::remove(journalPath);
    Session::instance()->journal().setPath(journalPath);
    card()->show();
    inCard<QAbstractButton>("tbtnExitLogin")->click();

    QStringList calls;
    for (const QJsonObject& line : journal())
        calls << line.value("member").toString() + QJsonDocument(line.value("args").toObject()).toJson(QJsonDocument::Compact);
    QCOMPARE(calls, QStringList({"SessionLogout{}", "switchMainWindowUI{\"form\":1}"}));
    QVERIFY(!Session::instance()->isLoggedIn());
    // The card stays until the next click outside it; no page opens.
    QVERIFY(card()->isVisible());
    QVERIFY(shell.requests.isEmpty());
    card()->hide();
}

void tst_BasicAssetWgt::screenshots()
{
    // Level 2 with 3 render and 5 pay tickets and a four-digit balance, so every field on the card
    // has content in the saved images.
    flush(server.url("/face.png").toString(), "1288.50", 2, 3, 5);
    // Waits for the green avatar before saving, so the screenshot does not catch the default
    // picture.
    QTRY_VERIFY_WITH_TIMEOUT(shots::near(avatarShown().pixel(17, 17), Qt::green, 10), testwaits::kHangCapMs);
    badge->show();
    QVERIFY(QTest::qWaitForWindowExposed(badge.get(), testwaits::kHangCapMs));
    QTest::mousePress(badge.get(), Qt::LeftButton, {}, QPoint(150, 30));
    QVERIFY(QTest::qWaitForWindowExposed(card(), testwaits::kHangCapMs));
    qInfo("badge: %s", qPrintable(shots::save(badge.get(), "basicassetwgt")));
    qInfo("card: %s", qPrintable(shots::save(card(), "basicassetexwgt")));
    // The card's white panels on the grey background.
    const QImage image = shots::image(card());
    QVERIFY(shots::count(image, Qt::white) > 50000);
    // (62, 142, 247) is #3e8ef7; more than 2000 pixels within 8 of it must appear on the card.
    QVERIFY(shots::count(image, QColor(62, 142, 247), {}, 8) > 2000);
    card()->hide();
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The 96 DPI setting keeps widget sizes and pixel positions fixed across machines, which the
    // pixel checks rely on.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // The default QSettings that stores the site address is keyed by these organisation and
    // application names.
    QCoreApplication::setOrganizationName(QStringLiteral("Brisol"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    tst_BasicAssetWgt test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_basicassetwgt.moc"
