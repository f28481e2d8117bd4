#include "SettingWgt.h"

SettingWgt::SettingWgt(QWidget* parent)
    : QWidget(parent)
{
}
