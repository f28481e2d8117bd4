#pragma once

#include <QDialog>
#include <QPoint>

#include <memory>

namespace Ui { class VerChangeWgt; }

// The model conversion form: one .max scene and the 3ds Max version to convert it to, submitted
// to the account session. Frameless; dragged by any point of it.
class VerChangeWgt final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(VerChangeWgt)

public:
    explicit VerChangeWgt(QWidget* parent = nullptr);
    ~VerChangeWgt() override;

signals:
    // A conversion reached the account session.
    void sglSubmit();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void slotBtnModelCommit();
    void slotBtnSelectModel();
    void slotBtnClose();

private:
    std::unique_ptr<Ui::VerChangeWgt> ui;
    bool dragging = false;
    QPoint dragOffset;
};
