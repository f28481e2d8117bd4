#pragma once

#include <memory>

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QVector>
#include <QWidget>

namespace Ui {
class ScrollAreaWgt;
}

class QWheelEvent;

// The scrolling container of the task pages: rows are stacked newest first in a tall content
// widget that moves inside a clipping background, driven by a thin 0..100 scroll bar and the
// wheel. One scroll-bar unit is a hundredth of the height taken by the rows shown.
class ScrollAreaWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ScrollAreaWgt)

public:
    explicit ScrollAreaWgt(QWidget* parent = nullptr);
    ~ScrollAreaWgt() override;

    // Puts row at the top and shows it (a row never hidden shows along with the area). A row
    // already held is moved to the top, not listed twice.
    void addWidget(QWidget* row);
    // Takes row out of the list and the layout and hides it; it stays a child of the content
    // widget until its owner deletes it. Returns false for a row this area does not hold.
    bool removeWidget(QWidget* row);
    // Moves a held row to index among the rows, 0 being the top; returns false for a row not held.
    bool moveWidget(QWidget* row, int index);
    // The rows held, top to bottom. Rows deleted by their owners are gone from it.
    QList<QWidget*> rowWidgets() const;
    // The widget the rows live in. A row built as its child is spared the restyling of its whole
    // tree that moving it in from outside costs.
    QWidget* rowParent() const;

    // The content takes width - 32 px, or the room beside the scroll bar when that is less.
    void resizeContent(int width);
    // Called after the last page was shown with that many rows: pulls the offset back within it.
    void clampToRows(int rows);
    void moveContent(int value);

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void slotChangeVal(int value);
    void slotGetWidth();

private:
    int currentStep();
    void fitContent();
    int endOffset();
    void keepWithinEnd();

    std::unique_ptr<Ui::ScrollAreaWgt> ui;
    int scrollOffset = 0;
    // QPointer: a page may delete a row it placed here, and the list must not outlive it.
    QVector<QPointer<QWidget>> rows;
    mutable QMutex rowsLock;
    int totalHeight = 0;
    int scrollStep = 0;
    int contentWidth = -1; // asked by resizeContent; -1 until then
    bool endCheckPending = false;
};
