#pragma once

#include <memory>

#include <QButtonGroup>
#include <QMutex>
#include <QVector>
#include <QWidget>

namespace Ui {
class PageChangeWgtClass;
}

class QPushButton;

// The row of page buttons under a task list: previous, up to seven numbered buttons and next.
// With more than seven pages the numbered buttons show a window of page numbers around the
// current page, seven buttons wide for an odd page count and six for an even one.
class PageChangeWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(PageChangeWgt)

public:
    explicit PageChangeWgt(QWidget* parent = nullptr);
    ~PageChangeWgt() override;

    // Takes effect only when count differs from the current one; returns to page 1 silently.
    void setPageCount(int count);
    // With emitSignal, sglCurPage(page) goes out before any button changes.
    void setCurPage(int page, bool emitSignal);
    void resetPages();
    void showPageButtons();

    int currentPage() const;

signals:
    void sglCurPage(int curpage);

private slots:
    void slotCurBtnClicked(int id);
    void slotBtnPre();
    void slotBtnNext();

private:
    void markPage(int page);

    std::unique_ptr<Ui::PageChangeWgtClass> ui;
    // -1: no count set yet, so the first setPageCount always takes effect.
    int pageCount = -1;
    int curPage = 1;
    int evenCount = 0;
    QVector<QPushButton*> pageButtons;
    QButtonGroup buttonGroup;
    // Guards curPage. It is never held while sglCurPage is emitted, so a receiver may change
    // this pager from its slot.
    mutable QMutex pageLock;
    // Bumped by every page selection: an emission that returns to find it changed knows the
    // receiver selected another page (or count) meanwhile, and leaves the buttons to that call.
    quint64 selectionSerial = 0;
};
