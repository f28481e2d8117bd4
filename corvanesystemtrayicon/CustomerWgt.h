#pragma once

#include <QWidget>

#include <atomic>
#include <memory>

namespace Ui {
class CustomerWgt;
}

// The customer-service panel that slides in at the main window's right edge.
class CustomerWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(CustomerWgt)

public:
    explicit CustomerWgt(QWidget* parent = nullptr);
    ~CustomerWgt() override;

    void slideIn();
    // The reverse slide, then hidden; nothing calls it today.
    void slideOut();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private slots:
    void slotTbtnCustomer();
    void slotClose();

private:
    void slide(const QPoint& from, const QPoint& to, bool closeAtEnd);

    std::unique_ptr<Ui::CustomerWgt> ui;
    static std::atomic_bool shadowCleared;
};
