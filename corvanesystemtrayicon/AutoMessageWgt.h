#pragma once

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

namespace Ui {
class AutoMessageWgt;
}

// A message strip that stays on top and closes itself after three seconds.
class AutoMessageWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(AutoMessageWgt)

public:
    explicit AutoMessageWgt(QWidget* parent = nullptr);
    ~AutoMessageWgt() override;

    // Started with the strip; closes it.
    const QTimer& closeTimer() const { return m_closeTimer; }

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::AutoMessageWgt> ui;
    QTimer m_closeTimer;
    static std::atomic_bool shadowCleared;
};
