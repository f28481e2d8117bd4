// The model conversion page and its form against the account session stand-in: the balance
// gate, the file and version choice, what reaches Session::mxzh, and the main window going on to
// the rendering page once per submission.
#include "ChildLookup.h"
#include "DesktopShell.h"
#include "FileDialogs.h"
#include "MainPageGeometry.h"
#include "MainPageWgt.h"
#include "MessageBoxExCus.h"
#include "ProgramFolder.h"
#include "Session.h"
#include "TestWaits.h"
#include "ToolButton.h"
#include "VerChangeWgt.h"
#include "VersionChangeWidget.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// The title and text the top-up box must carry when the balance is below the gate.
const QString kTopUpTitle = QStringLiteral("充值提示");
const QString kTopUpText = QStringLiteral("您的账户余额不足本次模型转换任务的最低消费值（2元/Gb/次），请充值后再提交任务");

// Replaces the whole session state with a single logged-in account holding the given balance.
void setUser(float balance)
{
    SessionState state;
    SessionAccount account;
    account.account = QStringLiteral("tester");
    account.userId = 5150;
    account.balance = balance;
    state.accounts = {account};
    state.loggedInAccount = account.account;
    Session::instance()->reset(state);
}

// Looks up a descendant by object name, typed as QWidget unless another type is given.
template <typename T = QWidget>
T* child(QWidget* parent, const char* name)
{
    return lookup::child<T>(parent, QLatin1String(name));
}

// Returns the first visible top-level conversion form, or null when none is open.
VerChangeWgt* openForm()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<VerChangeWgt*>(widget); form && form->isVisible())
            return form;
    return nullptr;
}

// Runs action on the conversion form once it is up (inside its modal loop).
void whenFormOpens(std::function<void(VerChangeWgt*)> action)
{
    // Clicking the page's submit button blocks inside the form's modal loop, so the action must
    // come from a 10 ms polling timer that the loop keeps running. If no form appears within
    // kHangCapMs, the timer stops without running the action, and the caller's checks fail. The
    // timer has no parent and deletes itself; the deadline is shared because the lambda is copied.
    auto* poll = new QTimer;
    auto deadline = std::make_shared<QElapsedTimer>();
    deadline->start();
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, action] {
        VerChangeWgt* form = openForm();
        if (!form && deadline->elapsed() < testwaits::kHangCapMs)
            return;
        poll->stop();
        poll->deleteLater();
        if (form)
            action(form);
    });
    poll->start(10);
}

// Title and message of one message box that watchBoxes answered.
struct Box
{
    QString title;
    QString text;
};

} // namespace

class tst_VersionChange final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pageTexts();
    void balanceGate_data();
    void balanceGate();
    void formAsBuilt();
    void submission_data();
    void submission();
    void emptyChoiceShowsTipForOneSecond();
    void chooserAskedAndCancelled();
    void closeKeepsChoice();
    void dragWithAnyButton_data();
    void dragWithAnyButton();
    void mainWindowGoesToRenderingPage();
    void screenshots();

private:
    // Keeps the args of each mxzh journal entry, in the order they were written; a missing journal
    // gives an empty list.
    QVector<QJsonObject> conversions() const
    {
        QVector<QJsonObject> calls;
        QFile f(m_journal);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QJsonObject call = QJsonDocument::fromJson(line).object();
                if (call.value("member").toString() == QLatin1String("mxzh"))
                    calls << call.value("args").toObject();
            }
        return calls;
    }
    // The file chooser answers with the next of these; an empty text is a cancel.
    void answerChooserWith(const QStringList& answers)
    {
        // The list is shared so the copied answerer consumes it. Every request is recorded, and
        // once the answers run out each request gets an empty text, meaning a cancel.
        auto left = std::make_shared<QStringList>(answers);
        FileDialogs::setAnswerer([this, left](const FileDialogs::Request& request) {
            m_requests << request;
            return left->isEmpty() ? QString() : left->takeFirst();
        });
    }
    void watchBoxes()
    {
        // Every box is recorded and then confirmed with its btnSure button.
        MessageBoxExCus::setObserver([this](MessageBoxExCus* box) {
            m_boxes << Box{child<QLabel>(box, "labTitle")->text(), child<QLabel>(box, "labMessage")->text()};
            child<QPushButton>(box, "btnSure")->click();
        });
    }

    // One folder serves the whole test case; each test function gets its own journal inside it.
    QTemporaryDir m_dir;
    QString m_journal;
    QString m_shotDir;
    QVector<Box> m_boxes;
    QVector<FileDialogs::Request> m_requests;
};

void tst_VersionChange::initTestCase()
{
    // Screenshots go to CORVANE_SCREENSHOT_DIR, or to a screenshots folder under the build tree.
    m_shotDir = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR", QStringLiteral(CORVANE_BINARY_DIR "/screenshots"));
    QVERIFY(QDir().mkpath(m_shotDir));
}

void tst_VersionChange::init()
{
    // The journal is named after the current test function and removed first, so earlier runs
    // leave nothing in it.
    m_journal = m_dir.filePath(QStringLiteral("journal-%1.jsonl").arg(QTest::currentTestFunction()));
    QFile::remove(m_journal);
    Session::instance()->journal().setPath(m_journal);
    // A balance of 10 passes the gate of 2, so the form opens unless a test lowers the balance.
    setUser(10);
    m_boxes.clear();
    m_requests.clear();
    watchBoxes();
}

void tst_VersionChange::cleanup()
{
    // Undoes every hook init or a test installed, so the next function starts from defaults.
    FileDialogs::setAnswerer({});
    MessageBoxExCus::setObserver({});
    Session::instance()->journal().setPath(QString());
    ProgramFolder::setPathForTests(QString());
    // Ends the conversion plays the stand-in started.
    setUser(10);
}

void tst_VersionChange::pageTexts()
{
    VersionChangeWidget page;
    QCOMPARE(child<QLabel>(&page, "label")->text(), QStringLiteral("Max模型版本转换"));
    QCOMPARE(child<QLabel>(&page, "label_2")->text(),
             QStringLiteral("1.模型转换计费为2R币/Gb/次。\n\n2.模型大小不足1Gb按1Gb计算。\n\n3.转换后的模型结果会为用户保留3天。\n\n"
                            "4.为保证用户隐私，柯梵将在模型转换完成后，将原模型立即删除。\n\n5.会员可享受不同的折扣 "));
    // Plain text format makes the newlines in the note text show as line breaks.
    QCOMPARE(child<QLabel>(&page, "label_2")->textFormat(), Qt::PlainText);
    QCOMPARE(child<QLabel>(&page, "label_3")->text(), QStringLiteral(" 上传模型"));
    QCOMPARE(child<QPushButton>(&page, "btnCommit")->text(), QStringLiteral("立即提交"));
}

void tst_VersionChange::balanceGate_data()
{
    QTest::addColumn<float>("balance");
    QTest::addColumn<bool>("opens");

    // The gate admits exactly 2.0 and anything above it; 1.99, zero and negative balances get the
    // box instead.
    QTest::newRow("1.99: top-up box") << 1.99f << false;
    QTest::newRow("negative: top-up box") << -5.0f << false;
    QTest::newRow("0: top-up box") << 0.0f << false;
    QTest::newRow("2.0 exactly: form") << 2.0f << true;
    QTest::newRow("100: form") << 100.0f << true;
}

void tst_VersionChange::balanceGate()
{
    QFETCH(float, balance);
    QFETCH(bool, opens);
    setUser(balance);
    VersionChangeWidget page;
    QSignalSpy jumps(&page, &VersionChangeWidget::sglJumpPage);
    bool opened = false;
    // The watcher is installed only when a form is expected; otherwise watchBoxes confirms the
    // top-up box and the click returns.
    if (opens)
        whenFormOpens([&](VerChangeWgt* form) {
            opened = true;
            child<QPushButton>(form, "btnClose")->click();
        });
    // When the form opens, this click returns only after the watcher closes it.
    child<QPushButton>(&page, "btnCommit")->click();

    QCOMPARE(opened, opens);
    QCOMPARE(m_boxes.size(), opens ? 0 : 1);
    if (!opens) {
        QCOMPARE(m_boxes[0].title, kTopUpTitle);
        QCOMPARE(m_boxes[0].text, kTopUpText);
        QVERIFY(!openForm());
    }
    // Neither opening the form nor refusing it jumps pages or starts a conversion.
    QCOMPARE(jumps.count(), 0);
    QVERIFY(conversions().isEmpty());
}

void tst_VersionChange::formAsBuilt()
{
    VerChangeWgt form;
    QCOMPARE(form.windowTitle(), QStringLiteral("模型转换"));
    QCOMPARE(form.size(), QSize(518, 288));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(form.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!child<QLineEdit>(&form, "txtMaxFile")->isEnabled());
    QVERIFY(child<QLabel>(&form, "labTips")->isHidden());
    QCOMPARE(child<QLabel>(&form, "labTips")->text(), QStringLiteral("请选择max文件！"));
    auto* versions = child<QComboBox>(&form, "cbxMaxVersion");
    QStringList texts;
    for (int i = 0; i < versions->count(); ++i)
        texts << versions->itemText(i);
    QStringList expected;
    // Thirteen entries, one per year from 2010 to 2022. Index 0 is 2010, so index 6 is 2016, 8 is
    // 2018, 9 is 2019 and 12 is 2022.
    for (int year = 2010; year <= 2022; ++year)
        expected << QStringLiteral("Max %1").arg(year);
    QCOMPARE(texts, expected);
    QCOMPARE(versions->currentIndex(), 0);
}

void tst_VersionChange::submission_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("version"); // -1: the list untouched
    QTest::addColumn<QString>("year"); // empty: refused with the format box

    // The rows expect the name to end in ".max" in any letter case. ".max.bak", ".3ds" and a path
    // ending in a slash are refused, and an untouched list submits 2010.
    QTest::newRow("upper-case .MAX, Max 2022") << QStringLiteral("/home/u/场景/客厅 夜景.MAX") << 12 << "2022";
    QTest::newRow("untouched list") << QStringLiteral("/srv/scenes/a.max") << -1 << "2010";
    QTest::newRow("mixed case .Max, Max 2016") << QStringLiteral("/srv/b.Max") << 6 << "2016";
    QTest::newRow(".max.bak") << QStringLiteral("/srv/scenes/a.max.bak") << 3 << "";
    QTest::newRow(".3ds") << QStringLiteral("/srv/scenes/a.3ds") << -1 << "";
    QTest::newRow("a folder named .max/") << QStringLiteral("/srv/x.max/") << -1 << "";
}

void tst_VersionChange::submission()
{
    QFETCH(QString, path);
    QFETCH(int, version);
    QFETCH(QString, year);

    answerChooserWith({path});
    VerChangeWgt form;
    QSignalSpy submitted(&form, &VerChangeWgt::sglSubmit);
    form.show();
    auto* versions = child<QComboBox>(&form, "cbxMaxVersion");
    if (version >= 0)
        versions->setCurrentIndex(version);
    child<QPushButton>(&form, "btnSelectModel")->click();
    // The chosen path shows in the disabled field before submission.
    QCOMPARE(child<QLineEdit>(&form, "txtMaxFile")->text(), path);
    child<QPushButton>(&form, "btnSubmit")->click();

    if (year.isEmpty()) {
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].title, QStringLiteral("文件格式错误"));
        QCOMPARE(m_boxes[0].text, QStringLiteral("请选择正确的3dsmax文件"));
        QVERIFY(form.isVisible());
        QCOMPARE(child<QLineEdit>(&form, "txtMaxFile")->text(), path);
        QCOMPARE(submitted.count(), 0);
        QVERIFY(conversions().isEmpty());
        return;
    }
    QVERIFY(m_boxes.isEmpty());
    // A successful submission hides the form and clears the path but keeps the version. qMax maps
    // the untouched -1 row to index 0.
    QVERIFY(!form.isVisible());
    QCOMPARE(submitted.count(), 1);
    // mxzh gets the full chosen path and the bare year text of the selected entry.
    QCOMPARE(conversions(), QVector<QJsonObject>({QJsonObject{{"maxFile", path}, {"maxVersion", year}}}));
    QCOMPARE(child<QLineEdit>(&form, "txtMaxFile")->text(), QString());
    QCOMPARE(versions->currentIndex(), qMax(version, 0));
}

void tst_VersionChange::emptyChoiceShowsTipForOneSecond()
{
    VerChangeWgt form;
    QSignalSpy submitted(&form, &VerChangeWgt::sglSubmit);
    form.show();
    auto* tip = child<QLabel>(&form, "labTips");
    QElapsedTimer clock;
    clock.start();
    child<QPushButton>(&form, "btnSubmit")->click();
    // Submitting with no file shows the tip right away; the tip must then hide again by itself.
    QVERIFY(tip->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!tip->isVisible(), testwaits::kHangCapMs);
    // The tip must stay up for at least the lower bound that testwaits::earliest allows for 1000
    // ms.
    QVERIFY2(clock.elapsed() >= testwaits::earliest(1000), qPrintable(QString::number(clock.elapsed())));
    QVERIFY(form.isVisible());
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(submitted.count(), 0);
    QVERIFY(conversions().isEmpty());
}

void tst_VersionChange::chooserAskedAndCancelled()
{
    // The second answer is a cancel, which must keep the first choice.
    answerChooserWith({QStringLiteral("/srv/first.max"), QString()});
    VerChangeWgt form;
    form.show();
    auto* choose = child<QPushButton>(&form, "btnSelectModel");
    choose->click();
    choose->click();
    QCOMPARE(child<QLineEdit>(&form, "txtMaxFile")->text(), QStringLiteral("/srv/first.max"));
    // Each click asks the chooser once, cancelled or not.
    QCOMPARE(m_requests.size(), 2);
    const FileDialogs::Request& asked = m_requests[0];
    QCOMPARE(asked.kind, FileDialogs::Kind::OpenFileName);
    QCOMPARE(asked.parent, &form);
    QCOMPARE(asked.caption, QStringLiteral("选择Max文件"));
    QCOMPARE(asked.dir, QDir::homePath());
    QCOMPARE(asked.filter, QStringLiteral("Max 文件(*.max)"));
}

void tst_VersionChange::closeKeepsChoice()
{
    answerChooserWith({QStringLiteral("/srv/kept.max")});
    VerChangeWgt form;
    QSignalSpy submitted(&form, &VerChangeWgt::sglSubmit);
    form.show();
    child<QPushButton>(&form, "btnSelectModel")->click();
    // Index 8 is "Max 2018", the text checked after reopening.
    child<QComboBox>(&form, "cbxMaxVersion")->setCurrentIndex(8);
    // Closing only hides the form; the chosen file and version stay for the next show.
    child<QPushButton>(&form, "btnClose")->click();
    QVERIFY(!form.isVisible());

    form.show();
    QCOMPARE(child<QLineEdit>(&form, "txtMaxFile")->text(), QStringLiteral("/srv/kept.max"));
    QCOMPARE(child<QComboBox>(&form, "cbxMaxVersion")->currentText(), QStringLiteral("Max 2018"));
    QCOMPARE(submitted.count(), 0);
    QVERIFY(conversions().isEmpty());
}

void tst_VersionChange::dragWithAnyButton_data()
{
    QTest::addColumn<int>("buttonValue");
    QTest::newRow("left") << int(Qt::LeftButton);
    QTest::newRow("right") << int(Qt::RightButton);
}

void tst_VersionChange::dragWithAnyButton()
{
    QFETCH(int, buttonValue);
    const auto button = Qt::MouseButton(buttonValue);
    VerChangeWgt form;
    form.move(100, 100);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, testwaits::kHangCapMs));
    const QPoint start = form.pos();
    const QPoint grip(200, 150);
    // The local position is worked out from the form's current position. Move events carry
    // NoButton as their button and list held buttons in the buttons argument, as real moves do.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
        QMouseEvent event(type, global - form.pos(), global, type == QEvent::MouseMove ? Qt::NoButton : button,
                          held, Qt::NoModifier);
        QApplication::sendEvent(&form, &event);
    };
    send(QEvent::MouseButtonPress, start + grip, button);
    send(QEvent::MouseMove, start + grip + QPoint(40, 25), button);
    // A press followed by a 40,25 move shifts the form by exactly that amount, for either button.
    QCOMPARE(form.pos(), start + QPoint(40, 25));
    send(QEvent::MouseButtonRelease, start + grip + QPoint(40, 25), Qt::NoButton);
    // After the release a move is only a move.
    send(QEvent::MouseMove, start + grip + QPoint(90, 90), Qt::NoButton);
    QCOMPARE(form.pos(), start + QPoint(40, 25));
}

// The whole road in the main window: conversion page, form, submission, rendering page.
void tst_VersionChange::mainWindowGoesToRenderingPage()
{
    // The main window talks to the desktop shell through this fake; it is unset only after the
    // window is destroyed.
    FakeDesktopShell shell;
    DesktopShell::setCurrent(&shell);
    // The main window's pages keep their files in the program folder: one of the test's own.
    ProgramFolder::setPathForTests(m_dir.filePath("program"));
    QVERIFY(QDir().mkpath(ProgramFolder::path()));
    // Resets the shared main-page geometry so earlier tests do not affect this window.
    mainPageRect = MainPageRect();
    auto window = std::make_unique<MainPageWgt>();
    window->showMainWindow(false);
    auto* conversionPage = child<VersionChangeWidget>(window.get(), "wgtMxzh");
    QSignalSpy jumps(conversionPage, &VersionChangeWidget::sglJumpPage);
    // Pressing the tool button switches the window to the conversion page.
    QTest::mousePress(child<ToolButton>(window.get(), "btnChangeVer"), Qt::LeftButton);
    QVERIFY(conversionPage->isVisible());
    QVERIFY(window->grab().save(m_shotDir + "/mainwindow_conversion_page.png"));
    // The main window's page colour stops at the cards: their texts stand on white.
    auto* note = child(conversionPage, "label_2");
    // The note label's rectangle, mapped into window coordinates.
    const QRect noteArea(note->mapTo(window.get(), QPoint()), note->size());
    // (The notes are short: the right end of their label is empty.)
    QCOMPARE(shots::image(window.get()).pixelColor(noteArea.topRight() + QPoint(-5, 5)), QColor(Qt::white));
    // Visits the toolbox page and returns, so the conversion page is shown again before the form
    // rounds.
    QTest::mousePress(child<ToolButton>(window.get(), "btnToolBox"), Qt::LeftButton);
    QVERIFY(window->grab().save(m_shotDir + "/mainwindow_toolbox_page.png"));
    QTest::mousePress(child<ToolButton>(window.get(), "btnChangeVer"), Qt::LeftButton);

    // Closed without a submission: the conversion page stays.
    whenFormOpens([](VerChangeWgt* form) { child<QPushButton>(form, "btnClose")->click(); });
    child<QPushButton>(conversionPage, "btnCommit")->click();
    QVERIFY(conversionPage->isVisible());
    QCOMPARE(jumps.count(), 0);

    answerChooserWith({QStringLiteral("/srv/scenes/办公室.max")});
    bool renderingShownOnReturn = false;
    // Picks the version by its text, chooses the file, then submits, all inside the form's modal
    // loop.
    whenFormOpens([](VerChangeWgt* form) {
        child<QComboBox>(form, "cbxMaxVersion")->setCurrentText(QStringLiteral("Max 2019"));
        child<QPushButton>(form, "btnSelectModel")->click();
        child<QPushButton>(form, "btnSubmit")->click();
    });
    child<QPushButton>(conversionPage, "btnCommit")->click();
    // Checked as soon as the click returns, which is once the form's loop has ended.
    renderingShownOnReturn = child(window.get(), "wgtRandering")->isVisible();

    QVERIFY(renderingShownOnReturn);
    QVERIFY(!conversionPage->isVisible());
    QCOMPARE(jumps.count(), 1);
    // The navigation selection follows the jump to the rendering page.
    QVERIFY(child<ToolButton>(window.get(), "btnRender")->isSelected());
    QVERIFY(!child<ToolButton>(window.get(), "btnChangeVer")->isSelected());
    QCOMPARE(conversions(),
             QVector<QJsonObject>({QJsonObject{{"maxFile", "/srv/scenes/办公室.max"}, {"maxVersion", "2019"}}}));

    window.reset();
    DesktopShell::setCurrent(nullptr);
}

void tst_VersionChange::screenshots()
{
    answerChooserWith({QStringLiteral("/home/designer/场景/客厅 夜景.max")});
    VersionChangeWidget page;
    // Sized like the page area of the main window, so the shot matches what users see.
    page.resize(1034, 643);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, testwaits::kHangCapMs));
    QVERIFY(page.grab().save(m_shotDir + "/conversion_page.png"));

    VerChangeWgt form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form, testwaits::kHangCapMs));
    child<QPushButton>(&form, "btnSelectModel")->click();
    child<QComboBox>(&form, "cbxMaxVersion")->setCurrentIndex(9);
    // Gives the form time to repaint after the file and version changes.
    QTest::qWait(100);
    // The translucent margin shows the shadow: composed on white as the desktop would.
    QImage shot(form.size(), QImage::Format_ARGB32);
    shot.fill(Qt::white);
    form.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    QVERIFY(shot.save(m_shotDir + "/conversion_form.png"));
    // Only under xcb does a screen grab of the frame plus a 20 px margin show the shadow as the
    // window system composed it.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QRect area = form.frameGeometry().adjusted(-20, -20, 20, 20);
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .save(m_shotDir + "/conversion_form_xcb.png"));
    }
}

QTEST_MAIN(tst_VersionChange)
#include "tst_VersionChange.moc"
