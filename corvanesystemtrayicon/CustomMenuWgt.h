#pragma once

#include <QHash>
#include <QWidget>

#include <atomic>
#include <memory>

namespace Ui {
class CustomMenuWgt;
}
class QToolButton;

// The pop-up of task actions beside a task row's action button. Its mode picks which of the nine
// items show; a click on an item emits the item's signal.
class CustomMenuWgt final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(CustomMenuWgt)

public:
    explicit CustomMenuWgt(QWidget* parent = nullptr);
    ~CustomMenuWgt() override;

    // Modes 0 to 4 show their items and fix the height; another value changes nothing.
    void setMenuMode(int mode);
    int menuMode() const { return menuMode_; }
    int visibleItemCount() const { return visibleItemCount_; }

signals:
    void sglOpenDir();
    void sglSendEmail();
    void sglBrowser();
    void sglSourceFile();
    void sglCancelTask();
    void sglCancelZipTask();
    void sglDeleteTask();
    void sglMenuHide();
    void sglRecovery();
    void sglJumpToAnimation();
    void sglTbtnRecover();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void slotOpenDir();
    void slotTbtnSendEmil();
    void slotTbtnBrowser();
    void slotTbtnSourceFile();
    void slotTbtnCancelTask();
    void slotTbtnCancelZipTask();
    void slotTbtnDeleteTask();
    void slotTbtnJumpToAnimation();

private:
    struct Icons
    {
        QString normal;
        QString hover;
    };

    std::unique_ptr<Ui::CustomMenuWgt> ui;
    int menuMode_ = 0;
    int visibleItemCount_ = 0;
    QHash<QObject*, Icons> hoverIcons_;
    static std::atomic_bool shadowCleared;
};
