#pragma once

#include "EmailInputWgt.h"
#include "FinishedTaskFilter.h"
#include "taskMessage.h"

#include <QMutex>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>

namespace Ui {
class FinishedWidget;
}
class FinishedRowPool;
class QNetworkReply;

// The main window's page of finished tasks: newest first, ten a page in a pool of ten rows above
// a pager, with a search by day, keyword and type, select all, batch download, batch mail and
// clearing of the list.
class FinishedWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedWidget)

public:
    explicit FinishedWidget(QWidget* parent = nullptr);
    ~FinishedWidget() override;

    // Sorts the caller's list newest first in place and shows it. May be called from the thread
    // that delivers the task list; the widgets are updated on the GUI thread.
    void setFinishedTasks(QVector<taskMessage>& tasks);
    void adjustWidth();

private slots:
    void slotTbtnDownloadSet();
    void slotCbxSelectAll(int checkState);
    void slotBtnClearList();
    void slotTbtnSendEmailSet();
    void slotEmailText(QString email);
    void slotCurPage(int curPage);
    void slotBtnSearch();
    void postRequestFinished(QNetworkReply* reply);

private:
    void initPage();
    void showPage(int first, int last);
    void showNoTasks();
    // Takes the latest list handed over, on the GUI thread.
    void applyIncomingTasks();
    bool filtered() const;
    const QVector<taskMessage>& activeList() const;

    std::unique_ptr<Ui::FinishedWidget> ui;
    QVector<taskMessage> m_allTasks;
    QVector<taskMessage> m_filteredTasks;
    FinishedTaskFilter m_filter;
    int m_dayIndex = 0;
    bool m_allDates = true;
    bool m_keywordActive = false;
    int m_typeIndex = 0;
    QString m_pendingIds;
    EmailInputWgt m_emailInput;
    std::unique_ptr<FinishedRowPool> m_pool;
    int m_curPage = 0;
    QMutex m_listMutex; // guards m_incoming, handed from the delivering thread to the GUI thread
    QVector<taskMessage> m_incoming;
    bool m_hasIncoming = false;
};
