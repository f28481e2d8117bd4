/*
 * Appends click records to recovery.bat in a given folder. open creates or opens the file for
 * appending through a POSIX descriptor that a QFile then owns. Each write puts "\r\n" before the
 * entry, converts it to the local 8-bit encoding and flushes, and ids pass through cleanId first.
 * Entries written before a successful open are dropped.
 */
#include "TaskActionLog.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

const char* const TaskActionLog::kFileName = "recovery.bat";

TaskActionLog::TaskActionLog(const QString& folder)
    : m_path(QDir(folder).filePath(QLatin1String(kFileName)))
{
}

QString TaskActionLog::path() const
{
    return m_path;
}

bool TaskActionLog::open()
{
    // The mode is given at creation, so no moment exists in which others could write to it.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // On failure m_file stays closed, so every later write does nothing.
    if (fd < 0)
        return false;
    // Once the open succeeds, QFile closes the descriptor itself; if it fails, the descriptor is
    // still ours and is closed here.
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

void TaskActionLog::writeCancel(qint64 secondsSinceEpoch, const QString& id, int rowKind)
{
    write(QStringLiteral("客户端点击【取消】按钮 时间: %1 任务id: %2 任务类型: %3")
              .arg(QString::number(secondsSinceEpoch), cleanId(id), QString::number(rowKind)));
}

void TaskActionLog::writeResume(qint64 secondsSinceEpoch, const QString& id)
{
    write(QStringLiteral("客户端点击【重传】按钮 时间: %1 任务id: %2").arg(QString::number(secondsSinceEpoch), cleanId(id)));
}

QString TaskActionLog::cleanId(const QString& id)
{
    QString clean;
    clean.reserve(id.size());
    // For example "ab\r\ncd" becomes "abcd"; tabs go too, since they are control characters.
    for (const QChar c : id) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            continue;
        clean += c;
    }
    return clean;
}

void TaskActionLog::write(const QString& entry)
{
    // An entry that cannot be written is lost; the click itself goes ahead.
    if (!m_file.isOpen())
        return;
    m_file.write((QStringLiteral("\r\n") + entry).toLocal8Bit());
    // Flushed after each entry, so an entry is handed on to the file as soon as it is written.
    m_file.flush();
}
