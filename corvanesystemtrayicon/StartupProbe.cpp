#include "StartupProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QSet>
#include <QWidget>

namespace {

class PaintWatch final : public QObject
{
    Q_DISABLE_COPY(PaintWatch)

public:
    PaintWatch(QObject* parent, QString path) : QObject(parent), m_path(std::move(path)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        const auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || m_seen.contains(widget->metaObject()->className()))
            return false;
        const char* name = widget->metaObject()->className();
        m_seen.insert(name);
        QFile file(m_path);
        if (file.open(QIODevice::Append))
            file.write(QByteArray::number(QDeadlineTimer::current().deadlineNSecs()) + ' ' + name + '\n');
        return false;
    }

private:
    QString m_path;
    QSet<QByteArray> m_seen;
};

void installProbe()
{
    StartupProbe::installFromEnvironment();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

bool StartupProbe::installFromEnvironment()
{
    const QString path = qEnvironmentVariable(kVariable);
    if (path.isEmpty() || !QCoreApplication::instance())
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new PaintWatch(app, path));
    return true;
}
