#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class FinishedTaskNotifyWgt;
}

// A painted notice: a low balance (kind 1) or a newly finished task (kind 2).
class FinishedTaskNotifyWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedTaskNotifyWgt)

public:
    enum NoticeKind { NoNotice = 0, LowBalance = 1, TaskFinished = 2 };

    explicit FinishedTaskNotifyWgt(QWidget* parent = nullptr);
    ~FinishedTaskNotifyWgt() override;

    void setNoticeKind(int kind);
    int noticeKind() const { return noticeKind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::FinishedTaskNotifyWgt> ui;
    int noticeKind_ = NoNotice;
};
