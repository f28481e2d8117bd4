#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>

// The action log "recovery.bat" in the program folder: one entry per cancel or resume click on a
// rendering-task row, each after a "\r\n". Nothing in the program reads it back.
class TaskActionLog final
{
public:
    static const char* const kFileName;

    explicit TaskActionLog(const QString& folder);
    Q_DISABLE_COPY(TaskActionLog)

    QString path() const;
    // Opens for appending; a new file is readable by others but writable by its owner only.
    bool open();
    void writeCancel(qint64 secondsSinceEpoch, const QString& id, int rowKind);
    void writeResume(qint64 secondsSinceEpoch, const QString& id);

    // Ids come from the service and the file has an executable extension: no line breaks or
    // control characters may reach it.
    static QString cleanId(const QString& id);

private:
    void write(const QString& entry);

    QString m_path;
    QFile m_file;
};
