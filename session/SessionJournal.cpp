#include "SessionJournal.h"

#include <QJsonDocument>

void SessionJournal::setPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.close();
    m_file.setFileName(path);
    if (!path.isEmpty())
        m_file.open(QIODevice::WriteOnly | QIODevice::Append);
}

QString SessionJournal::path() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file.fileName();
}

void SessionJournal::record(const char* member, const QJsonObject& args)
{
    const QJsonObject line{{QStringLiteral("member"), QLatin1String(member)},
                           {QStringLiteral("args"), args}};
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file.isOpen())
        return;
    // One write and a flush per line, so a reader never sees half a line of a finished call.
    m_file.write(bytes);
    m_file.flush();
}
