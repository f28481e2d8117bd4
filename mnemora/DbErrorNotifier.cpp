/*
 * Keeps one process-wide notifier behind a mutex, built lazily as the GUI notifier on first use
 * and replaceable through install(). The GUI notifier posts a non-modal warning box to the
 * application's thread, or only logs when no widget application exists.
 */
#include "DbErrorNotifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QtDebug>

#include <mutex>

namespace {

std::mutex installedMutex;
std::shared_ptr<DbErrorNotifier> installed;

} // namespace

DbErrorNotifier::~DbErrorNotifier() = default;

std::shared_ptr<DbErrorNotifier> DbErrorNotifier::current()
{
    std::lock_guard<std::mutex> lock(installedMutex);
    // Also reached after install(nullptr), which is how the default comes back.
    if (!installed)
        installed = std::make_shared<GuiDbErrorNotifier>();
    return installed;
}

void DbErrorNotifier::install(std::shared_ptr<DbErrorNotifier> notifier)
{
    std::lock_guard<std::mutex> lock(installedMutex);
    installed = std::move(notifier);
}

void GuiDbErrorNotifier::show(const QString& caption, const QString& text)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // qobject_cast gives null both for a plain core application and for no application, so console
    // runs only log.
    if (!app) {
        qWarning().noquote() << QStringLiteral("database error [%1]: %2").arg(caption, text);
        return;
    }
    // Not waited for: a GUI thread that waits on this operation would otherwise never see the box.
    QMetaObject::invokeMethod(app, [caption, text] {
        auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }, Qt::QueuedConnection);
}
