#pragma once

#include "MainPageWgt.h"
#include "UpdateNotifyWgt.h"
#include "utils.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class LoginWidget;
}

class LoginThread;

// The login window: a frameless, draggable 418 x 526 window with the account form, the waiting
// page and the failure page. It logs in on its login thread through the account session; after a
// login it hides and shows the main window, which it owns together with the update notice.
class LoginWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LoginWidget)

public:
    static constexpr const char* kVersionProgram = "CorvaneSystemTrayIcon";
    static constexpr const char* kUpdaterProgram = "CorvaneClient.exe";

    explicit LoginWidget(QWidget* parent = nullptr);
    // The close button looks for the updater among the processes that walk visits, in its order
    // (null: this user's, the program folder's first).
    LoginWidget(Utils::ProcessWalk processWalk, QWidget* parent);
    ~LoginWidget() override;

    MainPageWgt& mainPage() { return m_mainPage; }

public slots:
    void slotShowUpdateWindow(QString updateMsg);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void slotBtnLogin(QString loginId, QString password, bool remember, bool autoLogin);
    void slotBtnClose();
    void slotBtnReturn();
    void slotCancelLogin();
    void slotWeChat();
    void slotRtnBtnAccount();
    void slotLoginOut();
    void slotShowMainPage();
    void slotReturn();
    void slotLoginSuccess();
    void slotLoginFailed(int err, QString errMsg);

private:
    void showAccountPage();

    std::unique_ptr<Ui::LoginWidget> ui;
    bool m_dragging = false;
    QPoint m_dragOffset;
    MainPageWgt m_mainPage;
    LoginThread* m_loginThread = nullptr;
    UpdateNotifyWgt m_updateNotice;
    const Utils::ProcessWalk m_processWalk;
};
