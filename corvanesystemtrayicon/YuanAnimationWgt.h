#pragma once

#include "EmailInputWgt.h"
#include "FinishedTaskFilter.h"
#include "taskMessage.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>

namespace Ui {
class YuanAnimationWgt;
}
class FinishedRowPool;

// The list of tasks with a walkthrough result, newest first, ten a page in pooled finished-task
// rows switched to walkthrough mode, with a search by day, keyword and type. The host embeds it,
// hands it the session's task lists and may connect the batch slots to controls of its own.
class YuanAnimationWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(YuanAnimationWgt)

public:
    explicit YuanAnimationWgt(QWidget* parent = nullptr);
    ~YuanAnimationWgt() override;

    // Keeps the tasks that have a walkthrough result, each once, whatever their state. May be
    // called from the thread that delivers the list; the widgets are updated on the GUI thread.
    void setTasks(QVector<taskMessage>& tasks);
    void adjustWidth();

    // The tasks of list with a walkthrough result, each once, newest first.
    static QVector<taskMessage> walkthroughTasks(const QVector<taskMessage>& list);
    // The task's last walkthrough result in key order; nullptr when it has none.
    static const taskResultEntry* walkthroughEntry(const taskMessage& task);

public slots:
    void slotTbtnDownloadSet();
    void slotCbxSelectAll(int checkState);
    void slotTbtnSendEmailSet();
    void slotShowTask(QVector<taskMessage>& vctTaskAsset);

private slots:
    void slotBtnClearList();
    void slotEmailText(QString email);
    void slotCurPage(int curPage);
    void slotBtnSearch();

private:
    void applyTasks(const QVector<taskMessage>& kept);
    void showPage(int first, int last);
    void updateRowVisibility();
    void showNoTasks();
    bool searching() const { return !m_allDates || m_keywordSearch; }
    const QVector<taskMessage>& shownList() const { return searching() ? m_searchResults : m_tasks; }

    std::unique_ptr<Ui::YuanAnimationWgt> ui;
    std::unique_ptr<FinishedRowPool> m_pool;
    QVector<taskMessage> m_tasks;
    QVector<taskMessage> m_searchResults;
    FinishedTaskFilter m_filter;
    int m_dayIndex = 0;
    bool m_allDates = true;
    bool m_keywordSearch = false;
    int m_currentPage = 0;
    EmailInputWgt m_emailInput;
    QStringList m_mailOrders;
};
