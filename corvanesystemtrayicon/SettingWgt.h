#pragma once

#include <QWidget>

// The settings page.
class SettingWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingWgt)

public:
    explicit SettingWgt(QWidget* parent = nullptr);
};
