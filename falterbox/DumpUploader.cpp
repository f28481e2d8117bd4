#include "DumpUploader.h"

#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaEnum>
#include <QNetworkReply>

#include <memory>
#include <utility>

namespace {

struct KnownDump
{
    const char* dump;
    const char* program;
};

const KnownDump kKnownDumps[] = {
    {"Ostrel.dmp", "Ostrel"},
    {"Corvane.dmp", "Corvane"},
    {"CorvaneSystemTrayIcon.dmp", "CorvaneSystemTrayIcon"},
};

QString networkErrorName(int error)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : QString::number(error);
}

} // namespace

DumpUploader::DumpUploader(Setup setup, QObject* parent)
    : QObject(parent)
    , setup_(std::move(setup))
{
    // A post that goes silent for this long is given up, so the reporter cannot hang on it.
    networkManager.setTransferTimeout(int(setup_.requestTimeout.count()));
}

DumpUploader::~DumpUploader() = default;

const QStringList& DumpUploader::knownDumps()
{
    static const QStringList names = [] {
        QStringList list;
        for (const KnownDump& known : kKnownDumps)
            list << QString::fromLatin1(known.dump);
        return list;
    }();
    return names;
}

QString DumpUploader::exePathForDump(const QString& dumpName) const
{
    for (const KnownDump& known : kKnownDumps) {
        if (dumpName == QLatin1String(known.dump))
            return QDir::fromNativeSeparators(setup_.programDir) + QLatin1Char('/') + QLatin1String(known.program);
    }
    return {};
}

QString DumpUploader::exeVersionForDump(const QString& dumpName) const
{
    QString version;
    if (!Utils::getEXEVersion(exePathForDump(dumpName), version)) {
        qCritical() << "Utils::getEXEVersion error";
        return {};
    }
    return version;
}

void DumpUploader::startDumpUpload()
{
    if (started_)
        return;
    started_ = true;
    if (!setup_.reportUrl.isValid()) {
        qCritical() << "crash report address refused; no dump is sent";
        emit sglFinished();
        return;
    }
    dumpFiles = knownDumps();
    uploadDmp();
}

void DumpUploader::uploadDmp()
{
    qDebug() << "uploadDmp";
    const QDir work(setup_.workDir);
    while (!dumpFiles.isEmpty()) {
        const QString name = dumpFiles.first();
        const QString path = work.filePath(name);
        if (!QFile::exists(path)) {
            dumpFiles.removeFirst();
            continue;
        }
        qDebug().noquote() << "upload dmp file:" << name;
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            dumpFiles.removeFirst();
            continue;
        }

        const QString version = exeVersionForDump(name);
        QString md5; // sent empty when it cannot be computed
        if (!Utils::fileMd5(path, md5))
            qCritical() << "Utils::fileMd5 error";
        const QString feedback = setup_.feedback ? setup_.feedback() : QString();
        const NetworkUtil::TextFields fields = {
            {"exe_path", exePathForDump(name).toStdString()},
            {"version", version.toStdString()},
            {"md5", md5.toStdString()},
            {"feedback", feedback.toStdString()},
        };
        // The file belongs to the request from here on; the dump in hand stays first in the
        // list until its answer comes.
        const std::string url = setup_.reportUrl.toString(QUrl::FullyEncoded).toStdString();
        NetworkUtil::postHttpMultiForm(networkManager, url, fields, {{"dmp", file.release()}},
                                       [this](int error, const std::string& body) { onUploadFinished(error, body); });
        return;
    }
    emit sglFinished();
}

void DumpUploader::onUploadFinished(int error, const std::string& body)
{
    if (error != 0) {
        qCritical().noquote() << "upload dmp file error:" << networkErrorName(error)
                              << QString::fromStdString(body);
    }
    if (!dumpFiles.isEmpty())
        dumpFiles.removeFirst();
    uploadDmp();
}
