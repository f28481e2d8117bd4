// The update notice: its frameless form, the message it shows and the two choices, the restart
// asked of the account session stand-in (seen in its journal).
#include "Session.h"
#include "TestWaits.h"
#include "UpdateNotifyWgt.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

class tst_UpdateNotifyWgt final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void form();
    void longMessageWraps();
    void choices_data();
    void choices();
    void screenshot();

private:
    // Reads the whole journal and, for each line holding "member", takes the text between
    // "member":" and the next quote. A line with "member":"restartProcess" yields restartProcess.
    // A missing file gives an empty list, which matches a case that asks for nothing.
    QStringList journalMembers() const
    {
        QFile file(journalPath);
        QStringList members;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (line.contains("\"member\""))
                    members << QString::fromUtf8(line).section("\"member\":\"", 1).section('"', 0, 0);
        return members;
    }

    QString journalPath;
};

void tst_UpdateNotifyWgt::initTestCase()
{
    journalPath = qEnvironmentVariable("CORVANE_TEST_DIR", QDir::tempPath()) + "/journal.jsonl";
}

void tst_UpdateNotifyWgt::form()
{
    UpdateNotifyWgt notice;
    QCOMPARE(notice.size(), QSize(298, 184));
    QVERIFY(notice.isWindow());
    QVERIFY(notice.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!notice.isVisible());
    QCOMPARE(notice.findChild<QLabel*>("label")->text(), QStringLiteral("柯梵更新提示"));
    QCOMPARE(notice.findChild<QLabel*>("labUpMsg")->text(), QStringLiteral(" 更新内容："));
    QCOMPARE(notice.findChild<QPushButton*>("btnReStart")->text(), QStringLiteral("立即重启"));
    QCOMPARE(notice.findChild<QPushButton*>("btnWaitRestart")->text(), QStringLiteral("稍后重启"));

    notice.setUpdateMessage(QStringLiteral("1. 修复上传中断"));
    QCOMPARE(notice.findChild<QLabel*>("labUpMsg")->text(), QStringLiteral("1. 修复上传中断"));
}

void tst_UpdateNotifyWgt::longMessageWraps()
{
    UpdateNotifyWgt notice;
    const QString text = QStringLiteral("本次更新修复了大场景上传时偶尔中断的问题，优化了渲染结果下载的速度，并新增了多个渲染器版本的支持。");
    notice.setUpdateMessage(text);
    notice.show();
    QVERIFY(QTest::qWaitForWindowExposed(&notice, testwaits::kHangCapMs));
    auto* label = notice.findChild<QLabel*>("labUpMsg");
    QVERIFY(label->wordWrap());
    // Held inside the window's width, on more than one line.
    QVERIFY(label->width() <= 298);
    // More than two line heights at the label's own width shows the text wraps onto several lines
    // and is not clipped to one.
    QVERIFY(label->heightForWidth(label->width()) > 2 * label->fontMetrics().height());
    QCOMPARE(notice.size(), QSize(298, 184));
}

void tst_UpdateNotifyWgt::choices_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<QStringList>("asked");
    // Restarting now keeps the notice open and journals one restartProcess call; restarting later
    // hides it and asks nothing.
    QTest::newRow("restart now") << "btnReStart" << true << QStringList{"restartProcess"};
    QTest::newRow("restart later") << "btnWaitRestart" << false << QStringList();
}

void tst_UpdateNotifyWgt::choices()
{
    QFETCH(QString, button);
    QFETCH(bool, staysOpen);
    QFETCH(QStringList, asked);

    // Removing the journal first means only this case's calls are read back.
    QFile::remove(journalPath);
    Session::instance()->journal().setPath(journalPath);
    UpdateNotifyWgt notice;
    notice.show();
    QVERIFY(QTest::qWaitForWindowExposed(&notice, testwaits::kHangCapMs));
    notice.findChild<QPushButton*>(button)->click();
    QCOMPARE(notice.isVisible(), staysOpen);
    QCOMPARE(journalMembers(), asked);
}

void tst_UpdateNotifyWgt::screenshot()
{
    UpdateNotifyWgt notice;
    notice.setUpdateMessage(QStringLiteral(" 更新内容：修复上传中断；新增渲染器版本支持；优化结果下载速度。"));
    notice.show();
    QVERIFY(QTest::qWaitForWindowExposed(&notice, testwaits::kHangCapMs));
    const QImage image = shots::image(&notice);
    // The blue title bar and the two blue buttons on white.
    QVERIFY(shots::count(image, QColor("#3e8ef7"), QRect(0, 0, 298, 40)) > 5000);
    // Pixels of the same blue in the bottom strip, y 140 to 184, where the two buttons sit.
    QVERIFY(shots::count(image, QColor("#3e8ef7"), QRect(0, 140, 298, 44)) > 1500);
    qInfo("update notice: %s", qPrintable(shots::save(&notice, "updatenotifywgt")));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_UpdateNotifyWgt test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatenotifywgt.moc"
