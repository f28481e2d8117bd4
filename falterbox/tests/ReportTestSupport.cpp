#include "ReportTestSupport.h"

#include <QDir>
#include <QFile>
#include <QMutex>

ReportFolders::ReportFolders()
{
    QDir(dir_.path()).mkpath(QStringLiteral("program"));
    QDir(dir_.path()).mkpath(QStringLiteral("work"));
}

QByteArray ReportFolders::writeDump(const QString& name, int size) const
{
    QByteArray bytes;
    bytes.reserve(size);
    const QByteArray seed = name.toUtf8();
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 31 + seed.at(i % seed.size())) & 0xff));
    QFile file(QDir(workDir()).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return bytes;
}

bool ReportFolders::installStandIn(const QString& dir, const QString& name)
{
    const QString target = QDir(dir).filePath(name);
    return QFile::copy(QStringLiteral(CLIENT_STANDIN), target)
        && QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner | QFile::ExeUser);
}

QByteArray ReportRequest::text(const QString& name) const
{
    const int at = names.indexOf(name);
    return at < 0 ? QByteArray() : parts.at(at).body;
}

QVector<ReportRequest> reportRequests(const TestHttpServer& server)
{
    QVector<ReportRequest> found;
    for (const TestHttpServer::Request& request : server.requests()) {
        ReportRequest report;
        report.path = request.path;
        report.parts = parseMultipart(request.headers.value("content-type"), request.body);
        for (const FormPart& part : report.parts) {
            QByteArray name;
            for (const QByteArray& header : part.headers) {
                const int at = header.indexOf("name=\"");
                if (header.startsWith("Content-Disposition:") && at >= 0)
                    name = header.mid(at + 6, header.indexOf('"', at + 6) - at - 6);
            }
            report.names << QString::fromUtf8(name);
        }
        found << report;
    }
    return found;
}

namespace {

QMutex logMutex;
QStringList recorded;
QtMessageHandler previous = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        QMutexLocker lock(&logMutex);
        recorded << text;
    }
    if (previous)
        previous(type, context, text);
}

} // namespace

LogRecorder::LogRecorder()
{
    QMutexLocker lock(&logMutex);
    recorded.clear();
    previous = qInstallMessageHandler(recordMessage);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(previous);
    previous = nullptr;
}

int LogRecorder::count(const QString& prefix) const
{
    int n = 0;
    for (const QString& line : lines())
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

QStringList LogRecorder::lines() const
{
    QMutexLocker lock(&logMutex);
    return recorded;
}
