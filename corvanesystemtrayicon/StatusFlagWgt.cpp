/*
 * Paints a finished-task row's head: a checkbox from the designer form under a diagonal ribbon.
 * The row sets the ribbon's colour and text, and the header's getters read them back.
 */
#include "StatusFlagWgt.h"
#include "ui_StatusFlagWgt.h"

#include <QPainter>

StatusFlagWgt::StatusFlagWgt(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::StatusFlagWgt>())
{
    ui->setupUi(this);
    // The default text becomes the accessible name before any setText.
    setAccessibleName(flagText);
}

StatusFlagWgt::~StatusFlagWgt() = default;

void StatusFlagWgt::setColor(QRgb color)
{
    flagColor = color;
}

void StatusFlagWgt::setText(const QString& text)
{
    flagText = text;
    // The ribbon's text is painted: assistive tools read it here.
    setAccessibleName(text);
}

void StatusFlagWgt::setChecked(bool checked)
{
    ui->checkBox->setChecked(checked);
}

bool StatusFlagWgt::isChecked() const
{
    return ui->checkBox->checkState() != Qt::Unchecked;
}

void StatusFlagWgt::paintEvent(QPaintEvent*)
{
    const QRect band(0, 0, 82, 18);
    QPainter painter(this);
    painter.save();
    // After moving 18 left and 40 down and turning 45 degrees anticlockwise, the 82 by 18 band
    // runs across the top-left corner, with its ends past the widget's edges.
    painter.translate(-18, 40);
    painter.rotate(-45);
    // The ribbon is always opaque, whatever alpha the caller's colour carries.
    painter.fillRect(band, QColor(qRgb(qRed(flagColor), qGreen(flagColor), qBlue(flagColor))));

    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(12);
    font.setBold(false);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    painter.setFont(font);
    painter.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawText(band, Qt::AlignCenter, flagText);
    // restore undoes the translation and the rotation.
    painter.restore();
}
