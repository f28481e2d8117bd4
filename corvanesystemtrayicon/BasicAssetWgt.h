#pragma once

#include <QWidget>

// The user's asset badge in the main window's header.
class BasicAssetWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(BasicAssetWgt)

public:
    explicit BasicAssetWgt(QWidget* parent = nullptr);
};
