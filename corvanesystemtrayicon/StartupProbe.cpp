/*
 * Appends start-up timing lines to the file named by the environment variable. A start-up function
 * installs one PaintWatch as an event filter on the application object, where it sees events sent
 * to every object. On each paint it writes a line for the first paint of each top-level window
 * class, and it queues a line for the first time each object-name-and-text pair is painted. Every
 * line starts with the monotonic clock in nanoseconds, and the file is reopened for each line.
 */
#include "StartupProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QAbstractButton>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QSet>
#include <QWidget>

namespace {

// Labels and buttons give their text; any other widget falls back to its accessible name, which
// widgets that paint their own text, such as StatusFlagWgt, set.
QString shownText(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return widget->accessibleName();
}

class PaintWatch final : public QObject
{
    Q_DISABLE_COPY(PaintWatch)

public:
    PaintWatch(QObject* parent, QString path) : QObject(parent), m_path(std::move(path)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter returns false on every path, so every event still reaches its object
        // unchanged.
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        const auto* widget = static_cast<QWidget*>(watched);
        // Keyed by class name, so a second window of the same class is not noted again.
        if (widget->isWindow() && !m_seen.contains(widget->metaObject()->className())) {
            const char* name = widget->metaObject()->className();
            m_seen.insert(name);
            note(QByteArray::number(QDeadlineTimer::current().deadlineNSecs()) + ' ' + name + '\n');
        }
        const QString text = shownText(widget).simplified();
        if (text.isEmpty())
            return false;
        // The same text under a different object name counts as new.
        const QString shown = widget->objectName() + QStringLiteral(": ") + text;
        if (m_shown.contains(shown))
            return false;
        m_shown.insert(shown);
        // Noted once this paint is on its way to the screen: the window's picture is sent at the
        // end of the paint, before the next event is handled.
        QMetaObject::invokeMethod(
            this,
            [this, shown] {
                note(QByteArray::number(QDeadlineTimer::current().deadlineNSecs()) + " shows " + shown.toUtf8() + '\n');
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    void note(const QByteArray& line) const
    {
        // Opened for each line and closed when file leaves scope; if the open fails, the line is
        // dropped without notice.
        QFile file(m_path);
        if (file.open(QIODevice::Append))
            file.write(line);
    }

    QString m_path;
    QSet<QByteArray> m_seen;
    QSet<QString> m_shown;
};

void installProbe()
{
    StartupProbe::installFromEnvironment();
}

} // namespace

// Runs installProbe right after the QCoreApplication has been constructed.
Q_COREAPP_STARTUP_FUNCTION(installProbe)

bool StartupProbe::installFromEnvironment()
{
    const QString path = qEnvironmentVariable(kVariable);
    // Without the variable, or before an application exists, nothing is installed and false is
    // returned.
    if (path.isEmpty() || !QCoreApplication::instance())
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new PaintWatch(app, path));
    return true;
}
