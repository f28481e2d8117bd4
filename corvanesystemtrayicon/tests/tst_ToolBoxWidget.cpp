// The tool box page in its own program folder, against the account session stand-in: the six
// tools and their panels with the shipped previews, who may turn the switch, what toolbox.ini
// says and what the plug-in server's command 3 answers right after a click.
#include "PluginAnswers.h"
#include "ProgramFolder.h"
#include "Session.h"
#include "TestWaits.h"
#include "ToolBoxSettings.h"
#include "ToolBoxWidget.h"
#include "ToolDescribeWidget.h"
#include "WidgetShots.h"
#include "tovalink.h"
#include "tovalinkframe.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

const QColor kBlue(0x3E, 0x8E, 0xF7);
const QColor kGrey(0xBC, 0xBF, 0xC3);
// Entries follow the button order, so toolButton_n carries kToolNames[n - 1]; for example,
// toolButton_4 must read "模型复制粘贴".
const QStringList kToolNames = {"通道渲染", "材质转换", "一键塌陷", "模型复制粘贴", "LUT文件", "一键ACEScg"};

// Builds a session with exactly one account and marks it as logged in, then installs it through
// Session::instance(). Tests call this before building a page; eligibilityLostWhileOn also calls
// it on a live page to check that the page follows the change.
void setUser(float balance, int vipLevel)
{
    SessionState state;
    SessionAccount account;
    account.account = QStringLiteral("tester");
    account.userId = 5150;
    account.balance = balance;
    account.vipLevel = vipLevel;
    state.accounts = {account};
    state.loggedInAccount = account.account;
    Session::instance()->setState(state);
}

// An unreadable or absent file yields "<missing>" rather than empty bytes, so comparing against
// expected file contents fails with a visible value instead of matching an empty expectation.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncate replaces any earlier contents entirely, so the file holds exactly the given bytes and
// nothing left over from a previous write.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Rendering every icon at 30x30 in ARGB32 lets QImage equality compare a button's icon with a
// resource picture pixel by pixel, in the same size and format.
QImage iconOf(const QIcon& icon)
{
    return icon.pixmap(30, 30).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage iconOf(QToolButton* button)
{
    return iconOf(button->icon());
}

QImage pictureOf(const QString& resource)
{
    return iconOf(QIcon(resource));
}

// Samples every second pixel in both directions, a quarter of the area; a 580x395 label gives
// 290x198 samples. A flat, empty area yields exactly one colour.
int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

// An installed client's program folder: the previews come from the build's program folder, so
// the page shows what the build delivers.
class ProgramDir final
{
public:
    // Creates the toolbox folder and links its res entry to the build's previews, then points
    // ProgramFolder at the temporary folder. The destructor clears that override, so each test's
    // local ProgramDir scopes it to the test.
    ProgramDir()
    {
        QDir().mkpath(m_dir.filePath("toolbox"));
        QFile::link(QStringLiteral(CORVANE_PROGRAM_DIR "/toolbox/res"), m_dir.filePath("toolbox/res"));
        ProgramFolder::setPathForTests(m_dir.path());
    }
    ~ProgramDir() { ProgramFolder::setPathForTests(QString()); }
    QString path() const { return m_dir.path(); }
    // The ini path is taken from ToolBoxSettings itself, so the tests never hard-code the file's
    // name or location.
    QString ini() const { return ToolBoxSettings(path()).path(); }

private:
    QTemporaryDir m_dir;
};

// The state a user sees, read after the page has painted.
struct Look
{
    // Whether btnOpen accepts clicks.
    bool enabled;
    QString text;
    // True when btnOpen's style sheet contains #DDE3EA, the colour the disabled button is styled
    // with.
    bool disabledLook;
    // Number of kBlue pixels counted in the painted wgtStatus area; tests expect 0 when the switch
    // reads off or the user is not eligible, and more than 3000 when it is on.
    int ribbonPixels;
};

} // namespace

class tst_ToolBoxWidget final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void construction();
    void toolButtons_data();
    void toolButtons();
    void fileAtConstruction_data();
    void fileAtConstruction();
    void states_data();
    void states();
    void switchReadings_data();
    void switchReadings();
    void clicksAndCommand3();
    void clickKeepsOtherKeys();
    void ineligibleClickChangesNothing();
    void eligibilityLostWhileOn();
    void panelStarsAppend();
    void panelInitialAndText();
    void panelPreviews_data();
    void panelPreviews();
    void screenshots();

private:
    static Look lookOf(ToolBoxWidget& page)
    {
        // Grabbing wgtStatus paints the page first, so the button fields read afterwards reflect
        // the state the page applies while painting.
        const QImage status = shots::image(page.findChild<QWidget*>("wgtStatus"));
        auto* button = page.findChild<QPushButton*>("btnOpen");
        return {button->isEnabled(), button->text(), button->styleSheet().contains("#DDE3EA"),
                shots::count(status, kBlue, {}, 8)};
    }
    // Command 3 of the plug-in server, asked over a socket while the event loop runs.
    static QJsonObject command3(quint16 port)
    {
        QTcpSocket socket;
        // The server runs in this same process, so its reply can only arrive while qWaitFor below
        // spins the event loop.
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(TovalinkFrame::encode(QJsonObject{{"cmd", 3}}));
        QByteArray buffer;
        QByteArray payload;
        const bool complete = QTest::qWaitFor(
            [&] {
                buffer += socket.readAll();
                // The offset restarts at 0 on every poll, so the whole accumulated buffer is
                // parsed again from its start until one complete frame is present.
                int offset = 0;
                return TovalinkFrame::next(buffer, offset, payload) == TovalinkFrame::Status::Complete;
            }, testwaits::kHangCapMs);
        // A missing reply becomes an error object rather than an empty one, so the QCOMPARE in the
        // caller shows "no reply" in its failure output.
        return complete ? QJsonDocument::fromJson(payload).object() : QJsonObject{{"error", "no reply"}};
    }

    QString m_shotDir;
};

void tst_ToolBoxWidget::initTestCase()
{
    // CORVANE_SCREENSHOT_DIR overrides the output folder; otherwise shots go under the build's
    // binary folder.
    m_shotDir = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR", QStringLiteral(CORVANE_BINARY_DIR "/screenshots"));
    QVERIFY(QDir().mkpath(m_shotDir));
    // Checking the six previews once, up front, makes a build that failed to copy them fail here
    // with a clear message, rather than later inside the panel checks.
    for (int n = 1; n <= 6; ++n)
        QVERIFY2(QFile::exists(QStringLiteral(CORVANE_PROGRAM_DIR "/toolbox/res/%1.gif").arg(n)),
                 "the build copies the previews into the program folder");
}

void tst_ToolBoxWidget::cleanup()
{
    // Runs after every test function; only clicksAndCommand3 starts the singleton server, and
    // stopping it here means no listener survives into the next test.
    Tovalink::instance()->stop();
}

void tst_ToolBoxWidget::construction()
{
    // Balance 10 at level 0 is not eligible in the states rows; construction is checked regardless
    // of eligibility.
    setUser(10, 0);
    ProgramDir dir;
    ToolBoxWidget page;

    QCOMPARE(page.findChild<QStackedWidget*>("stackedWidget")->currentIndex(), 0);
    const QImage selected = pictureOf(":/res/tool_select.png");
    const QImage normal = pictureOf(":/res/tool_nomal.png");
    for (int n = 1; n <= 6; ++n) {
        auto* button = page.findChild<QToolButton*>(QStringLiteral("toolButton_%1").arg(n));
        QCOMPARE(button->text(), kToolNames[n - 1]);
        QCOMPARE(button->palette().color(QPalette::ButtonText), n == 1 ? kBlue : kGrey);
        QCOMPARE(iconOf(button), n == 1 ? selected : normal);

        auto* panel = page.findChild<ToolDescribeWidget*>(QStringLiteral("page_%1").arg(n));
        QCOMPARE(panel->findChild<QLabel*>("labLevel")->text(), QStringLiteral("推荐指数10"));
        QCOMPARE(panel->findChild<QLayout*>("layoutStar")->count(), 5);
        QMovie* movie = panel->findChild<QLabel*>("labMv")->movie();
        QVERIFY(movie && movie->isValid());
        // The path lies inside the temporary program folder, reached through the link, which shows
        // that the page resolves previews through ProgramFolder rather than the build folder.
        QCOMPARE(movie->fileName(), dir.path() + QStringLiteral("/toolbox/res/%1.gif").arg(n));
        QVERIFY2(movie->frameCount() > 1, "an animation, not a still");
        QCOMPARE(movie->state(), QMovie::Running);
    }
    const QString first = page.findChild<ToolDescribeWidget*>("page_1")->findChild<QLabel*>("labFunc")->text();
    QVERIFY(first.contains("使用该功能，您可在本地一键渲染AO和色彩通道"));
    QVERIFY(page.findChild<ToolDescribeWidget*>("page_6")->findChild<QLabel*>("labFunc")->text().contains(
        "（具体设置方式：F10->vray->打开vfb窗口->色彩纠正->OCIO，指定本地OCIO文件）"));
    // Before the first repaint: the form's look.
    auto* button = page.findChild<QPushButton*>("btnOpen");
    // With this user the painted page would show a disabled button, so an enabled button here
    // shows that construction alone does not apply eligibility.
    QCOMPARE(button->text(), QStringLiteral("开启工具箱"));
    QVERIFY(button->isEnabled());
}

void tst_ToolBoxWidget::toolButtons_data()
{
    QTest::addColumn<int>("tool");
    // Each row first clicks tool 3 and then its own tool, so the earlier selection must be
    // cleared. The row for tool 1 checks a return to the initial selection.
    for (int n : {2, 6, 1, 4})
        QTest::addRow("%d", n) << n;
}

void tst_ToolBoxWidget::toolButtons()
{
    QFETCH(int, tool);
    setUser(10, 0);
    ProgramDir dir;
    ToolBoxWidget page;
    page.findChild<QToolButton*>("toolButton_3")->click();
    page.findChild<QToolButton*>(QStringLiteral("toolButton_%1").arg(tool))->click();

    auto* stack = page.findChild<QStackedWidget*>("stackedWidget");
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("page_%1").arg(tool));
    const QImage selected = pictureOf(":/res/tool_select.png");
    for (int n = 1; n <= 6; ++n) {
        auto* button = page.findChild<QToolButton*>(QStringLiteral("toolButton_%1").arg(n));
        QCOMPARE(button->palette().color(QPalette::ButtonText), n == tool ? kBlue : kGrey);
        QCOMPARE(iconOf(button) == selected, n == tool);
    }
}

void tst_ToolBoxWidget::fileAtConstruction_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QByteArray>("after");

    // Construction creates a missing file with the switch off, but leaves an existing file byte
    // for byte as it was, even one that lacks the key.
    QTest::newRow("missing: created off") << QByteArray() << QByteArray("[Manual]\nAlreadyOpen=false\n");
    QTest::newRow("without the key: left alone") << QByteArray("[Other]\nx=1\n") << QByteArray("[Other]\nx=1\n");
    QTest::newRow("on: left alone") << QByteArray("[Manual]\nAlreadyOpen=true\n")
                                    << QByteArray("[Manual]\nAlreadyOpen=true\n");
}

void tst_ToolBoxWidget::fileAtConstruction()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    setUser(10, 0);
    ProgramDir dir;
    // A null QByteArray means "write no file"; this is distinct from an empty but non-null value.
    if (!before.isNull())
        write(dir.ini(), before);
    ToolBoxWidget page;
    QCOMPARE(readAll(dir.ini()), after);
}

void tst_ToolBoxWidget::states_data()
{
    QTest::addColumn<float>("balance");
    QTest::addColumn<int>("vipLevel");
    QTest::addColumn<bool>("fileOn");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ribbon");

    const QString open = QStringLiteral("开启工具箱");
    const QString stop = QStringLiteral("停止使用");
    // Per these rows, a balance of exactly 50 is not enough while 50.01 is, and level 2 or 5
    // qualifies at balance 0 while level 1 does not. Not being eligible overrides a switch that
    // reads on.
    QTest::newRow("balance 50 exactly, level 1: not eligible") << 50.0f << 1 << true << false << open << false;
    QTest::newRow("balance 50, level 0, off: not eligible") << 50.0f << 0 << false << false << open << false;
    QTest::newRow("negative balance, level 1: not eligible") << -3.0f << 1 << true << false << open << false;
    QTest::newRow("balance 50.01, off") << 50.01f << 0 << false << true << open << false;
    QTest::newRow("balance 50.01, on") << 50.01f << 0 << true << true << stop << true;
    QTest::newRow("balance 0, level 2, on") << 0.0f << 2 << true << true << stop << true;
    QTest::newRow("balance 0, level 5, off") << 0.0f << 5 << false << true << open << false;
}

void tst_ToolBoxWidget::states()
{
    QFETCH(float, balance);
    QFETCH(int, vipLevel);
    QFETCH(bool, fileOn);
    QFETCH(bool, enabled);
    QFETCH(QString, text);
    QFETCH(bool, ribbon);

    setUser(balance, vipLevel);
    ProgramDir dir;
    // The file is written through ToolBoxSettings and captured before the page exists, so the
    // final compare proves that construction and painting leave it untouched.
    QVERIFY(ToolBoxSettings(dir.path()).setAlreadyOpen(fileOn));
    const QByteArray before = readAll(dir.ini());
    ToolBoxWidget page;
    const Look look = lookOf(page);
    QCOMPARE(look.enabled, enabled);
    QCOMPARE(look.disabledLook, !enabled);
    QCOMPARE(look.text, text);
    if (ribbon)
        QVERIFY2(look.ribbonPixels > 3000, qPrintable(QString::number(look.ribbonPixels)));
    else
        QCOMPARE(look.ribbonPixels, 0);
    QCOMPARE(readAll(dir.ini()), before);
}

void tst_ToolBoxWidget::switchReadings_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("on");

    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("yes") << QByteArray("yes") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("FaLsE") << QByteArray("FaLsE") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    // An empty value and a missing key both read off, while "yes" and "1" read on, in the page and
    // in PluginAnswers alike.
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("no key") << QByteArray() << false;
}

// The page and the plug-in server's answer read the file alike.
void tst_ToolBoxWidget::switchReadings()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, on);
    // Balance 80 is eligible, so only the value written to the file decides the expected state.
    setUser(80, 0);
    ProgramDir dir;
    // A null value writes the [Manual] section with no AlreadyOpen key at all.
    write(dir.ini(), value.isNull() ? QByteArray("[Manual]\n") : "[Manual]\nAlreadyOpen=" + value + "\n");
    ToolBoxWidget page;
    QCOMPARE(lookOf(page).text, on ? QStringLiteral("停止使用") : QStringLiteral("开启工具箱"));
    QString reason;
    QCOMPARE(PluginAnswers(*Session::instance(), dir.path()).queryUserLevel(reason), on);
}

void tst_ToolBoxWidget::clicksAndCommand3()
{
    setUser(0, 2);
    ProgramDir dir;
    Tovalink* server = Tovalink::instance();
    const auto answers = std::make_shared<PluginAnswers>(*Session::instance(), dir.path());
    // The lambda holds a shared_ptr, so the PluginAnswers object stays alive for as long as the
    // server keeps the callback.
    server->setQueryUserLevelCallback([answers](QString& reason) { return answers->queryUserLevel(reason); });
    server->start();
    // A non-zero port shows that start() actually bound a listening socket.
    QVERIFY(server->serverPort() != 0);

    ToolBoxWidget page;
    page.show();
    // The page is shown and exposed so that mouseClick travels through real widget events rather
    // than a direct call.
    QVERIFY(QTest::qWaitForWindowExposed(&page, testwaits::kHangCapMs));
    const QJsonObject off{{"ok", true}, {"show", false}, {"reason", "手动在客户端关闭"}};
    const QJsonObject on{{"ok", true}, {"show", true}, {"reason", "会员等级: 2"}};
    // No ini existed before construction, so the page created it with the switch off, and command
    // 3 already answers show false with the manual-close reason.
    QCOMPARE(command3(server->serverPort()), off);

    auto* button = page.findChild<QPushButton*>("btnOpen");
    QTest::mouseClick(button, Qt::LeftButton);
    // Command 3 asked straight after the click sees the new value, so PluginAnswers reads the file
    // on each query rather than a remembered value.
    QCOMPARE(ToolBoxSettings(dir.path()).alreadyOpen(), true);
    QCOMPARE(command3(server->serverPort()), on);
    QCOMPARE(lookOf(page).text, QStringLiteral("停止使用"));
    QVERIFY(lookOf(page).ribbonPixels > 3000);

    QTest::mouseClick(button, Qt::LeftButton);
    // The second click rewrites the file to exactly its off form.
    QCOMPARE(readAll(dir.ini()), QByteArray("[Manual]\nAlreadyOpen=false\n"));
    QCOMPARE(command3(server->serverPort()), off);
    const Look after = lookOf(page);
    QCOMPARE(after.text, QStringLiteral("开启工具箱"));
    QCOMPARE(after.ribbonPixels, 0);
}

// A file without the switch reads off until the first click, which adds the switch and
// leaves the rest of the file alone.
void tst_ToolBoxWidget::clickKeepsOtherKeys()
{
    setUser(75, 0);
    ProgramDir dir;
    write(dir.ini(), "[Other]\nx=1\n");
    ToolBoxWidget page;
    QCOMPARE(lookOf(page).text, QStringLiteral("开启工具箱"));
    page.findChild<QPushButton*>("btnOpen")->click();
    // The click writes [Manual] first and keeps [Other] after a blank line, with its key
    // unchanged.
    QCOMPARE(readAll(dir.ini()), QByteArray("[Manual]\nAlreadyOpen=true\n\n[Other]\nx=1\n"));
    QCOMPARE(lookOf(page).text, QStringLiteral("停止使用"));
}

void tst_ToolBoxWidget::ineligibleClickChangesNothing()
{
    // Balance 50 at level 1 is not eligible, even though the file says on.
    setUser(50, 1);
    ProgramDir dir;
    write(dir.ini(), "[Manual]\nAlreadyOpen=true\n");
    ToolBoxWidget page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, testwaits::kHangCapMs));
    auto* button = page.findChild<QPushButton*>("btnOpen");
    // The button is disabled only once the page has painted, hence the retrying wait.
    QTRY_VERIFY_WITH_TIMEOUT(!button->isEnabled(), testwaits::kHangCapMs);
    QTest::mouseClick(button, Qt::LeftButton);
    // Even a click that reaches the slot does nothing.
    QVERIFY(QMetaObject::invokeMethod(&page, "slotBtnUse"));
    QCOMPARE(readAll(dir.ini()), QByteArray("[Manual]\nAlreadyOpen=true\n"));
    // The file still says on, yet the ineligible page shows the open text.
    QCOMPARE(button->text(), QStringLiteral("开启工具箱"));
}

void tst_ToolBoxWidget::eligibilityLostWhileOn()
{
    setUser(120, 0);
    ProgramDir dir;
    write(dir.ini(), "[Manual]\nAlreadyOpen=true\n");
    ToolBoxWidget page;
    QCOMPARE(lookOf(page).text, QStringLiteral("停止使用"));

    // Balance 20 at level 1 is ineligible; the page follows the change while the file stays on.
    setUser(20, 1);
    const Look look = lookOf(page);
    QVERIFY(!look.enabled);
    QVERIFY(look.disabledLook);
    QCOMPARE(look.text, QStringLiteral("开启工具箱"));
    QCOMPARE(look.ribbonPixels, 0);
    QCOMPARE(readAll(dir.ini()), QByteArray("[Manual]\nAlreadyOpen=true\n"));

    // Back above the threshold, the file's word holds again.
    setUser(51, 0);
    QCOMPARE(lookOf(page).text, QStringLiteral("停止使用"));
    QVERIFY(!lookOf(page).disabledLook);
}

void tst_ToolBoxWidget::panelStarsAppend()
{
    // A fresh panel before any calls; the checks below drive its star count.
    ToolDescribeWidget panel;
    auto* stars = panel.findChild<QLayout*>("layoutStar");
    auto* level = panel.findChild<QLabel*>("labLevel");
    panel.setStarCount(0);
    QCOMPARE(stars->count(), 0);
    QCOMPARE(level->text(), QStringLiteral("推荐指数0"));
    panel.setStarCount(5);
    panel.setStarCount(3);
    // Stars accumulate: 5 and then 3 leave 8 items, while the label shows twice the last count, 3
    // * 2 = 6; in the same way 0 gives "推荐指数0".
    QCOMPARE(stars->count(), 8);
    QCOMPARE(level->text(), QStringLiteral("推荐指数6"));
    panel.setStarCount(-2);
    // A negative count adds no stars.
    QCOMPARE(stars->count(), 8);
    auto* star = qobject_cast<QLabel*>(stars->itemAt(0)->widget());
    QCOMPARE(star->size(), QSize(12, 12));
    QVERIFY(star->hasScaledContents());
    // The 24x22 star picture is scaled down into a 12x12 label.
    QCOMPARE(star->pixmap(Qt::ReturnByValue).size(), QSize(24, 22));
}

void tst_ToolBoxWidget::panelInitialAndText()
{
    ToolDescribeWidget panel;
    // These are the panel's texts and preview size before any setter runs.
    QCOMPARE(panel.findChild<QLabel*>("label_2")->text(), QStringLiteral("功能介绍"));
    QCOMPARE(panel.findChild<QLabel*>("labLevel")->text(), QStringLiteral("推荐指数"));
    auto* description = panel.findChild<QLabel*>("labFunc");
    QCOMPARE(description->text(), QStringLiteral("this is des"));
    auto* preview = panel.findChild<QLabel*>("labMv");
    QVERIFY(!preview->movie());
    QCOMPARE(preview->size(), QSize(580, 395));

    const QString text = QStringLiteral("第一行\n第二行  两个空格 <b>粗</b>");
    panel.setDescription(text);
    // The text goes into the paragraph exactly as given, newline and <b> tag included, with
    // pre-wrap keeping runs of spaces.
    QCOMPARE(description->text(),
             "<p style='line-height:28px; width:100%; white-space: pre-wrap;'>" + text + "</p>");
    QVERIFY(description->wordWrap());
}

void tst_ToolBoxWidget::panelPreviews_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<bool>("shown");

    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("not a picture") << QByteArray("GIF89a but nothing after") << false;
    // The shipped 3.gif is read while the data rows are built; if it were absent, the row would
    // carry "<missing>" bytes.
    QTest::newRow("a shipped preview") << readAll(CORVANE_PROGRAM_DIR "/toolbox/res/3.gif") << true;
}

void tst_ToolBoxWidget::panelPreviews()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, shown);
    QTemporaryDir dir;
    const QString path = dir.filePath("preview.gif");
    if (!content.isNull())
        write(path, content);

    ToolDescribeWidget panel;
    auto* preview = panel.findChild<QLabel*>("labMv");
    // A valid preview is loaded first, so the test can watch it being replaced.
    panel.setMoviePath(QStringLiteral(CORVANE_PROGRAM_DIR "/toolbox/res/1.gif"));
    QPointer<QMovie> first = preview->movie();
    QVERIFY(first);
    panel.setMoviePath(path);
    // QPointer turns null once the earlier QMovie is deleted.
    QVERIFY2(!first, "the movie shown before is deleted");
    QVERIFY(preview->movie());
    // Even a missing or broken file leaves a QMovie set on the label; it is simply invalid and has
    // no current pixmap.
    QCOMPARE(preview->movie()->isValid(), shown);
    QCOMPARE(preview->movie()->currentPixmap().isNull(), !shown);
    // An empty preview area is one flat colour.
    QCOMPARE(colourCount(shots::image(preview)) > 1, shown);
}

void tst_ToolBoxWidget::screenshots()
{
    // One program folder serves all three shots; each iteration rewrites the switch before
    // building its page.
    ProgramDir dir;
    struct Shot
    {
        const char* name;
        float balance;
        int vipLevel;
        bool on;
    };
    // The third shot pairs a switch that reads on with an ineligible user (50 at level 1).
    for (const Shot& shot : {Shot{"toolbox_switch_on", 120, 0, true}, Shot{"toolbox_switch_off", 0, 3, false},
                             Shot{"toolbox_not_eligible", 50, 1, true}}) {
        setUser(shot.balance, shot.vipLevel);
        QVERIFY(ToolBoxSettings(dir.path()).setAlreadyOpen(shot.on));
        ToolBoxWidget page;
        // A fixed window size keeps screenshots from different runs comparable.
        page.resize(1110, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, testwaits::kHangCapMs));
        page.findChild<QToolButton*>("toolButton_2")->click();
        // Gives the event loop 300 ms after selecting tool 2, before the page is grabbed.
        QTest::qWait(300);
        const QString path = m_shotDir + "/" + shot.name;
        QVERIFY(page.grab().save(path + ".png"));
        // On xcb the window is also grabbed from the screen, recording what the window system
        // shows alongside the widget's own render.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QVERIFY(QGuiApplication::primaryScreen()->grabWindow(page.winId()).save(path + "_xcb.png"));
        // The dashed line behind the tool icons, in its grey.
        const QImage strip = shots::image(page.findChild<QWidget*>("wgtIdxButton"));
        // #DDE3EA, the same colour used for the disabled button style, must cover more than 100
        // sampled pixels of the strip.
        QVERIFY(shots::count(strip, QColor(0xDD, 0xE3, 0xEA), {}, 10) > 100);
    }
}

QTEST_MAIN(tst_ToolBoxWidget)
#include "tst_ToolBoxWidget.moc"
