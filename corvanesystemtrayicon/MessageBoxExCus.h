#pragma once

#include "MaskWidget.h"

#include <QDialog>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

namespace Ui { class MessageBoxEx; }

// The client's message box: a frameless 316 x 180 dialog with a coloured title bar that slides
// into the centre of the main window's last known rectangle, over a dark mask.
class MessageBoxExCus final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(MessageBoxExCus)

public:
    // Blue title bar, one button; true when the user confirmed.
    static bool showInfo(QString title, QString text);
    // Orange title bar; returns at once, the box stays up until the user closes it.
    static void showWarning(QString title, QString text);
    // Red title bar; while one error box is up, further error boxes are dropped.
    static void showError(QString title, QString text);
    // "确认" and "取消"; true when the user confirmed.
    static bool showQuestion(QString title, QString text);
    // Button texts of the caller's choosing, both buttons 100 px wide.
    static bool showQuestionEx(QString title, QString text, QString okText, QString cancelText);

    // For tests: called with every box once it is up (inside its modal loop, or right after
    // show() for a warning), so a test can look at it and answer it. Empty in the program.
    using Observer = std::function<void(MessageBoxExCus* box)>;
    static void setObserver(Observer observer);

    explicit MessageBoxExCus(QWidget* parent = nullptr);
    ~MessageBoxExCus() override;

    void setTitleAndText(QString title, QString text);
    void setBoxStyleSheet(QString styleSheet);
    void showCancelButton();
    void setButtonTexts(QString okText, QString cancelText);
    void slideOut();

    MaskWidget* maskWidget() { return &mask; }
    // Where the box comes to rest after sliding in, and where it starts from.
    static QPoint restingPos();
    static QPoint raisedPos();

public slots:
    void slotDialog();

private:
    static MessageBoxExCus* create(const char* colour, const QString& title, const QString& text);
    static bool runModal(MessageBoxExCus* box);
    void announce();
    void releaseWhenDone();

    std::unique_ptr<Ui::MessageBoxEx> ui;
    MaskWidget mask;
    bool slidOut = false;
};
