#pragma once

#include <memory>

#include <QColor>
#include <QWidget>

namespace Ui {
class StatusFlagWgt;
}

// The head of a finished-task row: its selection box over a diagonal ribbon across the
// top-left corner that carries a short status text.
class StatusFlagWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(StatusFlagWgt)

public:
    explicit StatusFlagWgt(QWidget* parent = nullptr);
    ~StatusFlagWgt() override;

    // Neither repaints: rows set both and the next paint shows them together.
    void setColor(QRgb color);
    void setText(const QString& text);
    QRgb color() const { return flagColor; }
    QString text() const { return flagText; }
    void setChecked(bool checked);
    // A partly checked box counts as checked.
    bool isChecked() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::StatusFlagWgt> ui;
    QString flagText = QStringLiteral("完成");
    QRgb flagColor = 0xFF3E8EF7;
};
