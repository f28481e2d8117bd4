/*
 * Builds the placeholder page from its form; it adds no behaviour.
 */
#include "modelUpdateWgt.h"
#include "ui_modelUpdateWgt.h"

modelUpdateWgt::modelUpdateWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::modelUpdateWgt>())
{
    ui->setupUi(this);
}

modelUpdateWgt::~modelUpdateWgt() = default;
