#pragma once
// What the reporter's tests share: a program folder and a dump folder of their own, the
// crash-report requests as the server saw them, and the reporter's log lines.

#include "TestHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <utility>

// The folders of one test: program/ stands for the reporter's own folder, work/ for the
// folder it is started in, where the dumps lie.
class ReportFolders
{
public:
    ReportFolders();
    bool isValid() const { return dir_.isValid(); }
    QString programDir() const { return dir_.filePath(QStringLiteral("program")); }
    QString workDir() const { return dir_.filePath(QStringLiteral("work")); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }

    // A dump of `size` bytes whose content differs from every other dump's.
    QByteArray writeDump(const QString& name, int size = 4096) const;
    // A copy of the client stand-in (with its version record) as programDir()/name.
    bool installStandIn(const QString& name) const { return installStandIn(programDir(), name); }
    static bool installStandIn(const QString& dir, const QString& name);

private:
    QTemporaryDir dir_;
};

// One crash-report request: the parts' names in the order sent, and each part.
struct ReportRequest
{
    QStringList names;
    QVector<FormPart> parts;
    QByteArray path;
    QByteArray text(const QString& name) const;
};
QVector<ReportRequest> reportRequests(const TestHttpServer& server);

// Collects the warning and critical lines while it lives; debug lines pass through.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();
    int count(const QString& prefix) const;
    QStringList lines() const;
};

// The version record the stand-in is built with.
constexpr char kStandInVersion[] = STANDIN_VERSION;
