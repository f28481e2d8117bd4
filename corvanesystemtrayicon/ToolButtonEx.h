#pragma once

#include <QColor>
#include <QToolButton>

#include <memory>

namespace Ui {
class ToolButtonEx;
}
class CustomMenuWgt;
class QPropertyAnimation;

// The look given to an action button in one call.
struct ButtonStyle
{
    QString text;
    QColor color;
    QString iconPath;
    QString hoverIconPath;   // empty for none
    int fontSize = 12;
    QRgb backColor = 0xffffff;
    int paddingLeft = 10;
};

// The coloured action button of the task lists: border and text in its colour, filled with it while
// hovered, and optionally a pop-up of task actions whose choices it repeats as its own signals.
class ToolButtonEx final : public QToolButton
{
    Q_OBJECT
    Q_DISABLE_COPY(ToolButtonEx)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    explicit ToolButtonEx(QWidget* parent = nullptr);
    ~ToolButtonEx() override;

    QColor color() const { return currentColor_; }
    // Each frame of the colour animation: the sheet is rebuilt with this fill.
    void setColor(const QColor& color);

    void setTextAndIcon(ButtonStyle style);
    void setButtonText(const QString& text);
    void setIconPath(const QString& path);
    void setHoverIconPath(const QString& path);
    void setFontSize(int px);
    void setPaddingLeft(int px);
    void setBackColor(const QColor& color);
    void buildStyleSheet(const QColor& color);

    void setMenuType(int kind) { menuKind_ = kind; }
    void setMenuEnabled(bool enabled) { menuEnabled_ = enabled; }

    bool isHovered() const { return hovered_; }
    // The pop-up of task actions, built on first use.
    CustomMenuWgt* popup();

    // The pop-up's mode and horizontal offset for a menu kind; false for a kind outside 0 to 4.
    static bool popupPlacement(int kind, int& mode, int& dx);

signals:
    void sglBtnOpenDir();
    void sglBtnSendEmail();
    void sglBtnBrowser();
    void sglBtnSourceFile();
    void sglBtnCancelTask();
    void sglBtnCancelZipTask();
    void sglBtnDeleteTask();
    void sglRecoveryTask();
    void sglJumpToAnimation();

public slots:
    void slotReturnBack();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateTo(const QColor& end);

    std::unique_ptr<Ui::ToolButtonEx> ui;
    QColor currentColor_;
    QPropertyAnimation* colorAnimation_ = nullptr;
    bool hovered_ = false;
    QColor buttonColor_;
    QColor backColor_;
    QString iconPath_;
    QString hoverIconPath_;
    int fontSize_ = 12;
    int paddingLeft_ = 10;
    bool menuEnabled_ = false;
    int menuKind_ = -1;
    std::unique_ptr<CustomMenuWgt> popup_;
};
