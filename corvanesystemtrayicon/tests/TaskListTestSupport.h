#pragma once
// What the tests of the pooled task-list pages read off a page: the rows in its scroll area, the
// names they show, the pager's buttons, the search bar, and the e-mail prompt on screen.

#include "EmailInputWgt.h"
#include "FinishTaskWgt.h"
#include "FinishedTestSupport.h"
#include "PageChangeWgt.h"
#include "ScrollAreaWgt.h"
#include "TestWaits.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>
#include <QUrlQuery>
#include <QVector>

namespace tasklist {

inline QList<FinishTaskWgt*> rowsOf(QWidget* page)
{
    QList<FinishTaskWgt*> rows;
    for (QWidget* w : page->findChild<ScrollAreaWgt*>("scrollWidget")->rowWidgets()) {
        if (auto* row = qobject_cast<FinishTaskWgt*>(w))
            rows << row;
    }
    return rows;
}

// Task names of the rows on view, top to bottom.
inline QStringList shownNames(QWidget* page)
{
    QStringList names;
    for (FinishTaskWgt* row : rowsOf(page)) {
        if (!row->isHidden())
            names << row->shownTaskName();
    }
    return names;
}

inline PageChangeWgt* pagerOf(QWidget* page)
{
    return page->findChild<PageChangeWgt*>();
}

// Numbers on the pager's visible page buttons.
inline QStringList pagerButtons(QWidget* page)
{
    QStringList numbers;
    for (int i = 1; i <= 7; ++i) {
        auto* button = pagerOf(page)->findChild<QPushButton*>(QStringLiteral("btn%1").arg(i));
        if (!button->isHidden())
            numbers << button->text();
    }
    return numbers;
}

// prefix00, prefix01, ... count names.
inline QStringList names(const char* prefix, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i, 2, 10, QLatin1Char('0'));
    return out;
}

inline void search(QWidget* page, const QString& keyword, int dateIndex, int type)
{
    page->findChild<QLineEdit*>("txtKeyWord")->setText(keyword);
    page->findChild<QComboBox*>("cbxDate")->setCurrentIndex(dateIndex);
    page->findChild<QComboBox*>("cbxRenderType")->setCurrentIndex(type);
    page->findChild<QToolButton*>("btnSearch")->click();
}

// The order numbers of journal calls.
inline QStringList orders(const QVector<QJsonObject>& calls)
{
    QStringList out;
    for (const QJsonObject& c : calls)
        out << c.value("orderNo").toString();
    return out;
}

inline EmailInputWgt* visiblePrompt()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* prompt = qobject_cast<EmailInputWgt*>(w); prompt && prompt->isVisible())
            return prompt;
    }
    return nullptr;
}

// The result mail service's answers a batch mail is tried against: status, body, success.
inline void addMailReplyRows()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("success");

    QTest::newRow("200 success") << 200 << QByteArray("success") << true;
    QTest::newRow("500 that says success") << 500 << QByteArray("success") << false;
    QTest::newRow("200 refusal") << 200 << QByteArray("{\"code\":1}") << false;
}

// After the address went: one box with the service's verdict, and one request since before
// carrying the checked rows' orders.
inline void checkBatchMail(const TestHttpServer& server, const finished::BoxRecorder& boxes, int before, bool success,
                           const QString& taskMapping)
{
    QVERIFY(boxes.boxes.isEmpty()); // the answer decides
    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, testwaits::kHangCapMs);
    QCOMPARE(boxes.boxes.first().title, QString("批量发送邮箱"));
    QCOMPARE(boxes.boxes.first().text, success ? QString("发送邮箱设置成功") : QString("发送邮箱设置失败"));

    const auto requests = server.requests().mid(before);
    QCOMPARE(requests.size(), 1);
    const QUrlQuery form(QString::fromLatin1(requests.first().body));
    QCOMPARE(form.queryItems(QUrl::FullyDecoded),
             (QList<QPair<QString, QString>>{
                 {"userId", "4711"}, {"taskMapping", taskMapping}, {"email", "a&b@example.com"}, {"sessionKey", "key+1"}}));
}

// Clicks the page's clear button and checks the confirmation and what reached the session.
// Returns whether the list was cleared (the user accepted).
inline bool clickClearList(QWidget* page, const finished::BoxRecorder& boxes, const QString& journal, int mark,
                           bool accept)
{
    page->findChild<QToolButton*>("btnClearList")->click();
    [&] {
        QCOMPARE(boxes.titles(), QStringList({"确定清空吗？"}));
        QCOMPARE(boxes.boxes.first().text, QString("清空列表后，您同样可以登录柯梵后台查看所有历史任务"));
        const auto cleared = finished::calls(journal, "clearFinishedTask", mark);
        QCOMPARE(cleared.size(), accept ? 1 : 0);
        QCOMPARE(page->findChild<QWidget*>("widgetNullTask")->isHidden(), !accept);
        if (accept)
            QCOMPARE(cleared.first().value("orderNo").toString(), QString());
    }();
    return accept;
}

} // namespace tasklist
