#pragma once

#include <memory>

#include <QWidget>

namespace Ui {
class ToolButton;
}

// One entry of the main window's navigation bar: an icon over a caption with a badge at the
// icon's upper right corner. Hovered or selected it shows the bright icon and a white caption.
class ToolButton final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ToolButton)

public:
    explicit ToolButton(QWidget* parent = nullptr);
    ~ToolButton() override;

    void setText(const QString& text);
    QString text() const { return caption; }
    // Mode 1 narrows the icon for the next setIconPath; set it before that call.
    void setIconMode(int mode) { iconMode = mode; }
    void setIconPath(const QString& path);
    void setSelectedIconPath(const QString& path);
    void setNormalState();
    void setSelectedState();
    bool isSelected() const { return selected; }
    void setTaskNumber(int n);
    // The tag is drawn 32 px wide inside a badge of width x height; an empty text brings the
    // number back.
    void setBadgeText(const QString& text, int width, int height);

signals:
    void btnClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showLook(bool bright);

    std::unique_ptr<Ui::ToolButton> ui;
    QString iconPath;
    QString selectedIconPath;
    bool selected = false;
    QString caption;
    int iconMode = 0;
};
