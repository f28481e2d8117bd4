// Runs the reporter's dialog as the program does (settings, folders, event loop and exit),
// pressing what the command line says: host ok|close [--no-send] [--no-restart] [feedback].
#include "Falterbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

namespace {

void press(QWidget* button)
{
    const QPoint centre = button->rect().center();
    QMouseEvent event(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &event);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    Falterbox dialog;
    dialog.show();
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<QCheckBox*>(QStringLiteral("cbSendErrorInfo"))->setChecked(!args.contains("--no-send"));
        dialog.findChild<QCheckBox*>(QStringLiteral("cbRestart"))->setChecked(!args.contains("--no-restart"));
        const QString feedback = args.size() > 1 && !args.last().startsWith("--") ? args.last() : QString();
        QInputMethodEvent typed;
        typed.setCommitString(feedback);
        QApplication::sendEvent(dialog.findChild<QLineEdit*>(QStringLiteral("leFeedback")), &typed);
        press(dialog.findChild<QPushButton*>(args.value(0) == "close" ? QStringLiteral("pbClose") : QStringLiteral("pOK")));
    });
    return app.exec();
}
