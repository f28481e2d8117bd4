#pragma once
// Posts every known crash dump of the working folder to the service, one request at a time,
// each with its program's path and version, the dump's MD5 and the user's feedback.

#include "FalterboxSettings.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <string>

class DumpUploader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DumpUploader)

public:
    struct Setup
    {
        QString programDir;   // the reporter's own folder, where the dumps' programs lie
        QString workDir;      // where the dumps lie
        QUrl reportUrl;       // empty when the configured address was refused
        std::chrono::milliseconds requestTimeout = FalterboxSettings::kDefaultRequestTimeout;
        std::function<QString()> feedback; // read as each request is built
    };

    explicit DumpUploader(Setup setup, QObject* parent = nullptr);
    ~DumpUploader() override;

    // The known dumps in the order they are sent, and the program each belongs to.
    static const QStringList& knownDumps();

    // Starts the sequence once; sglFinished follows when every dump has been handled.
    void startDumpUpload();

    // Empty for a name outside the known dumps.
    QString exePathForDump(const QString& dumpName) const;
    // Empty, with a critical line, when the program has no readable version.
    QString exeVersionForDump(const QString& dumpName) const;

signals:
    void sglFinished();

private:
    void uploadDmp();
    void onUploadFinished(int error, const std::string& body);

    Setup setup_;
    bool started_ = false;
    QStringList dumpFiles;     // still to handle; the first is the one in hand
    QNetworkAccessManager networkManager;
};
