#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class EmailInputWgt;
}
class QTimer;

// A small modal prompt for the address that task results are mailed to.
class EmailInputWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(EmailInputWgt)

public:
    explicit EmailInputWgt(QWidget* parent = nullptr);
    ~EmailInputWgt() override;

    void clearEmail();

signals:
    void sglEmailText(QString email);

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void slotBtnCommit();

private:
    std::unique_ptr<Ui::EmailInputWgt> ui;
};
