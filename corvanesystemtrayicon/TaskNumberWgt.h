#pragma once

#include <memory>

#include <QWidget>

namespace Ui {
class TaskNumberWgt;
}

// The badge of a navigation button: a green pill with a count, or a small red tag with a short
// text, which wins over the count. With neither it is transparent.
class TaskNumberWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TaskNumberWgt)

public:
    static constexpr int kNoNumber = -1;

    explicit TaskNumberWgt(QWidget* parent = nullptr);
    ~TaskNumberWgt() override;

    // kNoNumber removes the count; 0 is shown like any other count.
    void setNumber(int n);
    // An empty text brings the count back.
    void setLabel(const QString& text, int width);

    // What the badge holds; a tag, when set, is drawn instead of the count.
    int shownNumber() const { return number; }
    QString shownLabel() const { return label; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::TaskNumberWgt> ui;
    int number = kNoNumber;
    QString label;
    int labelWidth = 32;
};
