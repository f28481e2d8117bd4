#include "BasicAssetWgt.h"

BasicAssetWgt::BasicAssetWgt(QWidget* parent)
    : QWidget(parent)
{
}
