#pragma once

#include <QWidget>

class QLabel;

// The notice that a new version of the client is ready: a frameless 298 x 184 window.
class UpdateNotifyWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateNotifyWgt)

public:
    explicit UpdateNotifyWgt(QWidget* parent = nullptr);

    void setUpdateMessage(QString text);

private:
    QLabel* labUpMsg = nullptr;
};
