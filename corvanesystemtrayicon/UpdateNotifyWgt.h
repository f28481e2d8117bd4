#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class UpdateNotifyWgt;
}

// The notice that a new version of the client is ready, with "立即重启" and "稍后重启": a frameless
// 298 x 184 window of its own. Its owner decides when it shows; it only carries out the choice.
class UpdateNotifyWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateNotifyWgt)

public:
    explicit UpdateNotifyWgt(QWidget* parent = nullptr);
    ~UpdateNotifyWgt() override;

    void setUpdateMessage(QString text);

private slots:
    void slotBtnReStart();

private:
    std::unique_ptr<Ui::UpdateNotifyWgt> ui;
};
